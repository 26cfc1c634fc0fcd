#!/usr/bin/env bash
# Checks of what `cmake --install` puts down and of the manual pages.
#
#   install_check.sh install CMAKE BUILD_DIR SOURCE_DIR CONFIGURED_PREFIX
#       DESTDIR installs, once under the configured prefix and once under one
#       given with --prefix, must hold exactly bin/kurvio and the two manual
#       pages, the pages the sources byte for byte, the program one that runs.
#   install_check.sh uninstall CMAKE BUILD_DIR SOURCE_DIR
#       scripts/uninstall after an install under a DESTDIR leaves that folder
#       empty, leaves alone a file of another program beside ours (and the
#       folders it needs), and where nothing was installed changes nothing.
#   install_check.sh man SOURCE_DIR
#       Both manual pages must pass mandoc's and groff's lint with no output
#       and be UTF-8 with the coding line on top. Exits 77 (skipped) when
#       mandoc or groff is missing.
set -uo pipefail

fail=0
problem() { echo "FAIL: $*" >&2; fail=1; }

check_install() {
    local cmake=$1 build=$2 src=$3 configured=$4
    tmp=$(mktemp -d) || exit 1
    trap 'rm -rf "$tmp"' EXIT

    # Each case: the --prefix option (empty: the configured prefix) and the
    # prefix the files must land under.
    local cases=("|$configured" "/opt/kurvio-check|/opt/kurvio-check")
    local case opt prefix root rel n=0
    for case in "${cases[@]}"; do
        opt=${case%%|*}
        prefix=${case#*|}
        n=$((n + 1))
        root=$tmp/root$n
        rel=${prefix#/}
        if ! DESTDIR=$root "$cmake" --install "$build" ${opt:+--prefix "$opt"} >"$tmp/log" 2>&1; then
            cat "$tmp/log" >&2
            problem "cmake --install ${opt:+--prefix $opt }failed"
            continue
        fi
        printf '%s\n' "$rel/bin/kurvio" "$rel/share/man/fi/man1/kurvio.1" \
            "$rel/share/man/man1/kurvio.1" | LC_ALL=C sort >"$tmp/expected"
        (cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort) >"$tmp/got"
        if ! diff -u "$tmp/expected" "$tmp/got" >"$tmp/diff"; then
            cat "$tmp/diff" >&2
            problem "install under $prefix: the files differ from the expected list"
            continue
        fi
        cmp -s "$root/$rel/share/man/man1/kurvio.1" "$src/man/kurvio.1" ||
            problem "$prefix/share/man/man1/kurvio.1 is not man/kurvio.1"
        cmp -s "$root/$rel/share/man/fi/man1/kurvio.1" "$src/man/kurvio.fi.1" ||
            problem "$prefix/share/man/fi/man1/kurvio.1 is not man/kurvio.fi.1"

        # The installed program runs: two arguments print the usage line and exit 0.
        local out rc
        # KURVIO_EMULATOR: the emulator a cross build runs its programs with.
        out=$(cd "$tmp" && LC_ALL=C ${KURVIO_EMULATOR:-} "$root/$rel/bin/kurvio" x y </dev/null 2>&1)
        rc=$?
        [ "$rc" -eq 0 ] || problem "installed kurvio x y exited $rc"
        [ "$out" = "Käyttö: kurvio <veikkaustiedosto>" ] ||
            problem "installed kurvio x y printed: $out"
    done
}

# Every path below folder $1, "." for the folder itself when it is empty.
tree() { (cd "$1" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort); }

check_uninstall() {
    local cmake=$1 build=$2 src=$3
    tmp=$(mktemp -d) || exit 1
    trap 'rm -rf "$tmp"' EXIT
    local uninstall=$src/scripts/uninstall root prefix
    prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
    prefix=${prefix#/}

    root=$tmp/alone
    DESTDIR=$root "$cmake" --install "$build" >/dev/null 2>&1 || problem "cmake --install failed"
    CMAKE=$cmake "$uninstall" "$build" "$root" >"$tmp/log" 2>&1 || { cat "$tmp/log" >&2; problem "uninstall failed"; }
    [ -z "$(tree "$root")" ] || problem "left after uninstall: $(tree "$root" | tr '\n' ' ')"

    root=$tmp/shared
    DESTDIR=$root "$cmake" --install "$build" >/dev/null 2>&1 || problem "cmake --install failed"
    echo other >"$root/$prefix/bin/other"
    echo other >"$root/$prefix/share/man/man1/other.1"
    CMAKE=$cmake "$uninstall" "$build" "$root" >"$tmp/log" 2>&1 || { cat "$tmp/log" >&2; problem "uninstall failed"; }
    printf '%s\n' "$prefix/bin/other" "$prefix/share/man/man1/other.1" >"$tmp/kept"
    tree "$root" | while IFS= read -r p; do [ -d "$root/$p" ] || echo "$p"; done >"$tmp/got"
    diff -u "$tmp/kept" "$tmp/got" >&2 || problem "uninstall beside another program's files"

    root=$tmp/empty
    mkdir "$root"
    CMAKE=$cmake "$uninstall" "$build" "$root" >"$tmp/log" 2>&1 || { cat "$tmp/log" >&2; problem "uninstall of nothing failed"; }
    [ -z "$(tree "$root")" ] && [ ! -s "$tmp/log" ] || problem "uninstall where nothing was installed: $(cat "$tmp/log")"
}

check_man() {
    local src=$1
    local tool
    for tool in mandoc groff preconv; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed" >&2; exit 77; }
    done
    local page out rc dev
    for page in "$src/man/kurvio.1" "$src/man/kurvio.fi.1"; do
        out=$(mandoc -T lint -W warning "$page" 2>&1)
        rc=$?
        [ "$rc" -eq 0 ] && [ -z "$out" ] || problem "mandoc lint $page (exit $rc): $out"
        # ps is groff's default device; utf8 is what man uses on a terminal.
        for dev in ps utf8; do
            out=$(LC_ALL=C groff -k -ww -z -man -T"$dev" "$page" 2>&1)
            rc=$?
            [ "$rc" -eq 0 ] && [ -z "$out" ] || problem "groff -T$dev lint $page (exit $rc): $out"
        done
        # UTF-8 text, and says so on its first line for preconv and man.
        [ "$(head -n 1 "$page")" = '.\" -*- coding: UTF-8 -*-' ] ||
            problem "$page does not start with the coding line"
        iconv -f UTF-8 -t UTF-8 "$page" >/dev/null 2>&1 || problem "$page is not valid UTF-8"
        grep -q "^\.TH KURVIO 1 [0-9-]* \"Kurvio $version\" " "$page" ||
            problem "$page: .TH does not give the version $version"
        local word
        for word in COLUMNS LINES '^\.BR terminfo (5)'; do
            grep -q "$word" "$page" || problem "$page does not name $word"
        done
        check_section_order "$page"
    done
}

# The sections man-pages(7) orders, in its order; the Finnish page's
# headings stand for the same ones. Others may come between them.
check_section_order() {
    local page=$1 heading rank last=0
    while IFS= read -r heading; do
        case $heading in
            NAME|NIMI) rank=1 ;;
            SYNOPSIS|YLEISKATSAUS) rank=2 ;;
            DESCRIPTION|KUVAUS) rank=3 ;;
            OPTIONS|VALITSIMET) rank=4 ;;
            "EXIT STATUS"|PALUUARVO) rank=5 ;;
            ENVIRONMENT|YMPÄRISTÖ) rank=6 ;;
            FILES|TIEDOSTOT) rank=7 ;;
            EXAMPLES|ESIMERKKEJÄ) rank=8 ;;
            "REPORTING BUGS"|"VIRHEISTÄ ILMOITTAMINEN") rank=9 ;;
            COPYRIGHT|TEKIJÄNOIKEUS) rank=10 ;;
            "SEE ALSO"|"KATSO MYÖS") rank=11 ;;
            *) continue ;;
        esac
        [ "$rank" -gt "$last" ] || problem "$page: section $heading is out of man-pages(7)'s order"
        last=$rank
    done < <(sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$page")
    [ "$last" -eq 11 ] || problem "$page does not end with SEE ALSO"
}

# The shared libraries the program loads: the C library alone (none when
# linked statically), so that no copy of the C++ runtime is loaded at start.
check_libraries() {
    local binary=$1 needed
    needed=$(readelf -dW "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
    case " $needed" in
        " " | " libc.so."[0-9]" ") ;;
        *) problem "$binary loads more than the C library: $needed" ;;
    esac
}

case ${1:-} in
libraries) [ $# -eq 2 ] || { echo "usage: $0 libraries BINARY" >&2; exit 2; }
         check_libraries "$2" ;;
install) [ $# -eq 5 ] || { echo "usage: $0 install CMAKE BUILD SOURCE PREFIX" >&2; exit 2; }
         check_install "$2" "$3" "$4" "$5" ;;
uninstall) [ $# -eq 4 ] || { echo "usage: $0 uninstall CMAKE BUILD SOURCE" >&2; exit 2; }
         check_uninstall "$2" "$3" "$4" ;;
man)     [ $# -eq 3 ] || { echo "usage: $0 man SOURCE VERSION" >&2; exit 2; }
         version=$3
         check_man "$2" ;;
*)       echo "usage: $0 install|uninstall|man ..." >&2; exit 2 ;;
esac
[ "$fail" -eq 0 ] && echo "ok"
exit "$fail"

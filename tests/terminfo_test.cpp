// Reading compiled terminfo entries: both number formats, the extended
// part, damaged files, where entries are looked for, and the parameters.
#include "harness.h"
#include "terminfo.h"
#include "tic.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using terminfo::Caps;
using terminfo::Entry;

const char kSource[] =
    "kurvio-t16|a small test terminal,\n"
    "\tam, cols#80, lines#24, colors#8, U8#1,\n"
    "\tbold=\\E[1m, clear=\\E[H\\E[J, cr=\\r, cub1=^H, cud1=^J, cuf1=\\E[C,\n"
    "\tcup=\\E[%i%p1%d;%p2%dH, cuu1=\\E[A, sgr0=\\E[m, setaf=\\E[3%p1%dm, rc=\\E8, sc=\\E7,\n"
    "\tBE=\\E[?2004h, BD=\\E[?2004l, XT,\n"
    "kurvio-t32|numbers past 16 bits,\n"
    "\tcolors#0x100, pairs#0x10000, cup=\\E[%i%p1%d;%p2%dH, hpa=\\E[%i%p1%dG, Tc,\n"
    "kurvio-use|what it takes in less two,\n"
    "\tbold@, BE@, use=kurvio-t16,\n"
    "kurvio-pad|delays everywhere,\n"
    "\tclear=\\E[H\\E[J$<50>, sgr0=\\E[m\\017$<2>, cup=\\E[%i%p1%d;%p2%dH$<5>, el=\\E[K$<3/>,\n"
    "\tsetaf=\\E[%p1%'$'%+%dm$<2*>, BE=\\E[?2004h$<1>, BD=\\E[?2004l,\n";

// The fixture entries, compiled once for the whole test program.
const std::string& fixture_dir() {
    // Both statics are set up on the first call, in this order, as tic needs the folder to be
    // there. The check below runs on every call, so each test that uses a fixture that failed to
    // compile says so.
    static e2e::Dir dir;
    static const bool made = e2e::compile_terminfo(dir.path(), kSource);
    EXPECT_TRUE(made) << "tic could not compile the fixture";
    return dir.path();
}

// Entries lie in a folder named by their first letter: kurvio-t16 is read from k/kurvio-t16.
std::string entry_file(const std::string& name) {
    e2e::Dir d(fixture_dir());
    return d.read_file(std::string(1, name[0]) + "/" + name);
}

// EXPECT, not ASSERT: a fatal check can only stand in a function that returns void. After a failed
// parse the caller goes on with whatever the entry holds.
Entry parsed(const std::string& bytes) {
    Entry e;
    EXPECT_TRUE(terminfo::parse(bytes.data(), bytes.size(), &e));
    return e;
}

// Sets an environment variable for the life of this (nullptr: unset).
class EnvVar {
public:
    // The old value is copied before the change, because setenv and unsetenv may invalidate the
    // pointer getenv gave.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // Objects for the same variable may be nested: they end in reverse order, so each puts back
    // the value the one before it had set.
    ~EnvVar() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Kept as a pointer, not copied: the name must outlive this object, as a string literal does.
    const char* name_;
    // Empty when the variable was not set at all, which is not the same as set to "".
    std::optional<std::string> old_;
};

}  // namespace

TEST(Terminfo, ReadsBothNumberFormatsAndTheExtendedPart) {
    SKIP_WITHOUT_TIC();
    struct { const char* name; int magic, colors; std::string names, cup, bold, paste_on, paste_off; } cases[] = {
        {"kurvio-t16", 0432, 8, "kurvio-t16|a small test terminal", "\x1b[%i%p1%d;%p2%dH", "\x1b[1m",
         "\x1b[?2004s\x1b[?2004h", "\x1b[?2004l\x1b[?2004r"},
        // An entry without a paste mode gets xterm's, kept as found.
        {"kurvio-t32", 01036, 256, "kurvio-t32|numbers past 16 bits", "\x1b[%i%p1%d;%p2%dH", "",
         "\x1b[?2004s\x1b[?2004h", "\x1b[?2004l\x1b[?2004r"},
        // Cancelled capabilities are gone; half a paste mode counts as none.
        {"kurvio-use", 0432, 8, "kurvio-use|what it takes in less two", "\x1b[%i%p1%d;%p2%dH", "",
         "\x1b[?2004s\x1b[?2004h", "\x1b[?2004l\x1b[?2004r"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = entry_file(c.name);
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ((static_cast<unsigned char>(bytes[1]) << 8) | static_cast<unsigned char>(bytes[0]), c.magic);
        Entry e = parsed(bytes);
        EXPECT_EQ(e.names, c.names);
        Caps caps = terminfo::caps_of(e);
        EXPECT_EQ(caps.colors, c.colors);
        EXPECT_EQ(caps.cup, c.cup);
        EXPECT_EQ(caps.bold, c.bold);
        EXPECT_EQ(caps.paste_on, c.paste_on);
        EXPECT_EQ(caps.paste_off, c.paste_off);
        EXPECT_EQ(caps.vpa, "") << "absent";
    }
    Entry t16 = parsed(entry_file("kurvio-t16"));
    Caps caps = terminfo::caps_of(t16);
    EXPECT_EQ(caps.clear, "\x1b[H\x1b[J");
    EXPECT_EQ(caps.cud1, "\n");
    EXPECT_EQ(caps.cub1, "\b");
    EXPECT_EQ(caps.cuf1, "\x1b[C");
    EXPECT_EQ(caps.cuu1, "\x1b[A");
    EXPECT_EQ(caps.cr, "\r");
    EXPECT_EQ(caps.sc, "\x1b" "7");
    EXPECT_EQ(caps.rc, "\x1b" "8");
    EXPECT_EQ(caps.sgr0, "\x1b[m");
    EXPECT_EQ(caps.setaf, "\x1b[3%p1%dm");
    EXPECT_EQ(t16.ext_numbers.at("U8"), 1);
    EXPECT_EQ(terminfo::caps_of(parsed(entry_file("kurvio-t32"))).hpa, "\x1b[%i%p1%dG");
}

// Every piece cut off, a bad magic number, an offset past the table: no
// read past the data, and nothing read that the entry does not hold.
TEST(Terminfo, DamagedEntries) {
    SKIP_WITHOUT_TIC();
    for (const char* name : {"kurvio-t16", "kurvio-t32"}) {
        SCOPED_TRACE(name);
        const std::string whole = entry_file(name);
        const Entry full = parsed(whole);
        for (std::size_t n = 0; n < whole.size(); ++n) {
            std::string cut = whole.substr(0, n);  // its own buffer, for the sanitizers
            Entry e;
            if (!terminfo::parse(cut.data(), cut.size(), &e)) continue;
            for (auto& [i, s] : e.strings) EXPECT_EQ(full.strings.at(i), s) << n;
            for (auto& [k, s] : e.ext_strings) EXPECT_EQ(full.ext_strings.at(k), s) << n;
            for (auto& [k, v] : e.ext_numbers) EXPECT_EQ(full.ext_numbers.at(k), v) << n;
        }
        std::string bad = whole;
        bad[0] = 0x1b;
        Entry e;
        EXPECT_FALSE(terminfo::parse(bad.data(), bad.size(), &e));
    }
    // The offset of cup (string 10) pointed past the string table: cup is
    // left out, the rest is read.
    std::string bytes = entry_file("kurvio-t16");
    auto word = [&](std::size_t at) {
        return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
    };
    std::size_t offsets = 12 + word(2) + word(4);
    offsets += offsets % 2 + 2 * static_cast<std::size_t>(word(6));
    bytes[offsets + 20] = '\xff';
    bytes[offsets + 21] = '\x7f';
    Caps caps = terminfo::caps_of(parsed(bytes));
    EXPECT_EQ(caps.cup, "");
    EXPECT_EQ(caps.sgr0, "\x1b[m");
}

// No delay reaches the terminal, from a capability with parameters or
// without; a '$' that is a character constant is no delay.
TEST(Terminfo, DelaysAreLeftOutOfEveryCapability) {
    SKIP_WITHOUT_TIC();
    EnvVar dir("TERMINFO", fixture_dir().c_str());
    Caps loaded;
    ASSERT_EQ(terminfo::load("kurvio-pad", &loaded), terminfo::Source::kEntry);
    for (const Caps& caps : {terminfo::caps_of(parsed(entry_file("kurvio-pad"))), loaded}) {
        EXPECT_EQ(caps.clear, "\x1b[H\x1b[J");
        EXPECT_EQ(caps.sgr0, "\x1b[m\x0f");
        EXPECT_EQ(caps.cup, "\x1b[%i%p1%d;%p2%dH");
        EXPECT_EQ(caps.setaf, "\x1b[%p1%'$'%+%dm");
        EXPECT_EQ(caps.paste_on.find("$<"), std::string::npos);
    }
}

TEST(Terminfo, WhereEntriesAreLookedFor) {
    SKIP_WITHOUT_TIC();
    // The same name in four places, each told apart by its description.
    e2e::Dir first, home, listed, hex;
    auto make = [](const e2e::Dir& d, const std::string& sub, const std::string& what) {
        ASSERT_TRUE(e2e::compile_terminfo(d.path(), "kurvio-where|" + what + ",\n\tcup=\\E[%i%p1%d;%p2%dH,\n"));
        if (!sub.empty()) {
            std::filesystem::create_directories(d.path() + "/" + sub);
            std::filesystem::rename(d.path() + "/k/kurvio-where", d.path() + "/" + sub + "/kurvio-where");
        }
    };
    make(first, "", "from TERMINFO");
    make(home, ".terminfo/k", "from home");
    make(listed, "", "from TERMINFO_DIRS");
    make(hex, "6b", "under the hex code");
    auto found = [] {
        std::string bytes = terminfo::find("kurvio-where");
        if (bytes.empty()) return std::string("none");
        Entry e;
        return terminfo::parse(bytes.data(), bytes.size(), &e) ? e.names : std::string("unreadable");
    };
    std::string dirs = "/nonexistent::" + listed.path();  // an empty element is the system's folders
    EnvVar a("TERMINFO", first.path().c_str()), b("HOME", home.path().c_str()), c("TERMINFO_DIRS", dirs.c_str());
    EXPECT_EQ(found(), "kurvio-where|from TERMINFO");
    {
        EnvVar no("TERMINFO", nullptr);
        EXPECT_EQ(found(), "kurvio-where|from home");
        EnvVar no_home("HOME", nullptr);
        EXPECT_EQ(found(), "kurvio-where|from TERMINFO_DIRS");
        EnvVar only_hex("TERMINFO_DIRS", hex.path().c_str());
        EXPECT_EQ(found(), "kurvio-where|under the hex code");
        EnvVar none("TERMINFO_DIRS", nullptr);
        EXPECT_EQ(found(), "none");
    }
    // A name that could lead out of the folders is never looked up.
    for (const char* name : {"k/kurvio-where", "../k/kurvio-where", ".", "..", ""})
        EXPECT_EQ(terminfo::find(name), "") << name;
}

TEST(Terminfo, AnEmptyElementOfTerminfoDirsIsTheSystemsFoldersInItsPlace) {
    SKIP_WITHOUT_TIC();
    // A name the system has, given again in a folder of our own: where the
    // empty element stands decides which of the two is found.
    EnvVar no_dir("TERMINFO", nullptr), no_home("HOME", nullptr), no_list("TERMINFO_DIRS", nullptr);
    const char* shared = nullptr;
    for (const char* name : {"xterm", "vt100", "linux", "dumb"})
        if (!terminfo::find(name).empty()) {
            shared = name;
            break;
        }
    if (!shared) GTEST_SKIP() << "the system's terminfo folders hold none of xterm, vt100, linux, dumb";
    e2e::Dir ours;
    ASSERT_TRUE(e2e::compile_terminfo(ours.path(), std::string(shared) + "|ours,\n\tcup=\\E[%i%p1%d;%p2%dH,\n"));
    auto found = [&] {
        std::string bytes = terminfo::find(shared);
        Entry e;
        return terminfo::parse(bytes.data(), bytes.size(), &e) ? e.names : std::string("none");
    };
    const std::string mine = std::string(shared) + "|ours";
    struct { std::string dirs; bool ours_first; } cases[] = {
        {ours.path(), true},
        {":" + ours.path(), false},
        {ours.path() + ":", true},
        {"/nonexistent::" + ours.path(), false},
    };
    for (auto& c : cases) {
        EnvVar list("TERMINFO_DIRS", c.dirs.c_str());
        if (c.ours_first) {
            EXPECT_EQ(found(), mine) << c.dirs;
        } else {
            EXPECT_NE(found(), mine) << c.dirs;
            EXPECT_NE(found(), "none") << c.dirs;
        }
    }
}

TEST(Terminfo, LoadFallsBackToTheBuiltInSet) {
    SKIP_WITHOUT_TIC();
    EnvVar dir("TERMINFO", fixture_dir().c_str());
    Caps caps;
    EXPECT_EQ(terminfo::load("kurvio-t16", &caps), terminfo::Source::kEntry);
    EXPECT_EQ(caps.cup, "\x1b[%i%p1%d;%p2%dH");
    EXPECT_EQ(caps.hpa, "");
    EXPECT_EQ(terminfo::load("kurvio-no-such-terminal", &caps), terminfo::Source::kBuiltin);
    EXPECT_EQ(caps.cup, terminfo::builtin().cup);
    EXPECT_EQ(caps.hpa, "\x1b[%i%p1%dG");
    for (const char* none : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(terminfo::load(none, &caps), terminfo::Source::kNone);
        EXPECT_EQ(caps.cup, "") << "no TERM: no way to move the cursor";
    }
    // An entry that cannot be read counts as none.
    e2e::Dir broken;
    broken.write_file("k/kurvio-broken", "not an entry at all");
    EnvVar b("TERMINFO", broken.path().c_str());
    EXPECT_EQ(terminfo::load("kurvio-broken", &caps), terminfo::Source::kBuiltin);
}

TEST(Terminfo, ExpandsParameters) {
    // Some results worked out: with an offset of a blank (32), 4 and 11 give the characters 36 and
    // 43, "$" and "+". The three factors of 2^30 make 2^90, which wraps to 0 in 64 bits, so the
    // comparison with 0 gives 1. %i on INT_MAX gives 2^31 without overflow, and its square is
    // 2^62. The width 99999 is cut to 64: 63 blanks and the digit.
    struct { const char* what; std::string cap; int p1, p2; std::string out; } cases[] = {
        {"1-based address", "\x1b[%i%p1%d;%p2%dH", 4, 11, "\x1b[5;12H"},
        {"characters with an offset", "\x1bY%p1%' '%+%c%p2%' '%+%c", 4, 11, "\x1bY$+"},
        {"constants and arithmetic", "%p1%{30}%+%d;%p2%{2}%*%{1}%-%d", 1, 5, "31;9"},
        {"division and remainder, by zero too", "%p1%{3}%/%d %p1%{3}%m%d %p1%{0}%/%d", 10, 0, "3 1 0"},
        {"widths and hex", "%p1%03d %p2%x %p2%X %p2%:-4d|", 7, 255, "007 ff FF 255 |"},
        {"256 colours: low", "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", 1, 0, "\x1b[31m"},
        {"256 colours: bright", "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", 9, 0, "\x1b[91m"},
        {"256 colours: the rest", "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", 100, 0, "\x1b[38;5;100m"},
        {"nested conditions", "%?%p1%{1}%>%t%?%p2%t[%p1%d]%;%eone%;", 2, 1, "[2]"},
        {"variables", "%p1%Pa%p2%PZ%gZ%ga%-%d", 3, 10, "7"},
        {"logic", "%p1%p2%&%d %p1%p2%|%d %p1%p2%^%d %p1%!%d %p1%p2%A%d %p1%{0}%O%d", 6, 3, "2 7 5 0 1 1"},
        {"padding left out", "\x1b[?5h$<100/>\x1b[?5l$<2*>", 0, 0, "\x1b[?5h\x1b[?5l"},
        {"a dollar that is no padding", "$5 $<x>", 0, 0, "$5 $<x>"},
        {"a percent sign", "100%%", 0, 0, "100%"},
        {"an empty stack pops 0", "%+%d", 0, 0, "0"},
        {"products past a word wrap around", "%{1073741824}%{1073741824}%*%{1073741824}%*%{0}%=%d", 0, 0, "1"},
        {"numbers as wide on a 32-bit machine", "%i%p1%d %p1%p2%*%d", INT_MAX, INT_MAX,
         "2147483648 4611686018427387904"},
        {"a huge width is held back", "%p1%99999d", 1, 0, std::string(63, ' ') + "1"},
    };
    for (auto& c : cases) EXPECT_EQ(terminfo::expand(c.cap, c.p1, c.p2), c.out) << c.what;
}

// A number is written as printf writes it, whatever the flags, width and
// precision: every set of the five flags, over signs, zero, the ends of an
// int and their products (past 32 bits).
TEST(Terminfo, ANumberIsWrittenAsPrintfWritesIt) {
    const std::string all_flags = "-+# 0";
    const std::pair<int, int> values[] = {{0, 1}, {1, 1}, {-1, 1}, {7, 1}, {8, 1}, {255, 1}, {-255, 1},
                                          {INT_MAX, 1}, {INT_MIN, 1}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}};
    for (unsigned set = 0; set < 32; ++set) {
        std::string flags;
        for (unsigned i = 0; i < all_flags.size(); ++i)
            if (set & (1u << i)) flags += all_flags[i];
        for (const char* size : {"", "1", "3", "12", ".0", ".1", ".4", "3.0", "12.4", "1.12"})
            for (char conv : {'d', 'o', 'x', 'X'})
                for (auto [p1, p2] : values) {
                    std::string format = flags + size;
                    // A leading '-' or '+' would read as an operator: ":" says it is a flag.
                    bool colon = !flags.empty() && (flags[0] == '-' || flags[0] == '+');
                    std::string cap = std::string("%p1%p2%*%") + (colon ? ":" : "") + format + conv;
                    char want[200];
                    snprintf(want, sizeof want, ("%" + format + "ll" + conv).c_str(), 1LL * p1 * p2);
                    ASSERT_EQ(terminfo::expand(cap, p1, p2), want) << cap << " p1=" << p1 << " p2=" << p2;
                }
    }
}

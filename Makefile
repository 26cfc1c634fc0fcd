# Thin wrapper over CMake: `make run` and `make test` work on a fresh machine.
BUILD   ?= build
WERROR  ?= OFF
STATIC  ?= ON
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build build-program run test check clean bench

# The builds cmake runs are make's children: no "Entering directory" lines.
MAKEFLAGS += --no-print-directory

all: build

# cmake -S . -B DIR OPTIONS..., quiet unless it fails or warns.
configure_in = @out=$$(cmake -S . -B $(1) $(2) 2>&1) || { printf '%s\n' "$$out" >&2; exit 1; }; \
    case "$$out" in *"CMake Warning"*) printf '%s\n' "$$out" >&2 ;; esac
OPTIONS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKURVIO_WERROR=$(WERROR) -DKURVIO_STATIC=$(STATIC) \
    -DCMAKE_INSTALL_PREFIX=$(PREFIX)

deps:
	@scripts/install-deps --tests

configure: deps
	$(call configure_in,$(BUILD),$(OPTIONS) -DKURVIO_TESTS=ON)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The program alone, with only what it needs installed. A new build folder is
# configured without the tests; one that has them keeps them.
build-program:
	@scripts/install-deps
	$(call configure_in,$(BUILD),$(OPTIONS) $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DKURVIO_TESTS=OFF))
	@cmake --build $(BUILD) -j $(JOBS) --target kurvio

run: build-program
	@echo "kurvio runs in $(CURDIR), where it keeps kurvio.cfg and veikkaus.txt" >&2
	@$(BUILD)/kurvio $(ARGS); status=$$?; echo "kurvio ran in $(CURDIR)" >&2; exit $$status

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

check: test

# bench: kurvio against dialog's form, one table of figures (never fails on a time).
bench:
	@scripts/install-deps --tests --with dialog valgrind strace
	@$(MAKE) --no-print-directory build
	@$(BUILD)/bench/kurvio_bench

# screenshot: docs/screenshot.svg, the real program drawn by the test terminal.
.PHONY: screenshot
screenshot: build
	@mkdir -p docs
	@$(BUILD)/tests/screenshot docs/screenshot.svg
	@echo "wrote docs/screenshot.svg"

clean:
	rm -rf $(BUILD)

# test-cross ARCH=s390x (or armhf, arm64, i386, mips64el, ppc64el): every
# test built by Debian's cross compiler in build-cross-ARCH, run under
# qemu-user (scripts/test-cross); CROSS_TESTS=unit leaves out the tests that
# start the program in a terminal.
CROSS_TESTS ?= all
.PHONY: test-cross
test-cross:
	@WERROR=$(WERROR) CROSS_TESTS=$(CROSS_TESTS) scripts/test-cross "$(ARCH)" $(JOBS)

# ---- Sanitizers and fuzzing ---------------------------------------------------
# test-asan runs every test again with ASan and UBSan. Reports go to files,
# checked afterwards: the program under test runs in a pseudo-terminal, so its
# stderr lands on the screen, where a test need not look.
ASAN_BUILD   ?= build-asan
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
# The lists live in CMake; a configured build folder holds them, one a line.
fuzz_targets    = $$(cat $(1)/fuzz-targets.txt)
program_sources = $$(cat $(1)/program-sources.txt)
SAN_LOG       = $(abspath $(ASAN_BUILD))/sanitizer-reports
SAN_OPTIONS   = halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=$(SAN_LOG)/report

.PHONY: test-asan fuzz

test-asan: deps
	$(call configure_in,$(ASAN_BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKURVIO_WERROR=$(WERROR) \
	    -DKURVIO_TESTS=ON -DKURVIO_SANITIZE=ON)
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@rm -rf $(SAN_LOG) && mkdir -p $(SAN_LOG)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=$(SAN_OPTIONS):detect_leaks=1 UBSAN_OPTIONS=$(SAN_OPTIONS) \
	    ctest --output-on-failure -j $(JOBS); status=$$?; \
	if [ -n "$$(ls -A $(SAN_LOG))" ]; then \
	    cat $(SAN_LOG)/*; echo "Sanitizer reports above (in $(SAN_LOG))" >&2; exit 1; \
	fi; exit $$status

# fuzz: each target for FUZZ_SECONDS on a working copy of its seed corpus (the
# copy grows; fuzz/corpus stays as committed). Crashes are written to
# $(FUZZ_BUILD)/crashes/<target>/; one that is real belongs in fuzz/regressions.
fuzz:
	@scripts/install-deps --fuzz
	$(call configure_in,$(FUZZ_BUILD),-DCMAKE_CXX_COMPILER=clang++ \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKURVIO_FUZZ=ON -DKURVIO_TESTS=OFF)
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@crashed=; for t in $(call fuzz_targets,$(FUZZ_BUILD)); do \
	    mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/crashes/$$t; \
	    cp fuzz/corpus/$$t/* $(FUZZ_BUILD)/corpus/$$t/; \
	    echo "== $$t"; \
	    dict=; if [ -f fuzz/$$t.dict ]; then dict=-dict=fuzz/$$t.dict; fi; \
	    $(FUZZ_BUILD)/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 $$dict \
	        -artifact_prefix=$(abspath $(FUZZ_BUILD))/crashes/$$t/ $(FUZZ_BUILD)/corpus/$$t || crashed="$$crashed $$t"; \
	done; \
	if [ -n "$$crashed" ]; then echo "Crashed:$$crashed (inputs in $(FUZZ_BUILD)/crashes)" >&2; exit 1; fi

# coverage: how much of the program the fuzz targets reach. Each target's
# replay, built by clang with source-based coverage in $(COV_BUILD), runs over
# the corpus `make fuzz` grew ($(FUZZ_BUILD)/corpus/<target>, else the seeds)
# and the regressions; llvm-cov reports the program's own files. The llvm
# tools of clang's own version are used (llvm-cov-14 beside clang 14).
COV_BUILD ?= build-cov
.PHONY: coverage
coverage:
	@scripts/install-deps --tests --fuzz --with llvm
	$(call configure_in,$(COV_BUILD),-DCMAKE_CXX_COMPILER=clang++ \
	    -DCMAKE_BUILD_TYPE=Debug -DKURVIO_TESTS=ON -DKURVIO_BENCH=OFF \
	    -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping")
	@cmake --build $(COV_BUILD) -j $(JOBS) --target $$(sed 's/$$/_replay/' $(COV_BUILD)/fuzz-targets.txt)
	@rm -rf $(COV_BUILD)/profiles && mkdir -p $(COV_BUILD)/profiles
	@for t in $(call fuzz_targets,$(COV_BUILD)); do \
	    corpus=fuzz/corpus/$$t; if [ -d $(FUZZ_BUILD)/corpus/$$t ]; then corpus=$(FUZZ_BUILD)/corpus/$$t; fi; \
	    echo "== $$t over $$corpus"; \
	    out=$$(LLVM_PROFILE_FILE=$(abspath $(COV_BUILD))/profiles/$$t.profraw \
	        $(COV_BUILD)/fuzz/$${t}_replay $$corpus fuzz/regressions/$$t 2>&1) || \
	        { printf '%s\n' "$$out" | tail -3 >&2; exit 1; }; \
	    printf '%s\n' "$$out" | tail -1; \
	done
	@v=$$(clang -dumpversion | cut -d. -f1); \
	profdata=$$(command -v llvm-profdata-$$v || command -v llvm-profdata); \
	cov=$$(command -v llvm-cov-$$v || command -v llvm-cov); \
	set -- $(call fuzz_targets,$(COV_BUILD)); first=$$1; shift; \
	objects=; for t; do objects="$$objects -object $(COV_BUILD)/fuzz/$${t}_replay"; done; \
	$$profdata merge -sparse $(COV_BUILD)/profiles/*.profraw -o $(COV_BUILD)/fuzz.profdata && \
	$$cov report $(COV_BUILD)/fuzz/$${first}_replay $$objects \
	    -instr-profile=$(COV_BUILD)/fuzz.profdata $(call program_sources,$(COV_BUILD))

# ---- Install and package ------------------------------------------------------
# install: the program and its manual pages under PREFIX (set when build/ is
# configured); `make install DESTDIR=/tmp/root` puts that tree under /tmp/root.
# uninstall: takes back exactly those files, given the same PREFIX and DESTDIR.
# package: $(PKG_BUILD)/kurvio_<version>_<arch>.deb by CPack, built as Debian
# builds its packages: linked dynamically, with dpkg-buildflags' flags (which
# also keep the checkout's path out of the binary), dependencies computed by
# dpkg-shlibdeps (dpkg-dev; CPack reads the binary with file), and every time
# stamp SOURCE_DATE_EPOCH, the last commit's unless set. KURVIO_MAINTAINER
# sets the Maintainer field.
PKG_BUILD ?= build-package
.PHONY: install uninstall package check-package check-install deb

# As root in a checkout someone else owns (`make && sudo make install`), the
# program is brought up to date as that owner (scripts/as-owner): no file of
# the build becomes root's. What is installed is stripped unless
# INSTALL_STRIP=no, and readable by all whatever the umask.
INSTALL_STRIP ?= yes
install:
	@scripts/install-deps
	@scripts/as-owner $(MAKE) build-program
	@umask 022 && DESTDIR="$(DESTDIR)" cmake --install $(BUILD) $(if $(filter yes,$(INSTALL_STRIP)),--strip)
	@scripts/as-owner --give-back $(BUILD)/install_manifest.txt

uninstall:
	@scripts/install-deps
	@scripts/as-owner $(MAKE) build-program
	@scripts/uninstall $(BUILD) "$(DESTDIR)"

package: export DEB_BUILD_MAINT_OPTIONS = hardening=+all
package:
	@scripts/install-deps --with dpkg-dev file
	$(call configure_in,$(PKG_BUILD),-DCMAKE_BUILD_TYPE=None -DKURVIO_TESTS=OFF -DKURVIO_STATIC=OFF \
	    -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	    $(if $(KURVIO_MAINTAINER),"-DKURVIO_MAINTAINER=$(KURVIO_MAINTAINER)"))
	@cmake --build $(PKG_BUILD) -j $(JOBS)
	@umask 022 && export SOURCE_DATE_EPOCH=$$(scripts/source-date) && cd $(PKG_BUILD) && cpack -G DEB

# deb: the Debian source package and its binary packages, by debhelper from
# packaging/debian in a clean copy of the tree, in build-deb/ (see
# scripts/source-package); lintian checks them.
deb:
	@scripts/source-package build-deb

# check-install: root's install from a user's checkout leaves the user's
# build theirs, and puts down a stripped, hardened program readable by all.
check-install:
	@scripts/check-install $(JOBS)

# check-package: two packages built from two copies of the tree, in different
# folders, must be the same bytes, and lintian must find nothing to warn of.
check-package:
	@scripts/check-package $(JOBS)

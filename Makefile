# Thin wrapper over CMake: `make run` and `make test` work on a fresh machine.
BUILD   ?= build
WERROR  ?= OFF
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build run test check clean bench

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKURVIO_WERROR=$(WERROR) \
	    -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/kurvio $(ARGS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

check: test

# bench: kurvio against dialog's form, one table of figures (never fails on a time).
bench:
	@scripts/install-deps --with dialog valgrind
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

# ---- Sanitizers and fuzzing ---------------------------------------------------
# test-asan runs every test again with ASan and UBSan. Reports go to files,
# checked afterwards: the program under test runs in a pseudo-terminal, so its
# stderr lands on the screen, where a test need not look.
ASAN_BUILD   ?= build-asan
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := fuzz_prediction_file fuzz_name_file fuzz_keys fuzz_window_text fuzz_form
CLANG_DEPS   := clang libclang-rt-14-dev
SAN_LOG       = $(abspath $(ASAN_BUILD))/sanitizer-reports
SAN_OPTIONS   = halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=$(SAN_LOG)/report

.PHONY: test-asan fuzz

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKURVIO_WERROR=$(WERROR) \
	    -DKURVIO_SANITIZE=ON >/dev/null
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
	@scripts/install-deps --with $(CLANG_DEPS)
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DKURVIO_FUZZ=ON -DKURVIO_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@crashed=; for t in $(FUZZ_TARGETS); do \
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
# and the regressions; llvm-cov reports the program's three files. The llvm
# tools of clang's own version are used (llvm-cov-14 beside clang 14).
COV_BUILD ?= build-cov
.PHONY: coverage
coverage:
	@scripts/install-deps --with $(CLANG_DEPS) llvm
	@CC=clang CXX=clang++ cmake -S . -B $(COV_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKURVIO_BENCH=OFF \
	    -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" >/dev/null
	@cmake --build $(COV_BUILD) -j $(JOBS) --target $(addsuffix _replay,$(FUZZ_TARGETS))
	@rm -rf $(COV_BUILD)/profiles && mkdir -p $(COV_BUILD)/profiles
	@for t in $(FUZZ_TARGETS); do \
	    corpus=fuzz/corpus/$$t; if [ -d $(FUZZ_BUILD)/corpus/$$t ]; then corpus=$(FUZZ_BUILD)/corpus/$$t; fi; \
	    echo "== $$t over $$corpus"; \
	    LLVM_PROFILE_FILE=$(abspath $(COV_BUILD))/profiles/$$t.profraw \
	        $(COV_BUILD)/fuzz/$${t}_replay $$corpus fuzz/regressions/$$t 2>&1 | tail -1; \
	done
	@v=$$(clang -dumpversion | cut -d. -f1); \
	profdata=$$(command -v llvm-profdata-$$v || command -v llvm-profdata); \
	cov=$$(command -v llvm-cov-$$v || command -v llvm-cov); \
	$$profdata merge -sparse $(COV_BUILD)/profiles/*.profraw -o $(COV_BUILD)/fuzz.profdata && \
	$$cov report $(COV_BUILD)/fuzz/$(firstword $(FUZZ_TARGETS))_replay \
	    $(foreach t,$(wordlist 2,99,$(FUZZ_TARGETS)),-object $(COV_BUILD)/fuzz/$(t)_replay) \
	    -instr-profile=$(COV_BUILD)/fuzz.profdata $(CURDIR)/kurvio.cpp $(CURDIR)/screen.cpp $(CURDIR)/charset.cpp

# ---- Install and package ------------------------------------------------------
# install: the program and its manual pages under PREFIX (set when build/ is
# configured); `make install DESTDIR=/tmp/root` puts that tree under /tmp/root.
# package: $(BUILD)/kurvio_<version>_<arch>.deb by CPack, its dependencies
# computed by dpkg-shlibdeps (dpkg-dev; CPack reads the binary with file).
.PHONY: install package

install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

package: build
	@scripts/install-deps --with dpkg-dev file
	@cd $(BUILD) && cpack -G DEB

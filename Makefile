# Thin wrapper over CMake: `make run` and `make test` work on a fresh machine.
BUILD   ?= build
WERROR  ?= OFF
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build run test check clean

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

clean:
	rm -rf $(BUILD)

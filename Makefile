# make run   - build the release preset and start corvexa-daemon
# make test  - build the debug-asan preset and run every test through CTest
# make bench - build the release preset and run the benchmark programs
#
# Each target first installs any missing Debian packages.

SHELL := /bin/bash
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_MAXSIZE ?= 20G

.PHONY: all deps release debug-asan run test bench clean

all: release

deps:
	@./scripts/install-deps.sh

release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release

debug-asan: deps
	@cmake --preset debug-asan >/dev/null
	@cmake --build --preset debug-asan

run: release
	@if [ -x build/release/src/apps/corvexa-daemon ]; then \
	  exec build/release/src/apps/corvexa-daemon; \
	else \
	  echo "make run: the build succeeded; corvexa-daemon does not exist yet, so there is nothing to start"; \
	fi

test: debug-asan
	@ctest --preset debug-asan

bench: release
	@set -e; for b in build/release/bench/bench_*; do \
	  [ -x "$$b" ] || continue; echo "== $$(basename $$b)"; "$$b" --benchmark_min_time=0.2; \
	done

clean:
	rm -rf build

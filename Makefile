# make run   - build the release preset and start corvexa-daemon
# make test  - build the debug-asan preset and run every test through CTest
# make bench - build the release preset and run the benchmark programs
#
# Each target first installs any missing Debian packages.

SHELL := /bin/bash
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# The layers build with precompiled headers; ccache reuses them only with these.
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE ?= 20G

.PHONY: all deps release debug-asan run test bench fuzz clean

# Seconds each fuzz target runs under make fuzz.
FUZZ_SECONDS ?= 180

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

# Builds the libFuzzer targets with clang-19 and runs each for FUZZ_SECONDS,
# starting from a scratch copy of its committed corpus (new inputs stay in
# build/fuzz/corpus; copy the ones worth keeping into fuzz/corpus).
fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz
	@set -e; for f in build/fuzz/fuzz/fuzz_*; do \
	  [ -x "$$f" ] || continue; name=$$(basename $$f); name=$${name#fuzz_}; \
	  mkdir -p build/fuzz/corpus/$$name; cp -n fuzz/corpus/$$name/* build/fuzz/corpus/$$name/ 2>/dev/null || true; \
	  echo "== $$name"; "$$f" -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build/fuzz/corpus/$$name; \
	done

clean:
	rm -rf build

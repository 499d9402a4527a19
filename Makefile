# The two commands of a fresh machine: `make demo` and `make check`.
JOBS ?= 2
BUILD := build
ASAN_BUILD := build-asan
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 20
FUZZ_LONG_SECONDS ?= 600
SOAK_MINUTES ?= 10
# Raspberry Pi OS, 32- and 64-bit: one build folder each (build-armhf, build-arm64), optimised as
# this machine's build but without debug information (the packages are stripped anyway).
CROSS_ARCHES := armhf arm64
CROSS_CONFIGURE = cmake -S . -B build-$$a -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-$$a.cmake -DZEL_HOST_BIN_DIR=$(abspath $(BUILD))/bin

.PHONY: all build programs check test test-asan fuzz fuzz-long soak cross cross-check package demo web bench bench-compare clean

all: build

build:
	tools/install-deps.sh build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

# Only the programs (no tests): what the demo and the web pages run.
programs:
	tools/install-deps.sh build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS) --target zelmain zelstart zelhalt zelsim zelproc

# Tests, then the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
check:
	tools/install-deps.sh test
	$(MAKE) test
	$(MAKE) test-asan
	$(MAKE) fuzz
	$(MAKE) cross-check

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j4

test-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1 ctest --test-dir $(ASAN_BUILD) --output-on-failure -j4

# Every fuzz target for a short while, starting from its corpus in tests/fuzz/corpus/NAME.
fuzz:
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZEL_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j$(JOBS)
	@for f in $(FUZZ_BUILD)/bin/fuzz_*; do \
	  name=$$(basename $$f); mkdir -p $(FUZZ_BUILD)/corpus/$$name; \
	  echo "== $$name"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 $(FUZZ_BUILD)/corpus/$$name tests/fuzz/corpus/$$name || exit 1; \
	done

# Every fuzz target for a long while (FUZZ_LONG_SECONDS each); not part of `make check`.
fuzz-long:
	$(MAKE) fuzz FUZZ_SECONDS=$(FUZZ_LONG_SECONDS)

# The soak run: SOAK_MINUTES of timed capture with processing, first with the ordinary build,
# then with the AddressSanitizer+UBSan build of the same run; not part of `make check`.
soak: build
	tools/install-deps.sh test
	$(BUILD)/bin/zelsoak $(SOAK_MINUTES)
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1 $(ASAN_BUILD)/bin/zelsoak $(SOAK_MINUTES) --sanitized

# Every program for both Raspberry Pi targets.
cross:
	tools/install-deps.sh cross
	@for a in $(CROSS_ARCHES); do \
	  echo "== $$a"; \
	  $(CROSS_CONFIGURE) && cmake --build build-$$a -j$(JOBS) --target zelmain zelstart zelhalt zelsim || exit 1; \
	done

# The unit tests built for both targets and run under qemu-user with Debian's libraries for
# each; the sandboxes they set up come from this machine's simulator (build/bin).
cross-check: build
	@if ! tools/install-deps.sh cross; then \
	  echo "SKIPPED cross-check: the cross compilers, their libraries or qemu-user could not be installed"; \
	  exit 0; \
	fi; \
	for a in $(CROSS_ARCHES); do \
	  echo "== $$a"; \
	  $(CROSS_CONFIGURE) && cmake --build build-$$a -j$(JOBS) --target unit_tests || exit 1; \
	  ctest --test-dir build-$$a --output-on-failure -j$(JOBS) || exit 1; \
	done

# Debian packages for this machine and both Raspberry Pi targets, in build/packages.
package: build cross
	tools/install-deps.sh package
	tools/make-deb.sh amd64 $(BUILD)/bin $(BUILD)/packages
	@for a in $(CROSS_ARCHES); do tools/make-deb.sh $$a build-$$a/bin $(BUILD)/packages $(BUILD)/bin || exit 1; done

demo: programs
	tools/install-deps.sh demo
	tools/demo.sh

# The web pages on a sandbox camera, served on 127.0.0.1 until Ctrl-C (the address is printed).
web: programs
	tools/install-deps.sh web
	tools/web.sh

bench: build
	@if [ -x $(BUILD)/bin/zelbench ]; then $(BUILD)/bin/zelbench; else echo "no benchmarks built"; fi

# The whole-capture benchmark of BASE (default the recorded baseline) and of this tree, run
# alternately BENCH_RUNS times in one go; prints the medians and their ratio. Needs git history.
BASE ?= 6201c52
BENCH_RUNS ?= 5
bench-compare: build
	JOBS=$(JOBS) tools/bench-compare.sh $(BASE) $(BENCH_RUNS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(CROSS_ARCHES:%=build-%) build-base demo

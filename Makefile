# The two commands of a fresh machine: `make demo` and `make check`.
JOBS ?= 2
BUILD := build
ASAN_BUILD := build-asan
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 20
FUZZ_LONG_SECONDS ?= 600
SOAK_MINUTES ?= 10

.PHONY: all build check test test-asan fuzz fuzz-long soak demo web bench clean

all: build

build:
	tools/install-deps.sh build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

# Tests, then the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
check:
	tools/install-deps.sh test
	$(MAKE) test
	$(MAKE) test-asan
	$(MAKE) fuzz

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

demo: build
	tools/install-deps.sh demo
	tools/demo.sh

# The web pages on a sandbox camera, served on 127.0.0.1 until Ctrl-C (the address is printed).
web: build
	tools/install-deps.sh web
	tools/web.sh

bench: build
	@if [ -x $(BUILD)/bin/zelbench ]; then $(BUILD)/bin/zelbench; else echo "no benchmarks built"; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) demo

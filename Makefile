# The two commands of a fresh machine: `make demo` and `make check`.
JOBS ?= 2
BUILD := build
ASAN_BUILD := build-asan

.PHONY: all build check test test-asan demo bench clean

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

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j4

test-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1 ctest --test-dir $(ASAN_BUILD) --output-on-failure -j4

demo: build
	tools/install-deps.sh demo
	tools/demo.sh

bench: build
	@if [ -x $(BUILD)/bin/zelbench ]; then $(BUILD)/bin/zelbench; else echo "no benchmarks built"; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) demo

# The project's entry points. Every target installs what is missing first.
BUILD := build
ASAN_BUILD := build/asan
JOBS := $(shell nproc)

.PHONY: all deps configure build test test-native test-asan mex demo bench clean

all: build

deps:
	@tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

mex: configure
	@cmake --build $(BUILD) -j $(JOBS) --target spot_paint_mex

# Every test: the native suites and the end-to-end Octave tests, then the
# native suites again under AddressSanitizer and UndefinedBehaviorSanitizer.
test: test-native test-asan

test-native: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSPOT_PAINT_SANITIZE=ON \
	       -DSPOT_PAINT_OCTAVE=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

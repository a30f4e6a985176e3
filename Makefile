# The project's entry points. Every target installs what it needs and is
# missing first: the groups of tools/install-deps.sh named for it below.
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
MAKEFLAGS += --no-print-directory
BUILD := build
ASAN_BUILD := build/asan
TSAN_BUILD := build/tsan
FUZZ_BUILD := build/fuzz
CROSS_BUILD := build/cross
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
SOAK_CALLS ?= 100000
JOBS := $(shell nproc)

# Runs an Octave script with arguments. Octave 7.3 may print a harmless notice
# about an execution_exception on exit (its status is unaffected): dropped.
octave = octave-cli --no-gui --norc --quiet $(1) 2>&1 | grep -v 'ignoring const execution_exception'

.PHONY: all deps configure build test test-native test-asan test-tsan test-fuzz mex demo docs bench python-bench fuzz soak dist python-dist cross-test mutate clean

all: build

# The package groups each command needs; deps installs those of every goal
# of this make run at once, so that the one install line printed to a user
# who is not root is the whole of what the command needs.
needs_mex := compiler octave
needs_soak := $(needs_mex)
needs_demo := $(needs_mex) wheel demo
needs_docs := $(needs_mex) demo
needs_python-dist := wheel
needs_build := $(needs_demo) tests
needs_all := $(needs_build)
needs_configure := $(needs_build)
needs_test-native := $(needs_build)
needs_bench := $(needs_build)
needs_python-bench := wheel demo peers
needs_test-asan := compiler tests
needs_test-tsan := compiler tests clang
needs_fuzz := $(needs_test-tsan)
needs_test-fuzz := $(needs_fuzz)
needs_cross-test := $(needs_build) cross
needs_test := $(needs_build) clang cross
needs_mutate := $(needs_test)
needs_deps := $(needs_test)
deps:
	@tools/install-deps.sh $(sort $(foreach goal,$(or $(MAKECMDGOALS),all),$(needs_$(goal))))

# The build folder with the tests and benchmarks. Configured first by mex
# (for the demo), it leaves them out, so that the demo needs none of their
# packages; configure turns them on there.
configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSPOT_PAINT_TESTS=ON >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

mex: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	       $$(test -f $(BUILD)/CMakeCache.txt || echo -DSPOT_PAINT_TESTS=OFF) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target spot_paint_mex

# Builds the module and runs the demo on the Hubble eXtreme Deep Field, in
# Octave and in Python (with the wheel installed in build/python-venv). It
# writes only under build/.
demo: mex
	@$(call octave,demo/spot_paint_demo.m $(BUILD))
	@py=$$(tools/python-venv.sh $(BUILD)/python-venv $(BUILD)/python-dist) && \
	    $$py demo/spot_paint_demo.py $(BUILD)

# The README's pictures in docs/, from the Octave demo; a picture whose
# pixels are unchanged is left as it is.
docs: mex
	@$(call octave,demo/spot_paint_demo.m $(BUILD) docs)

# The Octave package: build/spot_paint-<version>.tar.gz, for pkg install.
dist:
	@tools/make-dist.sh $(BUILD)

# The Python sdist and wheel: build/python-dist/spot_paint-<version>.tar.gz
# and .whl (pip install --no-build-isolation ./python builds in place).
python-dist: deps
	@tools/python-dist.sh $(BUILD)/python-dist

# The painter, on one thread and on its default threads, against the store
# limit (every image checked against the literal reference), then end to end
# in Octave against the host's floor.
bench: build
	@$(BUILD)/bench/bench_paint
	@$(call octave,bench/bench_host.m $(BUILD))

# Every output kind and layout of the Python module against a cv2.ellipse
# loop and NumPy fills, at one thread (about a minute), with the wheel in
# the demo's venv.
python-bench: deps
	@py=$$(tools/python-venv.sh $(BUILD)/python-venv $(BUILD)/python-dist) && \
	    $$py python/bench/bench_outputs.py

# Every test: the native suites and the end-to-end Octave tests, then the
# native suites again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the threaded ones under ThreadSanitizer, then a short fuzz run, then
# the native suites for 64-bit Arm and Windows.
test: test-native test-asan test-tsan test-fuzz cross-test

test-native: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSPOT_PAINT_SANITIZE=ON \
	       -DSPOT_PAINT_OCTAVE=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The suites that paint with several threads, under ThreadSanitizer (clang):
# any report fails them. Only their targets are built; ctest skips the
# others. Address-space randomisation is turned off for the run, as some
# kernels randomise more bits than this ThreadSanitizer can map around.
TSAN_SUITES := test_threads test_strip_edges test_store test_thread_starts test_thread_pool test_core \
               test_platform_hashes test_alloc_failure test_paint_view
test-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	       -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
	       -DSPOT_PAINT_OCTAVE=OFF -DSPOT_PAINT_BENCH=OFF -DSPOT_PAINT_MATLAB=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_SUITES)
	@cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	    setarch $$(uname -m) -R ctest --output-on-failure -j $(JOBS) -E '_NOT_BUILT$$'

# The fuzz target for FUZZ_SECONDS in FUZZ_JOBS parallel workers over one
# corpus (make fuzz FUZZ_SECONDS=600 FUZZ_JOBS=4).
fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	       -DSPOT_PAINT_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@tools/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

# The native suites built for 64-bit Arm Linux (run under qemu-aarch64) and
# for 64-bit Windows with MinGW-w64 (run under wine64), both run even when the
# first fails; their image hashes must equal this machine's, which the native
# test_platform_hashes writes first.
cross-test: configure
	@cmake --build $(BUILD) -j $(JOBS) --target test_platform_hashes
	@mkdir -p $(CROSS_BUILD)
	@SPOT_PAINT_HASHES_OUT=$(CROSS_BUILD)/hashes-x86_64.txt $(BUILD)/tests/test_platform_hashes \
	    --gtest_brief=1
	@status=0; \
	for target in aarch64-linux-gnu:aarch64 x86_64-w64-mingw32:windows; do \
	    tools/cross/cross-test.sh $${target%:*} $(CROSS_BUILD)-$${target#*:} \
	        $(CROSS_BUILD)/hashes-x86_64.txt || status=1; \
	done; exit $$status

test-fuzz:
	@$(MAKE) fuzz FUZZ_SECONDS=20

# SOAK_CALLS random malformed and odd calls in one Octave process.
soak: mex
	@$(call octave,tests/octave/soak.m $(BUILD) $(SOAK_CALLS))

# Plants each fault tools/mutate.sh lists in a scratch clone of HEAD, one at a
# time, and shows which suite catches it; fails when one survives. Long (about
# 20 minutes), so not part of make test.
mutate: deps
	@tools/mutate.sh --dir $(BUILD)/mutate

clean:
	rm -rf $(BUILD)

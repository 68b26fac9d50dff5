# Every target does its own set-up: on a machine without Python 3.14, pybind11 3 and
# a C++20 toolchain it provisions a Debian-sid build root first (see CONTRIBUTING.md).
IN_ENV := tools/in-env.sh
IN_TEST_ENV := tools/in-env.sh --test

.PHONY: demo test test-cpp build bench bench-cli bench-reader compare-outputs clean wheel-test format format-check docs

# The demo builds only the two modules it runs (on a first run, while the build root
# is still getting what the command line needs); `make test` and `make bench` add the
# rest of the dev preset to the same tree.
DEMO_TARGETS := QUORIX_BUILD_TARGETS="quorixbindings _record"
demo:
	tools/in-env.sh --early bash -c '$(DEMO_TARGETS) tools/build.sh >/dev/null'
	$(IN_ENV) bash -c 'b=$$($(DEMO_TARGETS) tools/build.sh) && PYTHONPATH=$$b python3 examples/demo.py --plot build/warsaw-2026.png --html build/warsaw-2026.html'

# The core's C++ tests (ctest), then the pytest suite.
test: test-cpp
	$(IN_TEST_ENV) bash -c 'b=$$(tools/build.sh) && QUORIX_BUILD_DIR=$$b python3 -m pytest'

test-cpp:
	$(IN_TEST_ENV) bash -c 'b=$$(tools/build.sh) && ctest --preset "$${b#build/}"'

build:
	$(IN_ENV) tools/build.sh

# The documentation site (docs/, Sphinx with furo, MyST and autodoc) into build/docs:
# warnings are errors, and every cross-reference must resolve (-n).
docs:
	$(IN_TEST_ENV) bash -c 'b=$$(tools/build.sh) && PYTHONPATH=$$b python3 -m sphinx -W --keep-going -n -q -b html docs build/docs'
	@echo "wrote build/docs/index.html"

bench:
	$(IN_ENV) bash -c 'b=$$(tools/build.sh) && PYTHONPATH=$$b python3 bench/bench_equal_shares.py'
	$(IN_ENV) bash -c 'b=$$(tools/build.sh) && PYTHONPATH=$$b python3 bench/bench_choices.py'
	$(IN_ENV) bash -c 'b=$$(tools/build.sh) && PYTHONPATH=$$b python3 bench/bench_ees_maximin.py'
	$(IN_ENV) bash -c 'b=$$(tools/build.sh) && PYTHONPATH=$$b python3 bench/bench_exact.py'
	$(IN_ENV) bash -c 'b=$$(tools/build.sh) && PYTHONPATH=$$b python3 bench/bench_models.py'
	$(IN_ENV) bash -c 'b=$$(tools/build.sh) && PYTHONPATH=$$b python3 bench/bench_pages.py'
	$(IN_ENV) bash -c 'b=$$(tools/build.sh) && PYTHONPATH=$$b python3 bench/bench_reader.py'
	$(IN_ENV) bash -c 'b=$$(tools/build.sh) && PYTHONPATH=$$b python3 bench/bench_metrics.py'
	$(IN_ENV) bash -c 'b=$$(tools/build.sh) && PYTHONPATH=$$b python3 bench/bench_audit.py'
	$(IN_ENV) bash -c 'b=$$(tools/build.sh) && python3 bench/bench_cli.py $$b'

# This checkout's build against another clone's (WITH=/path/to/clone, built there with
# `make build`): the end-to-end benchmark of both side by side, their readers side by side
# (bench-reader), and the byte-for-byte comparison of what both print and write. The build
# root mounts WITH read-only, and DATA, a folder of elections to compare on instead of
# build/data or data/; COMPARE holds more options of bench/compare_outputs.py (--utilities,
# --skip-column), BENCH of bench/bench_cli.py (--utility, so that builds of different
# defaults compare).
WITH ?=
DATA ?=
COMPARE ?=
BENCH ?=
bench-cli bench-reader compare-outputs: export QUORIX_MOUNTS = $(WITH)$(if $(DATA),:$(abspath $(DATA)))
bench-cli:
	@test -n "$(WITH)" || { echo "make bench-cli WITH=/path/to/another/clone" >&2; exit 2; }
	$(IN_ENV) bash -c 'b=$$(tools/build.sh) && python3 bench/bench_cli.py $(BENCH) $(WITH):$(WITH)/build/dev .:$$b'

bench-reader:
	@test -n "$(WITH)" || { echo "make bench-reader WITH=/path/to/another/clone" >&2; exit 2; }
	$(IN_ENV) bash -c 'b=$$(tools/build.sh) && python3 bench/bench_reader_builds.py $(WITH):$(WITH)/build/dev .:$$b'

compare-outputs:
	@test -n "$(WITH)" || { echo "make compare-outputs WITH=/path/to/another/clone" >&2; exit 2; }
	$(IN_ENV) bash -c 'b=$$(tools/build.sh) && python3 bench/compare_outputs.py $(if $(DATA),--data $(abspath $(DATA))) $(COMPARE) $(WITH):$(WITH)/build/dev .:$$b'

# The sdist, a wheel built from it, and the tests run against the wheel installed
# in a fresh virtual environment (build/wheel-test).
wheel-test:
	$(IN_TEST_ENV) tools/wheel-test.sh

# clang-format over all C++ (.clang-format); CI runs format-check, which fails when
# anything would change.
CXX_SOURCES = find bindings equal_shares model rules pabulib bench tests/cpp \( -name '*.cpp' -o -name '*.hpp' \) -print0

format:
	$(IN_TEST_ENV) bash -c "$(CXX_SOURCES) | xargs -0 clang-format -i"

format-check:
	$(IN_TEST_ENV) bash -c "$(CXX_SOURCES) | xargs -0 clang-format --dry-run -Werror"

clean:
	rm -rf build

.PHONY: test-sanitize fuzz leakcheck

# The core's C++ tests and the whole suite against the AddressSanitizer +
# UndefinedBehaviorSanitizer build (build/sanitize), then tools/leakcheck.py under
# LeakSanitizer. The C++ tests link the sanitizer runtimes themselves (their options,
# leak detection on, are in the sanitize test preset). For the suite, the interpreter is
# not built with ASan, so its runtime is preloaded, together with libstdc++: the
# interpreter does not link libstdc++, and without it ASan cannot find the real
# __cxa_throw and aborts at the first C++ exception. PYTHONMALLOC=malloc sends
# Python objects through ASan's allocator too, so a reference dropped once too often
# is a use-after-free report. Leak detection is off for the suite: modules it
# imports (matplotlib in the Pabulib chart test) keep allocations at exit that
# LeakSanitizer cannot attribute, as the interpreter has no frame pointers; the
# leakcheck run, which imports nothing but the module, has it on, unsuppressed. The test
# that starts a Dask cluster of worker processes is left out: its workers, each an
# interpreter under ASan, take long enough to start that the cluster times out.
SANITIZE_ENV = LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so)" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 PYTHONMALLOC=malloc
ASAN_CHECKS = strict_init_order=1:detect_stack_use_after_return=1

test-sanitize:
	$(IN_TEST_ENV) bash -c 'b=$$(QUORIX_SANITIZE=1 tools/build.sh) && ctest --preset sanitize && \
	  $(SANITIZE_ENV) ASAN_OPTIONS=detect_leaks=0:$(ASAN_CHECKS) QUORIX_BUILD_DIR=$$b python3 -m pytest -p no:cacheprovider \
	    -m "not dask_processes" && \
	  $(SANITIZE_ENV) ASAN_OPTIONS=detect_leaks=1:$(ASAN_CHECKS) PYTHONPATH=$$b python3 tools/leakcheck.py --calls 5000 --max-growth-mb inf >/dev/null'

# The property tests (rules, conversion paths, Pabulib readers) with the long Hypothesis
# profile, then the native Pabulib reader under libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer for FUZZ_SECONDS, from a seed corpus of the bundled elections
# and the reader tests' files (build/fuzz/seeds; what it finds lands in build/fuzz/corpus
# and, for a crash, build/fuzz/crash-*).
FUZZ_SECONDS ?= 180
FUZZ_FLAGS = -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I.

fuzz:
	$(IN_TEST_ENV) bash -c 'b=$$(tools/build.sh) && HYPOTHESIS_PROFILE=fuzz QUORIX_BUILD_DIR=$$b python3 -m pytest -p no:cacheprovider tests/test_properties.py tests/test_conversion_paths.py tests/test_pabulib.py tests/test_native_reader.py'
	$(IN_TEST_ENV) bash -c 'mkdir -p build/fuzz/corpus && \
	  clang++ $(FUZZ_FLAGS) pabulib/*.cpp pabulib/fuzz/fuzz_reader.cpp -lz -o build/fuzz/fuzz_reader && \
	  b=$$(tools/build.sh) && QUORIX_BUILD_DIR=$$b PYTHONPATH=$$b python3 pabulib/fuzz/seed_corpus.py build/fuzz/seeds && \
	  build/fuzz/fuzz_reader -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -rss_limit_mb=1024 -malloc_limit_mb=512 \
	    -timeout=20 -artifact_prefix=build/fuzz/ -print_final_stats=1 build/fuzz/corpus build/fuzz/seeds'

# Each function called 100,000 times; fails when resident memory grows by 2 MB or more.
leakcheck:
	$(IN_ENV) bash -c 'b=$$(tools/build.sh) && PYTHONPATH=$$b python3 tools/leakcheck.py'

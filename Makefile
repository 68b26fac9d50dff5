# Every target does its own set-up: on a machine without Python 3.14, pybind11 3 and
# a C++20 toolchain it provisions a Debian-sid build root first (see README.md).
IN_ENV := tools/in-env.sh

.PHONY: demo test build bench clean wheel-test

demo:
	$(IN_ENV) bash -c 'b=$$(tools/build.sh) && PYTHONPATH=$$b python3 examples/demo.py --plot build/warsaw-2026.png'

test:
	$(IN_ENV) bash -c 'b=$$(tools/build.sh) && QUORIX_BUILD_DIR=$$b python3 -m pytest'

build:
	$(IN_ENV) tools/build.sh

bench:
	$(IN_ENV) bash -c 'b=$$(tools/build.sh) && PYTHONPATH=$$b python3 bench/bench_equal_shares.py'

# The sdist, a wheel built from it, and the tests run against the wheel installed
# in a fresh virtual environment (build/wheel-test).
wheel-test:
	$(IN_ENV) tools/wheel-test.sh

clean:
	rm -rf build

#!/usr/bin/env bash
# Succeeds when this machine can build the module itself: Python 3.14 with headers,
# pybind11 >= 3, CMake >= 3.24, Ninja, a C++20 compiler and GoogleTest (for the C++
# tests of the dev and sanitize builds); with the argument run-test, also run the
# tests: pytest, Hypothesis, selenium with chromedriver and clang-format.
command -v python3.14 >/dev/null 2>&1 || exit 1
command -v cmake >/dev/null 2>&1 || exit 1
command -v ninja >/dev/null 2>&1 || exit 1
python3.14 - <<'PY' >/dev/null 2>&1 || exit 1
import os, sysconfig, pybind11, jinja2
assert int(pybind11.__version__.split(".")[0]) >= 3
assert os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))
PY
cmake_version=$(cmake --version | head -n1 | awk '{print $3}')
[ "$(printf '%s\n3.24\n' "$cmake_version" | sort -V | head -n1)" = 3.24 ] || exit 1
echo 'int main() { return __cplusplus >= 202002L ? 0 : 1; }' |
  "${CXX:-c++}" -std=c++20 -x c++ - -o /dev/null >/dev/null 2>&1 || exit 1
echo '#include <gtest/gtest.h>' |
  "${CXX:-c++}" -std=c++20 -x c++ -fsyntax-only - >/dev/null 2>&1 || exit 1
if [ "${1:-run}" = run-test ]; then
  command -v chromedriver >/dev/null 2>&1 || exit 1
  command -v clang-format >/dev/null 2>&1 || exit 1
  python3.14 -c 'import pytest, hypothesis, selenium, psutil' >/dev/null 2>&1 || exit 1
fi

#!/usr/bin/env bash
# Configures and builds one CMake preset (CMakePresets.json) into build/<preset> and
# prints that directory on stdout: QUORIX_BUILD_VARIANT names the preset (dev, the
# default, release or sanitize); QUORIX_SANITIZE=1 chooses sanitize;
# QUORIX_BUILD_TARGETS="a b" builds those targets of the preset alone (the demo builds
# the two modules a user runs, and a later `make test` adds the rest to the same tree).
# Runs where the toolchain is present.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mkdir -p build
variant=${QUORIX_BUILD_VARIANT:-dev}
if [ "${QUORIX_SANITIZE:-0}" = 1 ]; then variant=sanitize; fi
py=$(command -v python3.14 || command -v python3)
cmake --preset "$variant" \
  -DPython_EXECUTABLE="$py" -Dpybind11_DIR="$("$py" -m pybind11 --cmakedir)" \
  >"build/$variant.configure.log" 2>&1 || { cat "build/$variant.configure.log" >&2; exit 1; }
targets=()
if [ -n "${QUORIX_BUILD_TARGETS:-}" ]; then
  read -ra names <<<"$QUORIX_BUILD_TARGETS"
  targets=(--target "${names[@]}")
fi
if [ ! -f "build/$variant/.ninja_log" ]; then
  echo "build: compiling ${QUORIX_BUILD_TARGETS:-every target} of the $variant preset into build/$variant" \
    "(the first time only: about a minute and a half on two cores)" >&2
fi
cmake --build --preset "$variant" "${targets[@]}" >&2
echo "build/$variant"

#!/usr/bin/env bash
# Configures and builds one CMake preset (CMakePresets.json) into build/<preset> and
# prints that directory on stdout: QUORIX_BUILD_VARIANT names the preset (dev, the
# default, release or sanitize); QUORIX_SANITIZE=1 chooses sanitize. Runs where the
# toolchain is present.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mkdir -p build
variant=${QUORIX_BUILD_VARIANT:-dev}
if [ "${QUORIX_SANITIZE:-0}" = 1 ]; then variant=sanitize; fi
py=$(command -v python3.14 || command -v python3)
cmake --preset "$variant" \
  -DPython_EXECUTABLE="$py" -Dpybind11_DIR="$("$py" -m pybind11 --cmakedir)" \
  >"build/$variant.configure.log" 2>&1 || { cat "build/$variant.configure.log" >&2; exit 1; }
cmake --build --preset "$variant" >&2
echo "build/$variant"

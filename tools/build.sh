#!/usr/bin/env bash
# Configures and builds the module (and the benchmark helper) into build/dev or,
# with QUORIX_SANITIZE=1, build/sanitize. Runs where the toolchain is present.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mkdir -p build
variant=${QUORIX_BUILD_VARIANT:-dev}
extra=()
if [ "${QUORIX_SANITIZE:-0}" = 1 ]; then variant=sanitize; extra+=(-DQUORIX_SANITIZE=ON); fi
py=$(command -v python3.14 || command -v python3)
cmake -S . -B "build/$variant" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DSKBUILD_PROJECT_NAME=quorixbindings -DQUORIX_WERROR=ON -DQUORIX_BENCH=ON \
  -DPython_EXECUTABLE="$py" -Dpybind11_DIR="$("$py" -m pybind11 --cmakedir)" \
  "${extra[@]}" >"build/$variant.configure.log" 2>&1 || { cat "build/$variant.configure.log"; exit 1; }
cmake --build "build/$variant" >&2
echo "build/$variant"

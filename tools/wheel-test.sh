#!/usr/bin/env bash
# Builds the sdist, then the wheel from that sdist (so the sdist is shown to hold
# everything a build needs), checks the sdist's file list, installs the wheel into a
# fresh virtual environment and runs the test suite against the installed module.
# Runs where the toolchain is (tools/in-env.sh); works in build/wheel-test.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
work=build/wheel-test
rm -rf "$work"
mkdir -p "$work"
py=$(command -v python3.14 || command -v python3)

"$py" -m build --no-isolation --outdir "$work/dist" . >"$work/build.log" 2>&1 || {
  tail -n 40 "$work/build.log" >&2
  exit 1
}
sdist=$(ls "$work"/dist/quorixbindings-*.tar.gz)
wheel=$(ls "$work"/dist/quorixbindings-*.whl)
echo "sdist: $sdist" >&2
# The sdist holds the sources, the build files and the stubs, and nothing else.
tar -tzf "$sdist" | sed 's|^[^/]*/||' | grep -v -e '^$' -e '/$' | sort >"$work/sdist.txt"
unexpected=$(grep -v -E '^(CMakeLists\.txt|README\.md|pyproject\.toml|PKG-INFO|(bindings|equal_shares|model|rules)/[^/]+\.(cpp|hpp)|stubs/quorixbindings-stubs/__init__\.pyi)$' "$work/sdist.txt" || true)
if [ -n "$unexpected" ]; then
  echo "wheel-test: unexpected files in the sdist:" >&2
  echo "$unexpected" >&2
  exit 1
fi
sed 's/^/  /' "$work/sdist.txt" >&2

echo "wheel: $wheel" >&2
# Pytest, Hypothesis and mypy come from the root's system site-packages; the module
# and its stubs only from the wheel.
"$py" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install -q --no-index --no-deps "$wheel"
env -u QUORIX_BUILD_DIR -u PYTHONPATH "$work/venv/bin/python" - <<'PY'
import sys, quorixbindings
assert quorixbindings.__file__.startswith(sys.prefix), quorixbindings.__file__
print(f"installed: {quorixbindings.__file__}", file=sys.stderr)
PY
env -u QUORIX_BUILD_DIR -u PYTHONPATH "$work/venv/bin/python" -m pytest -p no:cacheprovider "$@"

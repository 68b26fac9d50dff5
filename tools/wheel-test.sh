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
unexpected=$(grep -v -E '^(CMakeLists\.txt|README\.md|pyproject\.toml|PKG-INFO|(bindings|equal_shares|model|pabulib|rules)/[^/]+\.(cpp|hpp)|stubs/quorixbindings-stubs/__init__\.pyi|quorix/(([a-z_]+/)?[a-z_]+\.pyi?|py\.typed|present/templates/[a-z_]+\.html|present/vendor/chart\.umd\.min\.js|present/vendor/chart\.js-LICENSE\.md))$' "$work/sdist.txt" || true)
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
# -P keeps the checkout (the working directory) off sys.path, so that the quorix
# package imported is the installed one.
run() { env -u QUORIX_BUILD_DIR -u PYTHONPATH "$@"; }
run "$work/venv/bin/python" -P - <<'PY'
import sys, quorix, quorix._record, quorixbindings
for m in (quorixbindings, quorix, quorix._record):
    assert m.__file__.startswith(sys.prefix), m.__file__
    print(f"installed: {m.__file__}", file=sys.stderr)
PY
# The console script and python -m quorix, from outside the checkout.
gz=$PWD/data/Poland_Czestochowa_2020_Bleszno.pb.gz
(cd "$work" && run venv/bin/quorix "$gz" >quorix.out && run venv/bin/python -m quorix "$gz" >module.out)
grep -q '^Voter metrics (462 voters):$' "$work/quorix.out"
cmp "$work/quorix.out" "$work/module.out"
(cd "$work" && run venv/bin/quorix --version) >"$work/version.out"
grep -q '^quorix [0-9.]* (installed: ' "$work/version.out"
grep -q '^quorixbindings [0-9.]* (installed: ' "$work/version.out"
mkdir -p "$work/batch" && cp data/*.pb.gz "$work/batch/"
(cd "$work" && run venv/bin/quorix batch batch --csv batch.csv --jobs 2 2>/dev/null)
[ "$(grep -c ',ok,' "$work/batch.csv")" = 3 ]
# The pages, from the templates and the chart library inside the wheel.
(cd "$work" && run venv/bin/quorix report "$gz" --html page.html >/dev/null)
grep -q 'Chart.js v4' "$work/page.html"
echo "quorix: console script, python -m quorix, quorix batch and quorix report run from the wheel" >&2
run "$work/venv/bin/python" -P -m pytest -p no:cacheprovider "$@"

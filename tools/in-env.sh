#!/usr/bin/env bash
# Runs a command where the toolchain is: on this machine when it has one, otherwise
# inside the Debian-sid build root (provisioned on first use).
#
#   tools/in-env.sh CMD...          what the build and the demo need
#   tools/in-env.sh --test CMD...   also the test tools (pytest, the browser, ...)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mode=run
if [ "${1:-}" = --test ]; then mode=run-test; shift; fi
if [ "${QUORIX_IN_ROOT:-0}" != 1 ] && "$here/have-toolchain.sh" "$mode"; then
  exec "$@"
fi
exec "$here/sidroot.sh" "$mode" env QUORIX_IN_ROOT=1 "$@"

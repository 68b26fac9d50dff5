#!/usr/bin/env bash
# Runs a command where the toolchain is: on this machine when it has one, otherwise
# inside the Debian-sid build root (provisioned on first use).
#
#   tools/in-env.sh CMD...          what the build and the demo need
#   tools/in-env.sh --test CMD...   also the test tools (pytest, the browser, ...)
#   tools/in-env.sh --early CMD...  CMD needs only the build tools: in a root being made,
#                                   it starts before the rest is installed
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mode=run
case "${1:-}" in
  --test) mode=run-test; shift ;;
  --early) mode=run-early; shift ;;
esac
if [ "${QUORIX_IN_ROOT:-0}" != 1 ] && "$here/have-toolchain.sh" "${mode/run-early/run}"; then
  exec "$@"
fi
exec "$here/sidroot.sh" "$mode" env QUORIX_IN_ROOT=1 "$@"

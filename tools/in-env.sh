#!/usr/bin/env bash
# Runs a command where the toolchain is: on this machine when it has one, otherwise
# inside the Debian-sid build root (provisioned on first use).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ "${QUORIX_IN_ROOT:-0}" != 1 ] && "$here/have-toolchain.sh"; then
  exec "$@"
fi
exec "$here/sidroot.sh" run env QUORIX_IN_ROOT=1 "$@"

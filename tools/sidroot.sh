#!/usr/bin/env bash
# Runs a command inside a Debian-sid build root that holds Python 3.14, pybind11 3,
# a C++20 compiler and the test tools. The root is kept in a cache directory outside
# the checkout and rebuilt when tools/sid-packages.txt or sid-run-packages.txt changes.
#
#   tools/sidroot.sh ensure           provision the root (if needed) and print its path
#   tools/sidroot.sh run CMD...       run CMD in the root, in this checkout's directory
#   tools/sidroot.sh run-early CMD... the same for a CMD that needs only the build tools:
#                                     it starts as soon as they are in the root, while the
#                                     rest (sid-run-packages.txt) is installed
#   tools/sidroot.sh run-test CMD...  the same as run, after adding the test-only
#                                     packages (sid-test-packages.txt) if needed
#
# The command sees this checkout only; QUORIX_MOUNTS=DIR[:DIR...] also mounts those
# directories read-only at the same paths (another clone to compare with, say).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
checkout=$(cd "$here/.." && pwd)
cache=${QUORIX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorixbindings}
list_of() { grep -v -e '^#' -e '^[[:space:]]*$' "$here/$1" | sort -u | tr '\n' ' '; }
build_packages=$(list_of sid-packages.txt)
run_packages=$(list_of sid-run-packages.txt)
# Bump when the way the root is made changes; the package lists are the rest of the key.
root_format=3
key=$(echo "$root_format $build_packages / $run_packages" | sha256sum | cut -c1-16)
root="$cache/sid-$key"
test_packages=$(list_of sid-test-packages.txt)
test_key=$(echo "$test_packages" | sha256sum | cut -c1-16)

need_root() {
  if [ "$(id -u)" != 0 ]; then
    echo "sidroot: building and entering the root needs root (mmdebstrap, chroot)" >&2
    exit 1
  fi
}

# apt_install ROOT PACKAGES [update]: installs the packages into the root, first
# finishing what an interrupted install left; with "update", from fresh package lists
# (otherwise from those the root was made with, so nothing it has is upgraded).
apt_install() {
  unshare --mount --propagation private bash -c '
    set -e
    mount -t proc proc "$1/proc"
    mount --rbind /dev "$1/dev"
    cp /etc/resolv.conf "$1/etc/resolv.conf" 2>/dev/null || true
    chroot "$1" env DEBIAN_FRONTEND=noninteractive bash -c "
      dpkg --configure -a &&
      if [ $3 = update ]; then apt-get -o Acquire::Check-Valid-Until=false update -qq; fi &&
      apt-get -o Acquire::Check-Valid-Until=false install -y -qq --no-install-recommends $2 &&
      apt-get clean"
  ' _ "$1" "$2" "${3:-keep}" >"$cache/apt.log" 2>&1 || {
    tail -n 30 "$cache/apt.log" >&2
    exit 1
  }
}

# bootstrap DIR PACKAGES: a minimal sid in DIR with the packages, in one go (mmdebstrap
# fetches everything with apt at once; the root's apt keeps the option that lets it use
# sid's archive whatever its Release files' dates, and the package lists for the next step).
bootstrap() {
  mmdebstrap --variant=minbase --include="${2// /,}" \
    --aptopt='Acquire::Check-Valid-Until "false"' --dpkgopt=force-unsafe-io \
    --skip=cleanup/apt/lists sid "$1" >"$cache/mmdebstrap.log" 2>&1 || {
    tail -n 30 "$cache/mmdebstrap.log" >&2
    exit 1
  }
}

# step MESSAGE CMD...: says what the long command is doing, on a terminal how long it has
# been at it every 15 s, and how long it took.
step() {
  local message=$1 start=$SECONDS ticker=""
  shift
  echo "sidroot: $message" >&2
  if [ -t 2 ]; then
    (while sleep 15 && kill -0 $$ 2>/dev/null; do echo "sidroot:   ... $((SECONDS - start)) s" >&2; done) &
    ticker=$!
  fi
  "$@"
  if [ -n "$ticker" ]; then kill "$ticker" 2>/dev/null || true; fi
  echo "sidroot:   done in $((SECONDS - start)) s" >&2
}

# The test-only packages, added to a ready root once per version of their list.
provision_test() {
  if [ -f "$root/.ready-test-$test_key" ]; then return; fi
  step "adding the test packages $test_packages (first test run only, about two minutes)" \
    apt_install "$root" "$test_packages" update
  rm -f "$root"/.ready-test-*
  touch "$root/.ready-test-$test_key"
}

lock() {
  mkdir -p "$cache"
  exec 9>"$cache/lock"
  flock 9
}

# The first step: a root with the build tools (marked .ready-build).
provision_build() {
  need_root
  lock
  if [ -f "$root/.ready-build" ]; then return; fi
  if ! command -v mmdebstrap >/dev/null 2>&1; then
    echo "sidroot: installing the host's mmdebstrap package" >&2
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mmdebstrap >/dev/null
  fi
  local tmp="$root.partial"
  # A partial root from an interrupted run may still be the target of a bind mount
  # only inside a namespace that has ended; it is safe to remove once no mount refers to it.
  if [ -d "$tmp" ]; then
    if grep -q " $tmp" /proc/mounts; then
      echo "sidroot: $tmp still has mounts; not removing it" >&2
      exit 1
    fi
    rm -rf --one-file-system "$tmp"
  fi
  echo "sidroot: creating a Debian sid root in $root (first run only)" >&2
  step "fetching and installing a minimal Debian sid with the build tools: $build_packages (about 45 s)" \
    bootstrap "$tmp" "$build_packages"
  touch "$tmp/.ready-build"
  mv "$tmp" "$root"
  remove_old_roots
}

# The second step: what the command line needs to run (marked .ready). An interrupted
# install is finished by the next run.
provision_run() {
  lock
  if [ -f "$root/.ready" ]; then return; fi
  step "adding what the command line needs to run: $run_packages (about a minute)" \
    apt_install "$root" "$run_packages"
  touch "$root/.ready"
}

provision() {
  provision_build
  provision_run
}

# Older roots (other package lists) are removed once no process runs inside them and
# nothing is mounted in them; the checkout is only ever mounted in a private namespace
# whose processes have their root there.
remove_old_roots() {
  for old in "$cache"/sid-*; do
    [ "$old" = "$root" ] && continue
    [ -d "$old" ] || continue
    grep -q " $old" /proc/mounts && continue
    busy=0
    for r in /proc/[0-9]*/root; do
      case "$(readlink "$r" 2>/dev/null)" in "$old" | "$old"/*) busy=1; break ;; esac
    done
    [ "$busy" = 0 ] && rm -rf --one-file-system "$old"
  done
}

run() {
  provision
  if [ "${with_tests:-0}" = 1 ]; then provision_test; fi
  exec 9>&-  # the lock guards provisioning only, not the command
  enter "$@"
}

# A command that needs only the build tools runs while the rest is installed. It runs in
# a pid namespace of its own, so that stopping it (when the install fails, say) stops
# everything it started: unshare ignores SIGTERM while it waits for the namespace's first
# process, and that process is killed when unshare dies (--kill-child).
run_early() {
  provision_build
  exec 9>&-
  if [ -f "$root/.ready" ]; then enter "$@"; fi
  (pid_namespace=1 enter "$@") &
  early=$!
  trap 'kill -KILL "$early" 2>/dev/null || true' EXIT
  provision_run
  exec 9>&-
  local status=0
  wait "$early" || status=$?
  trap - EXIT
  exit "$status"
}

# enter CMD...: runs CMD in the root, in this checkout's directory.
enter() {
  # Project settings (QUORIX_*) reach the command inside the root.
  QUORIX_PASS_ENV=$(env | grep -E '^(QUORIX_[A-Z_]+|HYPOTHESIS_PROFILE)=[A-Za-z0-9_./:=-]*$' | tr '\n' ' ' || true)
  export QUORIX_PASS_ENV
  # A private mount namespace: every mount below ends with the command.
  local own_pids=()
  if [ "${pid_namespace:-0}" = 1 ]; then own_pids=(--pid --fork --kill-child); fi
  exec unshare --mount --propagation private "${own_pids[@]}" bash -c '
    set -e
    root=$1 checkout=$2 dir=$3; shift 3
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mkdir -p "$root$checkout"
    mount --bind "$checkout" "$root$checkout"
    IFS=: read -ra extra <<<"${QUORIX_MOUNTS:-}"
    for d in "${extra[@]}"; do
      [ -n "$d" ] || continue
      case $d in /*) ;; *) echo "sidroot: QUORIX_MOUNTS: $d is not an absolute path" >&2; exit 1 ;; esac
      mkdir -p "$root$d"
      mount --bind "$d" "$root$d"
      mount -o remount,bind,ro "$root$d"
    done
    cd "$root$dir"
    exec chroot "$root" env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
      TERM="${TERM:-dumb}" CI="${CI:-}" PYTHONDONTWRITEBYTECODE=1 \
      $QUORIX_PASS_ENV \
      bash -c "cd \"\$0\" && exec \"\$@\"" "$dir" "$@"
  ' _ "$root" "$checkout" "$PWD" "$@"
}

case "${1:-}" in
  ensure) provision; echo "$root" ;;
  run) shift; run "$@" ;;
  run-early) shift; run_early "$@" ;;
  run-test) shift; with_tests=1 run "$@" ;;
  *) echo "usage: $0 ensure | run CMD... | run-early CMD... | run-test CMD..." >&2; exit 2 ;;
esac

#!/bin/bash
# Runs the tests in a brand-new Debian root, as on a newcomer's machine of that release: Debian's base
# system with git, make, ca-certificates and sudo, and a fresh clone of the committed HEAD in it.
#
#   scripts/test-in-new-root.sh [--suite NAME] [--cores LIST] [-- COMMAND...]
#
#   --suite   the Debian release of the root: trixie (13, the default), bookworm (12) or forky (testing)
#   --cores   pin the run to these CPUs (taskset -c LIST), e.g. 0,1 as on a two-core machine
#   COMMAND   what to run in the clone (default: make test)
#
# The command runs in namespaces of its own: a mount namespace with /proc, /sys, /dev, a tmpfs on /run
# and /dev/shm, and the machine's /tmp (X servers meet through names there and through abstract
# sockets the machine shares, so a /tmp of its own would take display numbers already in use), and a
# pid namespace, so that stopping it stops every process it started. It prints the tail of its log
# and its exit status, which is the command's; the root is removed afterwards, whatever ends the run.
# The log (and the build's artifacts/) stay in the work folder it names. It needs root.
set -euo pipefail

suite=trixie cores="" cmd=()
while [ $# -gt 0 ]; do
  case "$1" in
    --suite) suite=${2:?--suite needs a name}; shift 2 ;;
    --cores) cores=${2:?--cores needs a CPU list}; shift 2 ;;
    --) shift; cmd=("$@"); break ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "$0: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
# A testing release's Release file is valid for a week and renewed every day on Debian's own mirrors;
# a mirror that keeps a copy of testing from some day (as the one CI reaches does) serves it past that
# date, and apt then refuses it. For forky alone, apt is told not to check that date, in the root too
# (the setting stays there, so its own apt-get update and the container test's root take it along);
# the signature is still checked.
aptopt=()
case "$suite" in
  trixie|bookworm) ;;
  forky) aptopt=(--aptopt='Acquire::Check-Valid-Until "false"') ;;
  *) echo "$0: --suite is trixie, bookworm or forky, not '$suite'" >&2; exit 2 ;;
esac
[ ${#cmd[@]} -gt 0 ] || cmd=(make test)

if [ "$(id -u)" -ne 0 ]; then
  echo "test-in-new-root: needs root (it makes a Debian root with mmdebstrap and mounts in it)" >&2
  exit 1
fi
# mmdebstrap and git, when they are missing (quiet otherwise).
"$(dirname "$0")/install-deps.sh" new-root
for tool in mmdebstrap git unshare chroot; do
  command -v "$tool" >/dev/null || { echo "test-in-new-root: $tool is missing (apt-get install mmdebstrap git util-linux coreutils)" >&2; exit 1; }
done

repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
head=$(git -C "$repo" rev-parse --short HEAD)
name=$(basename "$repo")
[ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] ||
  echo "test-in-new-root: the checkout has uncommitted changes; the run takes only what is committed"
work=$(mktemp -d /var/tmp/morvik-new-root.XXXXXX)
root=$work/root
log=$work/run.log

# The first process of each namespace is a small init: it starts the step's command, reaps whatever is
# orphaned there as a machine's init does, and exits with the command's status (which ends what is
# left). The command gets SIGINT and SIGQUIT back: the steps run in the background of this script,
# where they start ignored.
init='my $pid = fork() // die "fork: $!\n";
  if (!$pid) { $SIG{INT} = $SIG{QUIT} = "DEFAULT"; exec { $ARGV[0] } @ARGV or die "exec $ARGV[0]: $!\n" }
  while ((my $p = waitpid(-1, 0)) > 0) { exit($? & 127 ? 128 + ($? & 127) : $? >> 8) if $p == $pid }
  exit 2;'

# One pid namespace per step, with that init as its first process: when unshare ends (at the step's
# end, or killed below) the init gets SIGKILL, and with it every process left in the namespace.
running=""
in_namespaces() {
  unshare --mount --propagation private --pid --fork --kill-child=SIGKILL "$@" &
  running=$!
  local rc=0
  wait "$running" || rc=$?
  running=""
  return $rc
}

stop_running() {
  [ -n "$running" ] || return 0
  local first ns
  first=$(cut -d' ' -f1 "/proc/$running/task/$running/children" 2>/dev/null || true)
  ns=$( [ -n "$first" ] && readlink "/proc/$first/ns/pid" 2>/dev/null || true)
  kill -KILL "$running" 2>/dev/null || true   # its first process gets SIGKILL with it (--kill-child)
  wait "$running" 2>/dev/null || true
  # The namespace's first process goes last, once the kernel has ended the others.
  local n=0
  while [ -n "$ns" ] && [ "$(readlink "/proc/$first/ns/pid" 2>/dev/null)" = "$ns" ] && [ $n -lt 600 ]; do
    sleep 0.1; n=$((n + 1))
  done
  running=""
}

stopped_by=""
cleanup() {
  local rc=$?
  trap '' TERM INT HUP
  stop_running
  if [ -n "$stopped_by" ]; then
    [ -s "$log" ] && tail -n 25 "$log"
    echo "test-in-new-root: stopped by SIG$stopped_by (exit status $rc); log: $log" >&2
  fi
  if [ -d "$root" ]; then
    [ -d "$root/srv/$name/build/artifacts" ] && cp -a "$root/srv/$name/build/artifacts" "$work/" 2>/dev/null || true
    # The mounts were made in namespaces that have ended; --one-file-system never follows one left anyway.
    if ! rm -rf --one-file-system -- "$root"; then
      echo "test-in-new-root: the root $root could not be removed" >&2
      [ "$rc" -ne 0 ] || rc=1
    fi
  fi
  exit $rc
}
trap cleanup EXIT
trap 'stopped_by=TERM; exit 143' TERM
trap 'stopped_by=INT; exit 130' INT
trap 'stopped_by=HUP; exit 129' HUP

echo "test-in-new-root: a new Debian $suite root for $head ($name) in $work"
start=$(date +%s)
if ! in_namespaces perl -e "$init" mmdebstrap --quiet --variant=apt ${aptopt[@]+"${aptopt[@]}"} --include=ca-certificates,git,make,sudo "$suite" "$root" \
    >"$work/root.log" 2>&1; then
  tail -n 30 "$work/root.log" >&2
  echo "test-in-new-root: mmdebstrap failed (log: $work/root.log)" >&2
  exit 2
fi
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
mkdir -p "$root/srv"
git clone -q "$repo" "$root/srv/$name"
setup=$(( $(date +%s) - start ))
echo "test-in-new-root: root and clone ready after ${setup} s"

pin=()
[ -n "$cores" ] && pin=(taskset -c "$cores")
echo "test-in-new-root: running '${cmd[*]}'${cores:+ on CPUs $cores}; log: $log"
start=$(date +%s)
rc=0
# A fresh /proc shows the namespace's own processes.
in_namespaces /bin/sh -c '
  init=$1 root=$2; shift 2
  mount --bind "$root" "$root" || exit 2   # the root is a mount point of its own, as on a machine
  mount -t proc proc "$root/proc" || exit 2
  for m in sys dev; do mount --rbind "/$m" "$root/$m" && mount --make-rslave "$root/$m" || exit 2; done
  for m in dev/shm run; do mount -t tmpfs tmpfs "$root/$m" || exit 2; done
  mount --bind /tmp "$root/tmp" || exit 2
  exec perl -e "$init" chroot "$root" "$@"' test-in-new-root "$init" "$root" \
  /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 CI=true TERM=dumb /bin/sh -c 'cd "$0" && exec "$@"' "/srv/$name" ${pin[@]+"${pin[@]}"} "${cmd[@]}" \
  </dev/null >"$log" 2>&1 || rc=$?
secs=$(( $(date +%s) - start ))
tail -n 25 "$log"
echo "test-in-new-root: '${cmd[*]}' exited $rc after ${secs} s in a new Debian $suite root (set-up ${setup} s); log: $log"
exit $rc

#!/usr/bin/env bash
# Installs the Debian package into a fresh Debian 12 (minbase) chroot, the way
# a user would (apt-get install ./file.deb), and checks that the program starts
# there: the window headless, and, when the build has its command line, a
# listen / send-udp / send-tcp round trip over 127.0.0.1. Then purges it.
# Needs root, debootstrap and a Debian mirror; takes a few minutes, so CI does
# not run it.
#   packaging/test-in-chroot.sh [file.deb]   (default: the one in build-pkg)
set -euo pipefail
cd "$(dirname "$0")/.."

deb=${1:-}
if [ -z "$deb" ]; then
  debs=(build-pkg/kalvorant-nettest_*.deb)
  deb=${debs[0]}
fi
[ -f "$deb" ] || { echo "test-in-chroot: no package $deb (run make package)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "test-in-chroot: needs root (chroot, mount)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "test-in-chroot: apt-get install debootstrap" >&2; exit 1; }
# The mirror this machine's apt already uses for Debian's main archive.
apt_mirror() {
  {
    grep -hE '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      grep -v -- '-security' | awk '{ for (i = 2; i <= NF; i++) if ($i !~ /^\[/) { print $i; break } }'
    grep -hE '^[[:space:]]*URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v -- '-security' |
      awk '{ print $2 }'
  } | head -n 1
}
mirror=${MIRROR:-$(apt_mirror)}
if [ -z "$mirror" ]; then
  echo "no Debian mirror found in the apt sources; set MIRROR" >&2
  exit 1
fi

work=$(mktemp -d /tmp/kalvorant-chroot.XXXXXX)
root=$work/root
cleanup() {
  if mountpoint -q "$root/proc" 2>/dev/null; then umount "$root/proc"; fi
  # Never remove a tree that still has something mounted inside it.
  if ! grep -q " $root/" /proc/mounts; then rm -rf "$work"; else
    echo "test-in-chroot: left $work (still mounted)" >&2
  fi
}
trap cleanup EXIT

echo "== debootstrap bookworm (minbase) into $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log" >&2; exit 1; }
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
cp "$deb" "$root/tmp/"
name=$(basename "$deb")

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

echo "== apt-get install ./$name"
in_root sh -c "apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -q /tmp/$name" \
  >"$work/install.log" 2>&1 || { tail -30 "$work/install.log" >&2; exit 1; }
grep 'newly installed' "$work/install.log"

failures=0
fail() { echo "test-in-chroot: FAIL: $*" >&2; failures=$((failures + 1)); }

unresolved=$(in_root sh -c 'ldd /usr/bin/Kalvorant-nettest \
  /usr/lib/*/qt6/plugins/platforms/libqxcb.so /usr/lib/*/qt6/plugins/platforms/libqoffscreen.so' |
  grep 'not found' || true)
[ -z "$unresolved" ] || fail "unresolved libraries: $unresolved"

# The window, headless: still running after three seconds means it came up.
status=0
in_root env QT_QPA_PLATFORM=offscreen timeout 3 Kalvorant-nettest >/dev/null 2>&1 || status=$?
[ "$status" -eq 124 ] || fail "the window exited with $status within 3 s"
echo "== window started headless"

# The command line, if this build has one; a build without it opens the window
# on --version and is still running when the timeout stops it.
status=0
version=$(in_root env QT_QPA_PLATFORM=offscreen timeout 5 Kalvorant-nettest --version 2>&1) || status=$?
if [ "$status" -eq 124 ]; then
  echo "== no command line in this build: round trip skipped"
else
  [ "$status" -eq 0 ] || fail "--version exited with $status: $version"
  echo "== --version: $version"
  port=$((20000 + RANDOM % 20000))
  stamp='[0-9][0-9]:[0-9][0-9]:[0-9][0-9]:[0-9][0-9][0-9] - '
  # Not through in_root: a function in the background would be a subshell, and
  # $! must be the process that gets the signal.
  chroot "$root" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 timeout --foreground 30 \
    Kalvorant-nettest listen --port "$port" >"$work/listen.out" 2>"$work/listen.err" &
  listener=$!
  sleep 1
  udp=$(in_root timeout 10 Kalvorant-nettest send-udp --to 127.0.0.1 --port "$port" hello) ||
    fail "send-udp exited with $?"
  grep -qx "${stamp}SEND \[UDP\]: hello34D2" <<<"$udp" || fail "send-udp printed: $udp"
  tcp=$(in_root timeout 10 Kalvorant-nettest send-tcp --to 127.0.0.1 --port "$port" --check sum8 hello) ||
    fail "send-tcp exited with $?"
  grep -qx "${stamp}SEND \[TCP\]: hello14" <<<"$tcp" || fail "send-tcp printed: $tcp"
  sleep 1
  # $! is timeout itself (chroot and env exec it). With --foreground it passes
  # SIGINT on to the program once, as Ctrl+C would, and then exits with the
  # program's status: listen stops cleanly and ends by that signal, 128 + 2.
  kill -INT "$listener" 2>/dev/null || true
  status=0
  wait "$listener" || status=$?
  [ "$status" -eq 130 ] || fail "listen exited with $status: $(cat "$work/listen.err")"
  grep -qx "${stamp}\[UDP\] 127.0.0.1 -> hello34D2" "$work/listen.out" ||
    fail "listen did not log the datagram: $(cat "$work/listen.out")"
  grep -qx "${stamp}\[TCP\] 127.0.0.1 -> hello14" "$work/listen.out" ||
    fail "listen did not log the line: $(cat "$work/listen.out")"
  echo "== listen / send-udp / send-tcp over 127.0.0.1 on port $port"
fi

echo "== apt-get purge"
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -q kalvorant-nettest' >/dev/null 2>&1 ||
  fail "purge failed"
[ ! -e "$root/usr/bin/Kalvorant-nettest" ] || fail "usr/bin/Kalvorant-nettest left after purge"

if [ "$failures" -ne 0 ]; then
  echo "test-in-chroot: $failures failure(s)" >&2
  exit 1
fi
echo "test-in-chroot: $name installs, starts and purges cleanly"

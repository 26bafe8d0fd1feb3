#!/usr/bin/env bash
# Checks the Debian package that `make package` built: its control fields, the
# dependencies the program needs at run time, and that it holds exactly the
# expected files. Every failure is listed; the exit status is 1 if there is any.
#   tools/check-package.sh [build-dir | file.deb]    (default: build-pkg)
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-build-pkg}
if [ -d "$target" ]; then
  debs=("$target"/kalvorant-nettest_*.deb)
  if [ ! -e "${debs[0]}" ]; then
    echo "check-package: no kalvorant-nettest_*.deb in $target (run make package)" >&2
    exit 1
  fi
  if [ ${#debs[@]} -ne 1 ]; then
    echo "check-package: more than one package in $target: ${debs[*]}" >&2
    exit 1
  fi
  deb=${debs[0]}
else
  deb=$target
fi

failures=0
fail() {
  echo "check-package: FAIL: $*" >&2
  failures=$((failures + 1))
}

field() { dpkg-deb -f "$deb" "$1"; }

# Control fields.
version=$(sed -n 's/^project(Kalvorant VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(field Package)" = kalvorant-nettest ] || fail "Package is '$(field Package)'"
case "$(field Version)" in
  "$version" | "$version"-*) ;;
  *) fail "Version '$(field Version)' is not the project's $version" ;;
esac
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture is '$(field Architecture)'"
for name in Maintainer Description Section Priority; do
  [ -n "$(field "$name")" ] || fail "no $name field"
done

# Dependencies: the Qt libraries the program links, the platform plugins that
# let the window open, the Tahoma stand-in, and the C and C++ runtimes.
depends=$(field Depends)
declare -A wanted=()
for p in libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins fonts-wine libc6 libstdc++6; do
  wanted[$p]=1
done
declare -A present=()
IFS=',' read -ra entries <<<"$depends"
for entry in "${entries[@]}"; do
  # "libc6 (>= 2.34)" or "a | b": every alternative counts.
  IFS='|' read -ra alternatives <<<"$entry"
  for alt in "${alternatives[@]}"; do
    name=$(sed 's/^ *//; s/[ (].*//' <<<"$alt")
    if [ -n "$name" ]; then present[$name]=1; fi
  done
done
for p in "${!wanted[@]}"; do
  [ -n "${present[$p]:-}" ] || fail "Depends lacks $p: $depends"
done
# Nothing in the program uses Qt Network; a dependency on it would mean a
# stray link.
[ -z "${present[libqt6network6]:-}" ] || fail "Depends has libqt6network6: $depends"

# The Wayland platform plugin, so that the window runs natively on Wayland.
recommends=$(field Recommends)
grep -qE '(^|, *)qt6-wayland( |,|$)' <<<"$recommends" ||
  fail "Recommends lacks qt6-wayland: '$recommends'"

# Contents: exactly these files, nothing else (directories aside).
id=example.kalvorant.nettest
expected=(
  ./usr/bin/Kalvorant-nettest
  ./usr/share/man/man1/Kalvorant-nettest.1.gz
  ./usr/share/doc/kalvorant-nettest/copyright
  ./usr/share/doc/kalvorant-nettest/changelog.Debian.gz
  ./usr/share/applications/$id.desktop
  ./usr/share/metainfo/$id.metainfo.xml
)
for size in 16 32 48 128 256; do
  expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sort)
for f in "${expected[@]}"; do
  grep -qxF "$f" <<<"$files" || fail "missing $f"
done
while read -r f; do
  [ -n "$f" ] || continue
  printf '%s\n' "${expected[@]}" | grep -qxF "$f" || fail "unexpected file $f"
done <<<"$files"
grep -q '^-rwxr-xr-x root/root .* \./usr/bin/Kalvorant-nettest$' <<<"$listing" ||
  fail "usr/bin/Kalvorant-nettest is not an executable owned by root"

# The unpacked files themselves: a stripped program, and the text files pass
# the same validators as their sources.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp"
if [ -f "$tmp/usr/bin/Kalvorant-nettest" ]; then
  kind=$(file -b "$tmp/usr/bin/Kalvorant-nettest")
  case "$kind" in
    ELF*", stripped"*) ;;
    *) fail "usr/bin/Kalvorant-nettest: $kind" ;;
  esac
fi
if [ -f "$tmp/usr/share/man/man1/Kalvorant-nettest.1.gz" ]; then
  gzip -t "$tmp/usr/share/man/man1/Kalvorant-nettest.1.gz" || fail "manual page is not valid gzip"
  lexgrog "$tmp/usr/share/man/man1/Kalvorant-nettest.1.gz" >/dev/null ||
    fail "mandb cannot read the manual page's NAME line"
fi
if [ -f "$tmp/usr/share/applications/$id.desktop" ]; then
  desktop-file-validate "$tmp/usr/share/applications/$id.desktop" || fail "desktop entry"
fi
if [ -f "$tmp/usr/share/metainfo/$id.metainfo.xml" ]; then
  appstreamcli validate --no-net --no-color "$tmp/usr/share/metainfo/$id.metainfo.xml" >/dev/null ||
    fail "metainfo (appstreamcli validate --no-net)"
fi

# Debian's own check of the package: the copyright file, the changelog and
# the rest. Closing an ITP bug is for uploads to the archive, not ours.
if ! lintian_out=$(lintian --fail-on error,warning \
  --suppress-tags initial-upload-closes-no-bugs "$deb" 2>&1); then
  fail "lintian: $lintian_out"
fi

if [ "$failures" -ne 0 ]; then
  echo "check-package: $failures failure(s) in $deb" >&2
  exit 1
fi
echo "check-package: $deb OK"
echo "  Depends: $depends"
echo "  Recommends: $recommends"

#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run, test, benchmark, fuzz
# and package.
# Idempotent: asks apt only for what is missing, and updates its lists only then.
set -euo pipefail

packages=(
  build-essential cmake make pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libpcre2-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-14 libclang-rt-14-dev
  fonts-wine
  # fallback faces the window is tested with where the Wine fonts are missing
  fonts-dejavu-core fonts-liberation2 fonts-noto-core
  # the window on a scaled desktop: a headless X server, Xft.dpi, window sizes
  xvfb x11-xserver-utils x11-utils
  iproute2 util-linux procps
  appstream desktop-file-utils man-db groff-base mandoc lintian
  dpkg-dev file gzip
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Redraws the logo and icon PNGs under ui/images (they are committed; run only to change them).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build}"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target kalvorant-make-art -j2
mkdir -p "$root/ui/images"
"$build/app/kalvorant-make-art" "$root/ui/images"

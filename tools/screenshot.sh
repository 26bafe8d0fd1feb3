#!/usr/bin/env bash
# Regenerates docs/screenshot.png: builds the screenshot tool and renders the
# window without a display.
# Usage: tools/screenshot.sh [file.png [font family]]
# A font family renders the window as it looks where the Wine fonts are missing
# and that face replaces Tahoma (e.g. "DejaVu Sans").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build}"
out="${1:-$root/docs/screenshot.png}"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target kalvorant-screenshot -j2
mkdir -p "$(dirname "$out")"
QT_QPA_PLATFORM=offscreen "$build/app/kalvorant-screenshot" "$out" "${@:2}"
echo "wrote $out"

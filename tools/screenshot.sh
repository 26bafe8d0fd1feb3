#!/usr/bin/env bash
# Regenerates docs/screenshot.png: builds the screenshot tool and renders the
# window without a display.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build}"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target kalvorant-screenshot -j2
mkdir -p "$root/docs"
QT_QPA_PLATFORM=offscreen "$build/app/kalvorant-screenshot" "$root/docs/screenshot.png"
echo "wrote $root/docs/screenshot.png"

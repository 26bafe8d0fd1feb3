#!/bin/sh
# Starts the program on an X server whose desktop is scaled as a desktop
# setting does it (Xft.dpi), and checks the window's client area in device
# pixels: 735 x 658 logical pixels at 150 % and 200 %, below the menu bar,
# which adds its own height alone (some 18 logical pixels; at most 40).
# Usage: high-dpi.sh <program>. Exits 77 (skip) when Xvfb or xrdb is missing.
program="$1"
if [ ! -x "$program" ]; then
  echo "skipped: $program is not built" >&2
  exit 77
fi
for tool in Xvfb xrdb xwininfo; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool not installed (packages xvfb, x11-xserver-utils, x11-utils)" >&2
    exit 77
  fi
done

display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }

# -noreset: the server keeps the resources that xrdb sets when xrdb disconnects.
Xvfb "$display" -screen 0 2400x1600x24 -noreset -nolisten tcp >/dev/null 2>&1 &
server=$!
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  kill "$server" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT
export DISPLAY="$display"
tries=0
until xwininfo -root >/dev/null 2>&1; do
  tries=$((tries + 1))
  [ "$tries" -le 100 ] || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done

# Under AddressSanitizer: libxkbcommon-x11 hands strndup a keymap name that is
# not NUL-terminated within its buffer, which strict string checks report
# inside the X platform plugin before our code runs.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
fi

title="Kalvorant UDP - TCP/IP - Network Test Tool"
status=0
for case in "144 1102,1103 987" "192 1470 1316"; do
  set -- $case
  dpi=$1 widths=$2 height=$3
  echo "Xft.dpi: $dpi" | xrdb -nocpp -merge
  QT_QPA_PLATFORM=xcb "$program" >/dev/null 2>&1 &
  app=$!
  size=""
  tries=0
  while [ -z "$size" ] && [ "$tries" -le 300 ]; do
    info=$(xwininfo -name "$title" 2>/dev/null)
    w=$(echo "$info" | sed -n 's/^ *Width: //p')
    h=$(echo "$info" | sed -n 's/^ *Height: //p')
    [ -n "$w" ] && [ -n "$h" ] && size="$w $h"
    tries=$((tries + 1))
    sleep 0.1
  done
  kill "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  app=""
  set -- $size
  case ",$widths," in *",$1,"*) width_ok=1 ;; *) width_ok=0 ;; esac
  bar=$(( ${2:-0} - height ))
  if [ "$width_ok" = 1 ] && [ "$bar" -gt 0 ] && [ "$bar" -le $((40 * dpi / 96)) ]; then
    echo "Xft.dpi $dpi: client area $1 x $height device pixels below a menu bar of $bar"
  else
    echo "Xft.dpi $dpi: window '${size:-no window}', expected $widths x $height and a menu bar" >&2
    status=1
  fi
done
exit $status

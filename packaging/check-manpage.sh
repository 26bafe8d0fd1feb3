#!/bin/sh
# Lints a manual page with both formatters' checkers and makes sure mandb can
# read its NAME line; any warning fails.
set -u
page=$1
status=0
mandoc -T lint -W warning "$page" || status=1
# man-db reports troff's warnings on stderr but still exits 0.
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings"
  status=1
fi
lexgrog "$page" || status=1
exit $status

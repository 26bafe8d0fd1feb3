#!/bin/sh
# Runs a command with a small file system of its own: a tmpfs of 256 KiB in a
# user and mount namespace, passed as KALVORANT_SMALL_DISK for the test to
# fill. Exits 77 (skip) when the host does not allow such namespaces.
dir=$(mktemp -d) || exit 77
if ! unshare --mount --map-root-user sh -c "mount -t tmpfs -o size=256k none '$dir'" 2>/dev/null; then
  echo "mount namespaces not available" >&2
  rmdir "$dir"
  exit 77
fi
unshare --mount --map-root-user sh -c '
  dir=$1; shift
  mount -t tmpfs -o size=256k none "$dir" || exit 77
  KALVORANT_SMALL_DISK=$dir "$@"
' sh "$dir" "$@"
status=$?
rmdir "$dir"
exit $status

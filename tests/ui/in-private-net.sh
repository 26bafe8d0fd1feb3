#!/bin/sh
# Runs a command in a new network namespace holding only lo, with the default
# route over lo, so that nothing it sends can reach a real network.
# Exits 77 (skip) when the host does not allow such a namespace.
if ! unshare --net --map-root-user true 2>/dev/null; then
  echo "network namespaces not available" >&2
  exit 77
fi
exec unshare --net --map-root-user sh -c \
  'ip link set lo up && ip route add default dev lo && KALVORANT_PRIVATE_NET=1 exec "$@"' sh "$@"

#!/bin/sh
# Runs a command in a private network namespace joined by a veth pair to a
# second one for a simulated device: the program at 10.200.0.1, the device at
# 10.200.0.2, nothing else reachable. The device's namespace is passed as
# KALVORANT_DEVICE_NETNS for the test to enter. Exits 77 (skip) when the host
# does not allow such namespaces.
if ! unshare --net --map-root-user true 2>/dev/null; then
  echo "network namespaces not available" >&2
  exit 77
fi
exec unshare --net --map-root-user sh -c '
  set -e
  ip link set lo up
  unshare --net sleep 600 &
  device=$!
  # Until the child has its own namespace, its link still names ours.
  tries=0
  while [ "$(readlink /proc/$device/ns/net)" = "$(readlink /proc/self/ns/net)" ]; do
    tries=$((tries + 1)); [ $tries -lt 200 ] || exit 77; sleep 0.01
  done
  ip link add kal-tool type veth peer name kal-device netns $device
  ip addr add 10.200.0.1/24 dev kal-tool
  ip link set kal-tool up
  nsenter --net=/proc/$device/ns/net sh -c \
    "ip link set lo up && ip addr add 10.200.0.2/24 dev kal-device && ip link set kal-device up"
  set +e
  KALVORANT_DEVICE_NETNS=/proc/$device/ns/net "$@"
  status=$?
  kill $device
  exit $status
' sh "$@"

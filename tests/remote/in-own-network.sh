#!/usr/bin/env bash
# Runs a test in a network namespace of its own: loopback and one made-up local network
# (198.51.100.7/24, a documentation range, on one end of a pair of virtual Ethernet interfaces
# whose other end stays in the namespace too), so that the program picks that address for its
# page and the browser reaches it, and no packet leaves the namespace.
#   in-own-network.sh PROGRAM [ARGS...]
set -euo pipefail
if [ -z "${VOCALIO_IN_OWN_NETWORK:-}" ]; then
    export VOCALIO_IN_OWN_NETWORK=1
    exec unshare --net -- "$0" "$@"
fi
ip link set lo up
ip link add lan0 type veth peer name lan1
ip addr add 198.51.100.7/24 dev lan0
ip link set lan0 up
ip link set lan1 up
export VOCALIO_TEST_LAN_ADDRESS=198.51.100.7
exec "$@"

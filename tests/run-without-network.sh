#!/usr/bin/env bash
# Runs tests of a test program where nothing beyond loopback can be reached: inside a network
# namespace that has only loopback, with a copy of the test prefix whose wineserver runs inside it
# too (Wine's server makes the sockets of its programs). A fault then reaches nothing outside.
# Loopback there also carries an address that stands for a public host and one that stands for a
# device on the user's network, and names come from a hosts file of the tests' own (in a mount
# namespace), which the tests may rewrite in place (VELMO_TEST_HOSTS) to move a name.
# Usage: run-without-network.sh TEST_EXE GTEST_FILTER
set -euo pipefail
exe=$1 filter=$2
source "$(dirname "$0")/prefix-copy.sh" loopback-only
hosts=$(mktemp /tmp/velmo-hosts.XXXXXX)
trap 'rm -f "$hosts"' EXIT
cat >"$hosts" <<'HOSTS'
127.0.0.1 localhost
::1 localhost
203.0.113.9 public.test rebind.test
192.168.77.1 router nas.test
HOSTS
chmod 666 "$hosts"
# A server of this prefix left outside the namespace would make the sockets outside.
wineserver -k >/dev/null 2>&1 || true
wineserver -w 2>/dev/null || true
VELMO_TEST_HOSTS=$hosts unshare --net --mount bash -c '
  set -e
  ip link set lo up
  ip addr add 203.0.113.9/32 dev lo
  ip addr add 192.168.77.1/32 dev lo
  mount --bind "$VELMO_TEST_HOSTS" /etc/hosts
  trap "wineserver -k >/dev/null 2>&1 || true" EXIT
  "$1" "$2" --gtest_filter="$3"
' run-without-network "$wine_run" "$exe" "$filter"

#!/usr/bin/env bash
# Runs tests of a test program where nothing beyond loopback can be reached: inside a network
# namespace that has only loopback, with a copy of the test prefix whose wineserver runs inside it
# too (Wine's server makes the sockets of its programs). A fault then reaches nothing outside.
# Usage: run-without-network.sh TEST_EXE GTEST_FILTER
set -euo pipefail
exe=$1 filter=$2
source "$(dirname "$0")/prefix-copy.sh" loopback-only
# A server of this prefix left outside the namespace would make the sockets outside.
wineserver -k >/dev/null 2>&1 || true
wineserver -w 2>/dev/null || true
exec unshare --net bash -c '
  set -e
  ip link set lo up
  trap "wineserver -k >/dev/null 2>&1 || true" EXIT
  "$1" "$2" --gtest_filter="$3"
' run-without-network "$wine_run" "$exe" "$filter"

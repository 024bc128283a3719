#!/usr/bin/env bash
# Tests of the player host: starts nginx and the sample stream, drives Debian's chromium
# (headless, through playwright-core) against them, then stops the host again. Everything runs in
# a network namespace with only loopback (installing comes first, outside it): nothing a fault
# sends reaches beyond this machine, and loopback addresses stand for viewers and hosts.
# VELMO_PLAYER_ADDRESS_FILE names the address the program composed for the sample channel.
# Usage: test.sh [TEST_FILE...]   (default: every test; files relative to player-host/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VELMO_HOST_TEST_INSIDE:-}" ]; then
  bash "$here/../scripts/install-deps.sh" --only chromium curl openssl luajit2 iproute2 util-linux \
    nginx libnginx-mod-http-lua lua-nginx-dns ca-certificates hostname ffmpeg
  # The release archives' player folder, laid out here when the caller names none.
  if [ -z "${VELMO_PLAYER_FOLDER:-}" ]; then
    bash "$here/../scripts/player-files.sh"
    export VELMO_PLAYER_FOLDER="$here/../build/player"
  fi
  bash "$here/modules.sh"
  exec env VELMO_HOST_TEST_INSIDE=1 unshare --net --mount bash "$0" "$@"
fi
ip link set lo up
# A public-looking IPv6 address on loopback, where the tests serve a channel at an IPv6 literal.
ip addr add 2409:8087:1::5/128 dev lo nodad
# The tests' own settings: the relay may reach exactly the loopback origins the tests serve.
export VELMO_HOST_SETTINGS="$here/tests/host-settings.env"
unset VELMO_RELAY VELMO_RELAY_ALLOW VELMO_RELAY_DENY VELMO_RELAY_UNLIMITED
# start.sh builds the plug-in.
bash "$here/start.sh" || { echo "player host: did not start, no browser test ran" >&2; exit 1; }
trap 'bash "$here/stop.sh"' EXIT
cd "$here"
status=0
if [ $# -gt 0 ]; then
  node --test "$@" || status=1
  exit $status
fi
luajit tests/addresses-test.lua || status=1
luajit tests/rewrite-test.lua || status=1
luajit tests/live-test.lua || status=1
bash tests/deployer-files.sh || status=1
node --test tests/ || status=1
exit $status

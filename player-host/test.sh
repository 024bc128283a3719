#!/usr/bin/env bash
# Browser tests of the player host: starts nginx and the sample stream, drives Debian's chromium
# (headless, through playwright-core) against them, then stops the host again.
# VELMO_PLAYER_ADDRESS_FILE names the address the program composed for the sample channel.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/../scripts/install-deps.sh" chromium curl openssl luajit2
# The tests' own settings: the relay may reach exactly the loopback origins the tests serve.
export VELMO_HOST_SETTINGS="$here/tests/host-settings.env"
unset VELMO_RELAY VELMO_RELAY_ALLOW VELMO_RELAY_DENY VELMO_RELAY_UNLIMITED
# The release archives' player folder, laid out here when the caller names none.
if [ -z "${VELMO_PLAYER_FOLDER:-}" ]; then
  bash "$here/../scripts/player-files.sh"
  export VELMO_PLAYER_FOLDER="$here/../build/player"
fi
# start.sh installs Node.js and the packages when missing and builds the plug-in.
bash "$here/start.sh" || { echo "player host: did not start, no browser test ran" >&2; exit 1; }
trap 'bash "$here/stop.sh"' EXIT
cd "$here"
# A host installed without its test packages gets them now.
[ -d node_modules/playwright-core ] || npm ci --no-audit --no-fund --loglevel=error
status=0
luajit tests/addresses-test.lua || status=1
luajit tests/rewrite-test.lua || status=1
bash tests/deployer-files.sh || status=1
node --test tests/ || status=1
exit $status

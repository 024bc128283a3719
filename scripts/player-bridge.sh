#!/usr/bin/env bash
# Serves a player folder through the program's own in-process player on 127.0.0.1:PORT, so that a
# browser on this machine plays exactly what the program's handler and relay answer (see
# tests/support/player_bridge.cpp). Installs and builds what it needs (the x64 build, which runs on
# every machine of ours), runs in the foreground and stops on SIGTERM or Ctrl+C.
# Usage: scripts/player-bridge.sh PORT FOLDER
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: scripts/player-bridge.sh PORT FOLDER" >&2; exit 2; }
port=$1
folder=$(realpath -m "$2")
[ -f "$folder/player.html" ] || { echo "player-bridge: $folder holds no player.html" >&2; exit 2; }
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null
preset=win64
if [ ! -x "build/$preset/bin/player_bridge.exe" ] || [ -z "${VELMO_BRIDGE_NO_BUILD:-}" ]; then
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target player_bridge >/dev/null
fi
# A prefix of its own, so that the bridge never shares a wineserver with a test run.
source scripts/wine-session.sh "build/$preset/bridge-wineprefix"
bridge=""
stop() {
  [ -n "$bridge" ] && kill "$bridge" 2>/dev/null || true
  wine_session_end
}
trap 'stop; exit 0' TERM INT
trap stop EXIT
"$VELMO_WINE" "build/$preset/bin/player_bridge.exe" "$port" "$folder" &
bridge=$!
wait "$bridge"

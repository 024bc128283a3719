#!/usr/bin/env bash
# Starts the test build of the program (velmo_with_bridge.exe: the program with the bridge linked
# in, see tests/support/velmo_with_bridge.cpp) in a run directory under Wine, on a display of its
# own, with its bridge on 127.0.0.1:PORT; runs in the foreground and stops on SIGTERM or Ctrl+C.
# The run directory holds what the program reads (Velmo.dll, channel files, player\).
# Usage: scripts/program-bridge.sh PORT RUNDIR
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: scripts/program-bridge.sh PORT RUNDIR" >&2; exit 2; }
port=$1
rundir=$(realpath -m "$2")
[ -f "$rundir/Velmo.dll" ] || { echo "program-bridge: $rundir holds no Velmo.dll" >&2; exit 2; }
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null
preset=win64
if [ ! -x "build/$preset/bin/velmo_with_bridge.exe" ] || [ -z "${VELMO_BRIDGE_NO_BUILD:-}" ]; then
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target velmo_with_bridge >/dev/null
fi
cp "build/$preset/bin/velmo_with_bridge.exe" "$rundir/"
# A prefix of its own, so that it never shares a wineserver with a test run.
source scripts/wine-session.sh "build/$preset/program-bridge-wineprefix"
program=""
stop() {
  [ -n "$program" ] && kill "$program" 2>/dev/null || true
  wine_session_end
}
trap 'stop; exit 0' TERM INT
trap stop EXIT
(cd "$rundir" && VELMO_BRIDGE_PORT=$port exec "$VELMO_WINE" velmo_with_bridge.exe) &
program=$!
wait "$program"

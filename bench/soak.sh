#!/usr/bin/env bash
# The soak benchmark: an evening of live watching with faults (see player-host/bench/soak.js),
# first through the program's own page server and relay (the bridge, under Wine), then through
# the player host, in a network namespace with only loopback. Prints its figures per phase.
# Usage: bash bench/soak.sh [--minutes N | --hours N]   (default 20 minutes for each road)
# VELMO_SOAK_FIRST=ts watches the live MPEG-TS channel (udpxy-style) until the first zaps instead
# of the first HLS channel.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
minutes=20
case "${1:-}" in
  --minutes) minutes=$2 ;;
  --hours) minutes=$(( $2 * 60 )) ;;
  "") ;;
  *) echo "usage: bench/soak.sh [--minutes N | --hours N]" >&2; exit 2 ;;
esac
if [ -z "${VELMO_SOAK_INSIDE:-}" ]; then
  bash "$here/scripts/install-deps.sh" >/dev/null
  bash "$here/scripts/install-deps.sh" --only chromium curl ffmpeg iproute2 util-linux nginx libnginx-mod-http-lua \
    lua-nginx-dns ca-certificates hostname >/dev/null
  (cd "$here/player-host" && { [ -d node_modules/playwright-core ] && [ -d node_modules/hls.js ] || npm ci --no-audit --no-fund --loglevel=error; })
  # The bridge serves the player folder laid out now, with the page as it is in the tree.
  bash "$here/scripts/player-files.sh" >/dev/null
  (cd "$here" && cmake --preset win64 >/dev/null && cmake --build --preset win64 --target player_bridge process_usage >/dev/null)
  # Wine's server makes its programs' sockets: one left outside for the bridge's prefix would make
  # the bridge's there, out of the namespace's reach.
  WINEPREFIX="$here/build/win64/bridge-wineprefix" wineserver -k >/dev/null 2>&1 || true
  exec env VELMO_SOAK_INSIDE=1 unshare --net --mount bash "$0" --minutes "$minutes"
fi
ip link set lo up
export VELMO_HOST_SETTINGS=/dev/null VELMO_HOST_RUNTIME=/tmp/velmo-soak-host VELMO_HOST_LISTEN=127.0.0.1:80 \
  VELMO_HOST_SAMPLE=off VELMO_RELAY_ALLOW=127.0.0.1:8495
bash "$here/player-host/start.sh" >/dev/null
VELMO_BRIDGE_NO_BUILD=1 bash "$here/scripts/player-bridge.sh" 8485 "$here/build/player" >/dev/null 2>&1 &
bridge=$!
trap 'kill $bridge 2>/dev/null; wait $bridge 2>/dev/null; bash "$here/player-host/stop.sh"' EXIT
for _ in $(seq 600); do curl -sf -o /dev/null http://127.0.0.1:8485/ckplayer/jym3u8.swf && break; sleep 0.5; done
curl -sf -o /dev/null http://127.0.0.1:8485/ckplayer/jym3u8.swf || { echo "soak: the bridge did not start" >&2; exit 1; }
echo "machine: $(nproc) cores; each road ${minutes} min"
status=0
cd "$here/player-host"
node bench/soak.js bridge "$minutes" || status=1
node bench/soak.js host "$minutes" || status=1
exit $status

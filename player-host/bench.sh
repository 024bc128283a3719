#!/usr/bin/env bash
# Benchmarks of the player host, printed in one run: zap time (our page against a bare page with
# the same plug-in, and ffmpeg as the floor) on loopback and on a network shaped by chromium; the
# program's own player (through scripts/player-bridge.sh) against the host for a stream without
# CORS headers, and both relays' speed on a 20-MB segment; the time to a picture of every other
# format (live TS, live FLV, MP4, DASH) on both roads against ffmpeg; resting on a row before
# Enter against a cold zap, end to end through the program's test build; then a crowd of viewers of one live
# stream through the relay; a 10,800-entry playlist under 300 viewers; what one node holds of a 2-Mbit/s stream, and a tier of two parents and
# three edges (on 127.0.0.2 to .6, port 80) with a parent and an edge stopped mid-run, then under
# a black-hole server with the stream under a name (name server of its own on 127.0.0.1:8498).
#   VELMO_BENCH_RUNS     zaps per page and network (default 5; medians are printed)
#   VELMO_BENCH_VIEWERS  viewers in the crowd (default 300)
#   VELMO_BENCH_SECONDS  how long the crowd watches (default 60)
# The host runs on 127.0.0.1:80 with the relay allowed to reach exactly the crowd's stream server
# (127.0.0.1:8481) and the bridge benchmark's (127.0.0.1:8486); the bare page's server uses
# 127.0.0.1:8480, the bridge 127.0.0.1:8485, the dead servers the bridge is zapped across
# 127.0.0.1:8487 (never answers) and :8488 (trickles); the channel-start comparison's stream servers
# 127.0.0.1:8489 (100 ms round trip, 8 Mbit/s) and :8490 (at once), its bare page 127.0.0.1:8483;
# the servers of other formats (live TS, FLV, MP4, DASH; tests/formats.js) 127.0.0.1:8491; resting on a
# row (bench/rest.js: the test build of the program, its bridge on 127.0.0.1:8497, its stream
# servers :8494 (shaped) and :8495, the bare page :8496).
# VELMO_BENCH_ONLY=formats (or another file of bench/, without .js) runs that benchmark alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/../scripts/install-deps.sh" --only chromium curl
export VELMO_HOST_SETTINGS=/dev/null VELMO_RELAY=on VELMO_RELAY_ALLOW="127.0.0.1:8481 127.0.0.1:8486 127.0.0.1:8491"
unset VELMO_HOST_LISTEN VELMO_HOST_RUNTIME VELMO_RELAY_CACHE_SIZE
bash "$here/start.sh" || { echo "player host: did not start, no benchmark ran" >&2; exit 1; }
[ -f "$here/../build/player/player.html" ] || bash "$here/../scripts/player-files.sh"
bash "$here/../scripts/player-bridge.sh" 8485 "$here/../build/player" >/dev/null &
bridge=$!
trap 'kill $bridge 2>/dev/null; wait $bridge 2>/dev/null; bash "$here/stop.sh"' EXIT
cd "$here"
bash modules.sh
echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.1f GB", $2 / 1048576 }' /proc/meminfo), nginx workers: $(pgrep -c -f 'nginx: worker' || true)"
# The live sample needs a few segments before a player can start three target durations back.
sleep 6
status=0
if [ -n "${VELMO_BENCH_ONLY:-}" ]; then
  for _ in $(seq 600); do curl -sf -o /dev/null http://127.0.0.1:8485/ckplayer/jym3u8.swf && break; sleep 0.5; done
  VELMO_PLAYER_FOLDER="$here/../build/player" node "bench/$VELMO_BENCH_ONLY.js"
  exit
fi
node bench/zap.js || status=1
for _ in $(seq 600); do curl -sf -o /dev/null http://127.0.0.1:8485/ckplayer/jym3u8.swf && break; sleep 0.5; done
node bench/bridge.js || status=1
node bench/start.js || status=1
node bench/formats.js || status=1
VELMO_PLAYER_FOLDER="$here/../build/player" node bench/rest.js || status=1
node bench/crowd.js || status=1
node bench/long-playlist.js || status=1
node bench/tier.js || status=1
exit $status

#!/usr/bin/env bash
# The soak benchmark: an evening of live watching with faults (see player-host/bench/soak.js),
# first through the program's own page server and relay (the bridge, under Wine), then through
# the player host, in a network namespace with only loopback. Prints its figures per phase.
# Usage: bash bench/soak.sh [--minutes N | --hours N] [--road bridge|host|both]
#   (default 20 minutes for each road, both roads one after the other). Each call runs in a
#   network namespace of its own, so two calls (one a road) may run side by side.
# VELMO_SOAK_FIRST=ts watches the live MPEG-TS channel (udpxy-style) until the first zaps instead
# of the first HLS channel.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
minutes=20
roads="bridge host"
usage() { echo "usage: bench/soak.sh [--minutes N | --hours N] [--road bridge|host|both]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=${2:?}; shift 2 ;;
    --hours) minutes=$(( ${2:?} * 60 )); shift 2 ;;
    --road) case "${2:-}" in bridge|host) roads=$2 ;; both) roads="bridge host" ;; *) usage ;; esac; shift 2 ;;
    *) usage ;;
  esac
done
if [ -z "${VELMO_SOAK_INSIDE:-}" ]; then
  bash "$here/scripts/install-deps.sh" >/dev/null
  bash "$here/scripts/install-deps.sh" --only chromium curl ffmpeg iproute2 util-linux nginx libnginx-mod-http-lua \
    lua-nginx-dns ca-certificates hostname >/dev/null
  bash "$here/player-host/modules.sh"
  # The bridge serves the player folder laid out now, with the page as it is in the tree.
  bash "$here/scripts/player-files.sh" >/dev/null
  if [[ " $roads " == *" bridge "* ]]; then
    (cd "$here" && cmake --preset win64 >/dev/null && cmake --build --preset win64 --target player_bridge process_usage >/dev/null)
    # Wine's server makes its programs' sockets: one left outside for the bridge's prefix would make
    # the bridge's there, out of the namespace's reach.
    WINEPREFIX="$here/build/win64/bridge-wineprefix" wineserver -k >/dev/null 2>&1 || true
  fi
  exec env VELMO_SOAK_INSIDE=1 VELMO_SOAK_ROADS="$roads" unshare --net --mount bash "$0" --minutes "$minutes"
fi
roads=${VELMO_SOAK_ROADS:-$roads}
ip link set lo up
# A runtime of this call's own: a host of another call (or of the tests) keeps its own.
runtime=$(mktemp -d /tmp/velmo-soak-host.XXXXXX)
chmod 755 "$runtime"  # nginx's workers run as another user
export VELMO_HOST_SETTINGS=/dev/null VELMO_HOST_RUNTIME="$runtime" VELMO_HOST_LISTEN=127.0.0.1:80 \
  VELMO_HOST_SAMPLE=off VELMO_RELAY_ALLOW=127.0.0.1:8495
bridge=""
finish() {
  if [ -n "$bridge" ]; then kill "$bridge" 2>/dev/null; wait "$bridge" 2>/dev/null; fi
  bash "$here/player-host/stop.sh"
  rm -rf "$runtime"
}
trap finish EXIT
if [[ " $roads " == *" host "* ]]; then bash "$here/player-host/start.sh" >/dev/null; fi
if [[ " $roads " == *" bridge "* ]]; then
  VELMO_BRIDGE_NO_BUILD=1 bash "$here/scripts/player-bridge.sh" 8485 "$here/build/player" >/dev/null 2>&1 &
  bridge=$!
  for _ in $(seq 600); do curl -sf -o /dev/null http://127.0.0.1:8485/ckplayer/jym3u8.swf && break; sleep 0.5; done
  curl -sf -o /dev/null http://127.0.0.1:8485/ckplayer/jym3u8.swf || { echo "soak: the bridge did not start" >&2; exit 1; }
fi
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); each road ${minutes} min"
status=0
cd "$here/player-host"
for road in $roads; do node bench/soak.js "$road" "$minutes" || status=1; done
exit $status

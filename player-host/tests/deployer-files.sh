#!/usr/bin/env bash
# A deployer's streams under live/ survive a restart of the host and are served; the sample
# stream's own folder is the only one cleaned. Run by test.sh while the host is up.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
runtime=${VELMO_HOST_RUNTIME:-/tmp/velmo-player-host}
listen=${VELMO_HOST_LISTEN:-127.0.0.1:80}
live="$runtime/live"
mkdir -p "$live/deployer-channel"
printf '#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg0.ts\n' >"$live/deployer.m3u8"
printf 'segment bytes' >"$live/deployer-channel/seg0.ts"
touch "$live/sample/left-from-an-earlier-run.ts"
bash "$here/start.sh" >/dev/null
failed=0
check() {  # path expected-status expected-body-or-empty
  local body status
  status=$(curl -s -o /dev/null -w '%{http_code}' "http://$listen$1")
  body=$(curl -s "http://$listen$1")
  if [ "$status" = "$2" ] && { [ -z "$3" ] || [ "$body" = "$3" ]; }; then
    echo "ok: $1 -> $status"
  else
    echo "FAILED: $1 -> $status (expected $2) ${body:0:80}" >&2
    failed=1
  fi
}
check /live/deployer.m3u8 200 "$(cat "$live/deployer.m3u8")"
check /live/deployer-channel/seg0.ts 200 "segment bytes"
check /live/sample/index.m3u8 200 ""
check /live/sample/left-from-an-earlier-run.ts 404 ""
rm -rf "$live/deployer.m3u8" "$live/deployer-channel"
exit $failed

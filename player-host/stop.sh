#!/usr/bin/env bash
# Stops the player host started by start.sh (nginx and the sample stream), found by the same
# settings start.sh read; quiet when it is not running. Only processes this host started are
# stopped: a pid file whose process is gone, or is another one now, is removed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/settings.sh"
velmo_host_settings || exit 1
if velmo_host_owns "$runtime/ffmpeg.pid" "$runtime/live/sample/index.m3u8"; then
  kill "$(cat "$runtime/ffmpeg.pid")" 2>/dev/null
fi
rm -f "$runtime/ffmpeg.pid"
if velmo_host_owns "$runtime/nginx.pid" "$runtime/nginx.conf"; then
  pid=$(cat "$runtime/nginx.pid")
  nginx -q -p "$runtime" -c "$runtime/nginx.conf" -s stop 2>/dev/null || kill "$pid" 2>/dev/null
  # Until nginx has exited, not only removed its pid file (which it does a moment before): a start
  # right after must find its port free.
  for _ in $(seq 1 100); do
    grep -qs '^State:[[:space:]]*[^Z]' "/proc/$pid/status" || break
    sleep 0.1
  done
fi
rm -f "$runtime/nginx.pid"
exit 0

#!/usr/bin/env bash
# Lays out the player folder that the release archives carry beside velmo.exe (default
# build/player): the player page and the HLS plug-in byte for byte as the player host serves them,
# and a short sample clip (test picture and tone, three 2-s segments) under live/sample/.
# Usage: scripts/player-files.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/player}
extra=(ffmpeg)
command -v node >/dev/null || extra+=(nodejs)
command -v npm >/dev/null || extra+=(npm)
bash scripts/install-deps.sh --only "${extra[@]}"
bash player-host/modules.sh >/dev/null
(cd player-host && npm run --silent build) >/dev/null
rm -rf "$out.new"
mkdir -p "$out.new/live/sample"
cp player-host/www/player.html player-host/www/hls-plugin.js player-host/www/live-plugin.js player-host/www/dash-plugin.js "$out.new/"
ffmpeg -nostdin -loglevel error \
  -f lavfi -i "testsrc2=size=640x360:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 6 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0 -c:a aac -b:a 96k \
  -f hls -hls_time 2 -hls_list_size 0 -hls_playlist_type vod \
  -hls_segment_filename "$out.new/live/sample/index%d.ts" "$out.new/live/sample/index.m3u8"
rm -rf "$out"
mv "$out.new" "$out"

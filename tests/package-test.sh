#!/usr/bin/env bash
# Packs the release archive of this build, unpacks it into a folder whose path holds a space and
# Chinese characters (as C:\Users\张三\下载\Velmo 直播 may) and starts the program from there.
# Usage: package-test.sh BUILD_DIR PACKAGE_TESTS_EXE
set -euo pipefail
build=$1 exe=$2
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Into a folder of our own, so that the archives of the project's dist/ stay as they are.
cpack --config "$build/CPackConfig.cmake" -B "$work/dist" >/dev/null
archive=$(ls "$work"/dist/Velmo-*.zip)
name=$(basename "$archive" .zip)
version=${name#Velmo-}; version=${version%-win*}
target="$work/张三/下载/Velmo 直播"
mkdir -p "$target"
(cd "$target" && cmake -E tar xf "$archive")
unpacked="$target/$name"
for file in "$here"/samples/*.dll; do
  cmp "$file" "$unpacked/$(basename "$file")" || { echo "package-test: $(basename "$file") differs in the archive" >&2; exit 1; }
done
for file in velmo.exe README.txt; do
  [ -f "$unpacked/$file" ] || { echo "package-test: $file is missing from $name.zip" >&2; exit 1; }
done
# The player folder: page and plug-in byte for byte as the player host serves them, and the sample
# clip with every segment its playlist names.
for file in player.html hls-plugin.js live-plugin.js dash-plugin.js; do
  cmp "$here/player-host/www/$file" "$unpacked/player/$file" ||
    { echo "package-test: player/$file differs from the player host's" >&2; exit 1; }
done
playlist="$unpacked/player/live/sample/index.m3u8"
grep -q '^#EXT-X-ENDLIST' "$playlist" || { echo "package-test: the sample clip's playlist is missing or open" >&2; exit 1; }
grep -v '^#' "$playlist" | tr -d '\r' | while read -r segment; do
  [ -s "$unpacked/player/live/sample/$segment" ] || { echo "package-test: sample segment $segment is missing" >&2; exit 1; }
done
VELMO_UNPACKED_DIR=$("$here/cmake/wine-run.sh" winepath -w "$unpacked" 2>/dev/null | tr -d '\r') \
VELMO_ARCHIVE_VERSION=$version "$here/cmake/wine-run.sh" "$exe"

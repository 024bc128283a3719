#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test under Wine (code page 936).
# Both builds run where this machine can run 32-bit programs; elsewhere (or with
# VELMO_WINE64_ONLY=1) both are built and the whole suite runs on the x64 build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
source scripts/wine-kind.sh
# The program's tests record requests on 127.0.0.1:80, where the player host listens: stop it.
bash player-host/stop.sh
# The release archives' player folder: the package test unpacks it, the browser tests play it.
bash scripts/player-files.sh
status=0
ran=()
echo "== documents: links"
node tests/docs/check-links.js || status=1
for preset in ${VELMO_PRESETS:-win32 win64}; do
  echo "== $preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$(nproc)" >/dev/null
  if [ "$preset" = win32 ] && [ -z "$VELMO_WINE32_RUNS" ]; then
    wine_kind_report
    continue
  fi
  echo "== $preset: tests"
  (
    source scripts/wine-session.sh "build/$preset/wineprefix"
    trap wine_session_end EXIT
    VELMO_OWN_DISPLAY=1
    result=0
    ctest --preset "$preset" -j1 "${@}" || result=1
    # The address the program composes for the sample channel, for the browser tests below.
    "$VELMO_WINE" "build/$preset/bin/player_address.exe" 127.0.0.1/live/sample/index.m3u8 | tr -d '\r' >"build/$preset/player-address.txt"
    [ -s "build/$preset/player-address.txt" ] || { echo "player_address.exe printed nothing" >&2; result=1; }
    exit $result
  ) || status=1
  ran+=("$preset")
done
if [ ${#ran[@]} -eq 0 ]; then
  echo "no build could run on this machine" >&2
  exit 1
fi
if [ -z "${VELMO_SKIP_PLAYER_HOST:-}" ]; then
  echo "== player host: browser tests (address composed by the ${ran[0]} build)"
  VELMO_PLAYER_ADDRESS_FILE="$PWD/build/${ran[0]}/player-address.txt" VELMO_PLAYER_FOLDER="$PWD/build/player" \
    bash player-host/test.sh || status=1
fi
wine_kind_report
exit $status

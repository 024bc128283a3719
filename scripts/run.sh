#!/usr/bin/env bash
# Installs what is missing, builds velmo.exe (x86 where this machine runs 32-bit programs, else
# x64), lays out a run directory with the sample catalogue, starts the player host and the
# program under Wine with code page 936. With a display it opens there and this command ends with
# the program; without one it runs on a virtual display, saves a screenshot of the window, picks
# the first category and saves one with its channels listed, plays the sample channel through the
# program's own relay (the bridge) in the browser the tests use and saves a frame of the picture,
# prints the paths and ends. Whatever keeps the window from coming up is said, and the command fails.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "run: $*" >&2; exit 1; }
bash scripts/install-deps.sh
source scripts/wine-kind.sh
preset=$VELMO_RUN_PRESET
wine_kind_report
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"$(nproc)" --target velmo pick_category >/dev/null
run=build/run
rm -rf "$run" && mkdir -p "$run"
cp "build/$preset/bin/velmo.exe" "$run/"
cp samples/*.dll "$run/"
bash player-host/start.sh || fail "the player host did not start (see above); channels could not play"

headless=""
[ -z "${DISPLAY:-}" ] && headless=1
if [ -z "$headless" ] && ! xdpyinfo >/dev/null 2>&1; then fail "the display $DISPLAY cannot be used"; fi
source scripts/wine-session.sh "build/$preset/wineprefix"
trap wine_session_end EXIT
[ -n "$headless" ] && { xdpyinfo >/dev/null 2>&1 || fail "the virtual display $DISPLAY did not start"; }
command -v "$VELMO_WINE" >/dev/null || fail "Wine ($VELMO_WINE) is not installed"

# The program's main window, as the display sees it (Wine names its X windows after the exe).
window_shown() { xwininfo -root -tree 2>/dev/null | grep -F '("velmo.exe" ' | grep -q 'Velmo'; }

(cd "$run" && exec "$VELMO_WINE" velmo.exe) &
program=$!
for _ in $(seq 1 "$(( ${VELMO_WINDOW_WAIT:-60} * 5 ))"); do
  window_shown && break
  if ! kill -0 "$program" 2>/dev/null; then
    code=0; wait "$program" || code=$?
    fail "velmo.exe ended with exit code $code before its window came up"
  fi
  sleep 0.2
done
window_shown || fail "velmo.exe showed no window within ${VELMO_WINDOW_WAIT:-60} s"
echo "velmo.exe is running ($preset build, run directory $PWD/$run)"

if [ -z "$headless" ]; then
  code=0; wait "$program" || code=$?
  echo "velmo.exe ended with exit code $code"
  exit "$code"
fi
sleep "${VELMO_SHOT_DELAY:-2}"  # let the window paint its categories
kill -0 "$program" 2>/dev/null || fail "velmo.exe ended right after its window came up"
shot="$PWD/build/velmo-screenshot.png"
import -window root "$shot" || fail "the screenshot could not be taken"
echo "screenshot: $shot"

# The main job, as a user would do it: pick the first category, see its channels...
rows=$("$VELMO_WINE" "build/$preset/bin/pick_category.exe" 0 | tr -d '\r') || fail "the first category listed no channels"
sleep 1
shot="$PWD/build/velmo-channels.png"
import -window root "$shot" || fail "the screenshot could not be taken"
echo "channels listed ($rows rows): $shot"
# ...and play its sample channel, through the program's own page server and relay.
bash scripts/install-deps.sh --only chromium curl >/dev/null
bash scripts/player-files.sh >/dev/null
bash player-host/modules.sh
bash scripts/player-bridge.sh 8485 build/player >/dev/null 2>&1 &
bridge=$!
trap 'kill $bridge 2>/dev/null; wine_session_end' EXIT
for _ in $(seq 600); do curl -sf -o /dev/null http://127.0.0.1:8485/ckplayer/jym3u8.swf && break; sleep 0.5; done
frame="$PWD/build/velmo-playing.png"
node scripts/play-sample.js http://127.0.0.1:8485 "$frame" || fail "the sample channel did not play (see above)"
echo "sample channel playing: $frame"

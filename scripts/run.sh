#!/usr/bin/env bash
# Installs what is missing, builds velmo.exe (x86 where this machine runs 32-bit programs, else
# x64), lays out a run directory with the sample catalogue, starts the player host and the
# program under Wine with code page 936. With a display it opens there and this command ends with
# the program; without one it runs on a virtual display, saves a screenshot of the window, prints
# its path and ends. Whatever keeps the window from coming up is said, and the command fails.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "run: $*" >&2; exit 1; }
bash scripts/install-deps.sh
source scripts/wine-kind.sh
preset=$VELMO_RUN_PRESET
wine_kind_report
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"$(nproc)" --target velmo >/dev/null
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

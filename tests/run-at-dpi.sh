#!/usr/bin/env bash
# Runs tests of a test program in a copy of the test prefix whose display has another DPI (the
# ordinary prefix stays at 96). The copy is made once per build tree and has a wineserver of its
# own, stopped at the end.
# Usage: run-at-dpi.sh DPI TEST_EXE GTEST_FILTER
set -euo pipefail
dpi=$1 exe=$2 filter=$3
source "$(dirname "$0")/prefix-copy.sh" "dpi$dpi"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
"$wine_run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 </dev/null
# The DPI takes effect for programs started by a new wineserver.
wineserver -k >/dev/null 2>&1 || true
wineserver -w 2>/dev/null || true
"$wine_run" "$exe" --gtest_filter="$filter" "${@:4}"

#!/usr/bin/env bash
# Runs the benchmarks under Wine (code page 936) and prints their figures. Arguments: channel counts.
# The x86 build where this machine runs 32-bit programs, else the x64 build (VELMO_WINE64_ONLY=1
# forces that; VELMO_BENCH_PRESET=win64 picks the x64 build anywhere).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
source scripts/wine-kind.sh
preset=${VELMO_BENCH_PRESET:-$VELMO_RUN_PRESET}
wine_kind_report
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"$(nproc)" --target velmo_bench guide_bench >/dev/null
VELMO_OWN_DISPLAY=1 source scripts/wine-session.sh "build/$preset/wineprefix"
trap wine_session_end EXIT
echo "benchmarks of the $preset build"
if [ -n "${VELMO_BENCH_GUIDE:-}" ]; then
  # The programme guide's reader against Python's iterparse on the same generated guide.
  mkdir -p build/guide-bench
  where=$("$VELMO_WINE" winepath -w "$PWD/build/guide-bench" 2>/dev/null | tr -d '\r')
  "$VELMO_WINE" "build/$preset/bin/guide_bench.exe" "$where"
  for mode in plain gzip all; do "$VELMO_WINE" "build/$preset/bin/guide_bench.exe" "$where" "$mode"; done
  python3 bench/guide_reference.py build/guide-bench/guide.xml
  python3 bench/guide_reference.py build/guide-bench/guide.xml.gz
  exit 0
fi
"$VELMO_WINE" "build/$preset/bin/velmo_bench.exe" "$@"

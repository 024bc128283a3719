#!/usr/bin/env bash
# Builds both targets and writes the release archives dist/Velmo-<version>-win32.zip and
# dist/Velmo-<version>-win64.zip: velmo.exe, the sample catalogue, the player folder (page, plug-in,
# sample clip) and the user guide in one folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/player-files.sh
for preset in win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$(nproc)" --target velmo >/dev/null
  (cd "build/$preset" && cpack --config CPackConfig.cmake >/dev/null)
done
ls -l dist/Velmo-*.zip

#!/usr/bin/env bash
# Installs the player host's npm modules as package-lock.json pins them, when they are missing or
# older than it (a checkout that changed the pins); quick when they are there.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

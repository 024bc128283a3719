# Sourced by the scripts that run tests in a copy of the test prefix (another DPI, a network with
# only loopback): makes "$WINEPREFIX-SUFFIX" once per build tree, uses it, and names the runner.
# Usage: source prefix-copy.sh SUFFIX
base=${WINEPREFIX:?run the tests through scripts/test.sh}
prefix="$base-$1"
if [ ! -f "$prefix/system.reg" ]; then
  rm -rf "$prefix"
  cp -a "$base" "$prefix"
fi
export WINEPREFIX=$prefix
wine_run="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/wine-run.sh"

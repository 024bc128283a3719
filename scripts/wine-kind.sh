# Sourced: finds out once which Wine loader runs programs on this machine and which builds can run.
# Debian's `wine` script always takes the 32-bit loader when `wine32:i386` is installed, even on a
# machine that cannot execute 32-bit programs at all; there the 64-bit loader is called directly.
# VELMO_WINE64_ONLY=1 takes the 64-bit-only road on any machine (to try it where both run).
# Sets and exports:
#   VELMO_WINE          the loader to run Windows programs with (a command)
#   VELMO_WINE32_RUNS   1 when 32-bit programs run here, empty otherwise
#   VELMO_WINE32_WHY    why they do not, in one line
#   VELMO_RUN_PRESET    the build that the run and benchmark commands use (win32 where it runs)
if [ -z "${VELMO_WINE:-}" ]; then
  wine32_loader=/usr/lib/wine/wine
  wine64_loader=/usr/lib/wine/wine64
  VELMO_WINE32_RUNS="" VELMO_WINE32_WHY=""
  if [ -n "${VELMO_WINE64_ONLY:-}" ]; then
    VELMO_WINE32_WHY="VELMO_WINE64_ONLY is set"
  elif [ ! -x "$wine32_loader" ]; then
    VELMO_WINE32_WHY="Wine's 32-bit loader ($wine32_loader, package wine32:i386) is not installed"
  elif wine32_answer=$("$wine32_loader" --version 2>&1); then
    VELMO_WINE32_RUNS=1
  else
    wine32_status=$?
    VELMO_WINE32_WHY="Wine's 32-bit loader fails here (exit code $wine32_status: $(printf '%s' "$wine32_answer" | head -n1))"
  fi
  if [ -n "$VELMO_WINE32_RUNS" ]; then
    VELMO_WINE=wine VELMO_RUN_PRESET=win32
  else
    # The 64-bit loader, called directly; programs it starts are started by it too.
    VELMO_WINE=$wine64_loader VELMO_RUN_PRESET=win64
    export WINELOADER=$wine64_loader
  fi
  export VELMO_WINE VELMO_WINE32_RUNS VELMO_WINE32_WHY VELMO_RUN_PRESET
  unset wine32_loader wine64_loader wine32_answer wine32_status
fi

# Says in one line what this machine cannot run (nothing when it runs both builds).
wine_kind_report() {
  if [ -z "$VELMO_WINE32_RUNS" ]; then
    echo "NOTE: the 32-bit build (win32) was built but could not be run on this machine: $VELMO_WINE32_WHY; the x64 build (win64) runs through $VELMO_WINE."
  fi
}

# Sourced: a virtual display (when none is given), a Wine prefix and one persistent wineserver.
# Usage: source scripts/wine-session.sh PREFIX_DIR ; ... ; wine_session_end
# Programs are then run with "$VELMO_WINE" (see scripts/wine-kind.sh).
source "$(dirname "${BASH_SOURCE[0]}")/wine-kind.sh"
export LC_ALL=zh_CN.UTF-8 LANG=zh_CN.UTF-8 WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX="$(realpath -m "$1")" WINEARCH=win64
wine_session_xvfb_pid=""
if [ -z "${DISPLAY:-}" ] || [ -n "${VELMO_OWN_DISPLAY:-}" ]; then
  for n in $(seq 91 140); do [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || break; done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  wine_session_xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # No Mono or Gecko download prompts: neither can be fetched here and neither is needed. The
  # prefix is made by the loader that will use it (a 64-bit-only machine warns that the 32-bit
  # rundll32 is missing; that is harmless).
  WINEDLLOVERRIDES="mscoree,mshtml=" "$VELMO_WINE" wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
wineserver -p >/dev/null 2>&1 || true
# After a navigation that fails Wine opens the address in the machine's own web browser, found by
# the names in this key: name none that exists, so that no test leaves a browser behind.
"$VELMO_WINE" reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d velmo-no-browser /f >/dev/null 2>&1 </dev/null || true
# The user's Internet settings say "no proxy": Wine's default is auto-detection (WPAD), whose name
# lookups would leave this machine and take the relay's first request to each host up to its
# bound of 5 s. The proxy tests write settings of their own.
"$VELMO_WINE" reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' \
  /v DefaultConnectionSettings /t REG_BINARY /d 460000000100000001000000000000000000000000000000 /f \
  >/dev/null 2>&1 </dev/null || true
# Start Wine's background services now, detached from any caller's output pipes (a test runner
# waiting for a pipe to close would otherwise wait for them).
"$VELMO_WINE" cmd /c exit >/dev/null 2>&1 </dev/null || true
wine_session_end() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$wine_session_xvfb_pid" ] && kill "$wine_session_xvfb_pid" 2>/dev/null || true
}

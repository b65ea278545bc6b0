#!/usr/bin/env bash
# Sourced by the scripts that run the Windows build: where Wine's loader is,
# and a prefix of our own so that a user's ~/.wine stays untouched.
WINE_LOADER="${WINE_LOADER:-/usr/lib/wine/wine64}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# The first start creates the prefix; do it once, up front, so that no test
# pays for it inside its own time limit.
wine_prepare() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$WINE_LOADER" cmd /c exit >/dev/null 2>&1 || true
    /usr/lib/wine/wineserver -w 2>/dev/null || true
  fi
}

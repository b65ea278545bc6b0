#!/usr/bin/env bash
# Sourced by the scripts that run the Windows build: where Wine's loader is,
# and a prefix of our own so that a user's ~/.wine stays untouched.
WINE_LOADER="${WINE_LOADER:-/usr/lib/wine/wine64}"
WINE_SERVER="${WINE_SERVER:-/usr/lib/wine/wineserver}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# The first start creates the prefix; do it once, up front, so that no test
# pays for it inside its own time limit. Then keep Wine's server up between
# starts for a while after the last one ends: starting it cold every time
# costs seconds per run.
wine_prepare() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$WINE_LOADER" cmd /c exit >/dev/null 2>&1 || true
    "$WINE_SERVER" -w 2>/dev/null || true
  fi
  "$WINE_SERVER" -p"${WINE_SERVER_LINGER:-120}" >/dev/null 2>&1 || true
}

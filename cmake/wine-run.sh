#!/usr/bin/env bash
# Runs a cross-built program under Wine: the toolchain's CMAKE_CROSSCOMPILING_EMULATOR, so
# that ctest runs the Windows build's tests with the same list as the Linux build's.
#   wine-run.sh PROGRAM ARGS...   runs it in WINEPREFIX, at most TB_WINE_SECONDS (300)
#   wine-run.sh --new-prefix      makes WINEPREFIX afresh (a 32-bit prefix)
#   wine-run.sh --stop            ends the prefix's Wine server
set -u
: "${WINEPREFIX:?set WINEPREFIX to the private Wine prefix of this build}"
export WINEPREFIX WINEARCH=win32 WINEDEBUG=-all
# No desktop integration, no downloads of optional runtimes, no window on a display.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
unset DISPLAY WAYLAND_DISPLAY
case "${1:-}" in
  --new-prefix)
    wineserver -k >/dev/null 2>&1
    rm -rf "$WINEPREFIX" && mkdir -p "$(dirname "$WINEPREFIX")" || exit 1
    timeout 600 wineboot -i >/dev/null 2>&1 ||
      { echo "could not make the Wine prefix $WINEPREFIX"; exit 1; }
    echo "$(wine --version) in $WINEPREFIX" ;;
  --stop) wineserver -k >/dev/null 2>&1; exit 0 ;;
  *)
    # A run that waits for something under Wine must not stop the whole test command.
    exec timeout "${TB_WINE_SECONDS:-300}" wine "$@" ;;
esac

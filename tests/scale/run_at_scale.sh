#!/bin/bash
# Runs one Windows test program at a display scale of its own: a fresh copy
# of the tests' Wine prefix template with HKCU\Control Panel\Desktop\LogPixels
# set, under a Wine server of its own that starts after the setting (Wine
# reads it as the server starts). Usage: DPI PROGRAM [ARGS]; run by ctest
# within scripts/test.sh's session (DISPLAY, WINEPREFIX and Wine's
# environment set).
set -u
dpi=$1
shift
if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
  echo "run_at_scale.sh: WINEPREFIX and DISPLAY must be set; run the tests through scripts/test.sh" >&2
  exit 2
fi
template=$(dirname "$WINEPREFIX")/template
[ -f "$template/.complete" ] || { echo "run_at_scale.sh: no prefix template at $template" >&2; exit 2; }
prefix=$(dirname "$WINEPREFIX")/scale-$dpi-prefix
server=/usr/lib/wine/wineserver
stop() {
  WINEPREFIX=$prefix "$server" -k 2>/dev/null
  WINEPREFIX=$prefix "$server" -w 2>/dev/null
}
[ -d "$prefix" ] && stop
rm -rf "$prefix"
cp -a "$template" "$prefix"
export WINEPREFIX=$prefix
trap 'stop; rm -rf "$prefix"' EXIT
out=$(mktemp)
/usr/lib/wine/wine64 reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >"$out" 2>&1 \
  || { cat "$out"; rm -f "$out"; exit 1; }
stop
"$server" -p
/usr/lib/wine/wine64 "$@" </dev/null >"$out" 2>&1
rc=$?
cat "$out"
rm -f "$out"
exit $rc

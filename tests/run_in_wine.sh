#!/bin/bash
# Runs one Windows test program under Wine for ctest: usage ARCH PROGRAM [ARGS].
# Wine's output goes to a file first: the wineserver would otherwise hold
# ctest's output pipe open and every test would wait for it.
arch=$1
shift
if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
  echo "run_in_wine.sh: WINEPREFIX and DISPLAY must be set; run the tests through scripts/test.sh" >&2
  exit 2
fi
case "$arch" in
  x64) loader=/usr/lib/wine/wine64 ;;
  x86) loader=/usr/lib/wine/wine ;;
  *) echo "run_in_wine.sh: unknown architecture $arch" >&2; exit 2 ;;
esac
out=$(mktemp)
"$loader" "$@" </dev/null >"$out" 2>&1
rc=$?
cat "$out"
rm -f "$out"
exit $rc

#!/bin/bash
# Measures what installing and uninstalling cost against the copy and delete
# they must make, against an NSIS installer doing the same copy and against
# the disk's own cp -r / rm -rf, and prints the programs' sizes and how the
# install grows with the package; then the one-file setup against an NSIS
# installer, 7-Zip's strongest archive and one plain xz -9e stream of the
# same files, on three payloads (bench/setup_bench.py), drawn as a chart
# (docs/setup-benchmark.png). Not part of the tests.
#
#   ./scripts/bench.sh [--scale S] [--runs N] [--no-curve] [--setup-only] [--setup-mb M] [--setup-sizes]
#                      [--levers]
#
#   --scale S    package size and file count multiplied by S (default 1:
#                about 250 MB in about 150 files); the growth curve
#                measures S, 2S and 4S
#   --runs N     counted runs of each command, after one warm-up (default 5)
#   --no-curve   skip the growth curve
#   --setup-only only the one-file setup against NSIS
#   --setup-mb M that comparison's made-up payload in MB (default 180): real
#                64-bit DLLs with generated data files; beside it the
#                stripped real programs (65 MB) and a browser-shaped payload
#                (70 MB); the installers and the archives are made once per
#                payload (minutes) and kept
#   --setup-sizes only the one-file setup's sizes against NSIS, 7-Zip and
#                xz: nothing is run
#   --levers     also what each of the packer's levers buys (xz on the
#                setup's archives, minutes)
#
# Everything it makes stays under the build tree ($QV_BUILD/bench): the
# packages (reused while their layout is unchanged), the helpers, a Wine
# prefix for the run (removed at the end) and the figures as JSON in
# $QV_BUILD/bench/results/; only the chart is written into docs/, where
# docs/benchmark.md shows it.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

scale=1
runs=5
curve=()
setupOnly=0
setupMb=180
setupSizes=()
levers=()
while [ $# -gt 0 ]; do
  case "$1" in
    --scale) scale=${2:?--scale needs a value}; shift 2 ;;
    --scale=*) scale=${1#--scale=}; shift ;;
    --runs) runs=${2:?--runs needs a value}; shift 2 ;;
    --runs=*) runs=${1#--runs=}; shift ;;
    --no-curve) curve=(--no-curve); shift ;;
    --setup-only) setupOnly=1; shift ;;
    --setup-mb) setupMb=${2:?--setup-mb needs a value}; shift 2 ;;
    --setup-sizes) setupOnly=1; setupSizes=(--sizes-only); shift ;;
    --levers) levers=(--levers); shift ;;
    -h|--help) sed -n '2,27p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "bench.sh: --runs must be a positive whole number" >&2; exit 2; }
[[ $scale =~ ^[0-9]*\.?[0-9]+$ ]] || { echo "bench.sh: --scale must be a positive number" >&2; exit 2; }
[[ $setupMb =~ ^[1-9][0-9]*$ ]] || { echo "bench.sh: --setup-mb must be a positive whole number" >&2; exit 2; }

# What the benchmark needs beyond the project's own packages: makensis and
# its stubs for the comparison installer, 7zz for the comparison archive,
# ICU's data and the locale catalogs for the browser-shaped payload,
# matplotlib for the chart. (The platform's python3 comes with
# python3-pefile.)
QV_PACKAGES+=(nsis 7zip libicu72 binutils python3-matplotlib)
qv_install_deps
qv_log "building"
qv_build >"$QV_BUILD/bench-build.log" 2>&1 || { cat "$QV_BUILD/bench-build.log" >&2; exit 1; }

bench=$QV_BUILD/bench
tools=$bench/bin
mkdir -p "$tools" "$bench/packages" "$bench/results"

# The helpers: a timer (console, x64), the bare file operations in the
# two shapes of our programs (x64 GUI like the installer, x86 console like
# the uninstaller) and the shortcut step's calls timed one by one.
qv_log "building the benchmark's helpers"
helper=$QV_ROOT/bench/helpers/qvbench.c
cflags=(-std=c11 -Wall -Wextra -Os -s -municode)
x86_64-w64-mingw32-gcc-win32 "${cflags[@]}" -o "$tools/qvtime.exe" "$helper" -lshell32
x86_64-w64-mingw32-gcc-win32 "${cflags[@]}" -mwindows -o "$tools/qvop64.exe" "$helper" -lshell32
i686-w64-mingw32-gcc-win32 "${cflags[@]}" -o "$tools/qvop32.exe" "$helper" -lshell32
x86_64-w64-mingw32-gcc-win32 "${cflags[@]}" -o "$tools/qvlinks.exe" "$QV_ROOT/bench/helpers/qvlinks.c" \
  -lole32 -luuid
makensis -V2 -DOUTFILE="$tools/nsis-setup.exe" "$QV_ROOT/bench/nsis/quillvane_nsis.nsi" >/dev/null

qv_start_session "$bench/prefix"
set +e
status=0
[ $setupOnly = 1 ] || /usr/bin/python3 "$QV_ROOT/bench/run_bench.py" \
  --scale "$scale" --runs "$runs" "${curve[@]}" \
  --wine64 "$QV_WINE64" \
  --tools "$tools" \
  --installer "$QV_BUILD/bin/quillvane_installer.exe" \
  --uninstaller "$QV_BUILD/bin/uninstall.exe" \
  --browser "$QV_BUILD/bin/standin/chrome.exe" \
  --driver "$QV_BUILD/bin/tools/qvdrive.exe" \
  --font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf \
  --nsis-installer "$tools/nsis-setup.exe" \
  --packages "$bench/packages" \
  --results "$bench/results" || status=$?
/usr/bin/python3 "$QV_ROOT/bench/setup_bench.py" \
  --wine64 "$QV_WINE64" \
  --stub "$QV_BUILD/bin/quillvane_setup.exe" \
  --make-setup "$QV_ROOT/scripts/make_setup.py" \
  --nsis-script "$QV_ROOT/bench/nsis/quillvane_nsis_solid.nsi" \
  --browser "$QV_BUILD/bin/standin/chrome.exe" \
  --uninstaller "$QV_BUILD/bin/uninstall.exe" \
  --font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf \
  --decoder "$QV_BUILD/bin/tools/qvdecode.exe" \
  --chart "$QV_ROOT/docs/setup-benchmark.png" \
  --payload-mb "$setupMb" --runs "$runs" "${setupSizes[@]}" "${levers[@]}" \
  --work "$bench/setup" \
  --results "$bench/results" || status=$?
set -e
qv_end_session "$bench/prefix"
exit $status

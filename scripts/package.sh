#!/bin/bash
# Lays out a ready-to-ship package from a browser folder and a font:
#
#   OUT/quillvane_installer.exe
#   OUT/Quillvane/            the browser's files, with the built uninstall.exe
#   OUT/NotoEmoji.ttf         the font, under the name the installer looks for
#   OUT/SHA256SUMS            checksums of the files above (sha256sum -c)
#   OUT/Quillvane-VERSION.zip all of the above, paths relative to OUT
#
# Usage: package.sh [--browser DIR --font FILE] [--out DIR]
# Without --browser and --font it packages the sample stand-in browser with a
# DejaVu font; OUT defaults to $QV_BUILD/package. The inputs are only read.
# A refusal (exit 1) or a bad command line (exit 2) writes nothing.
# It builds first; QV_NO_BUILD=1 takes the programs already in $QV_BUILD/bin.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

qv_usage() {
  echo "usage: $0 [--browser DIR --font FILE] [--out DIR]" >&2
  exit 2
}

qv_refuse() {
  echo "package.sh: $*; nothing written" >&2
  exit 1
}

browser=""
font=""
out=$QV_BUILD/package
while [ $# -gt 0 ]; do
  case $1 in
    --browser | --font | --out)
      [ $# -ge 2 ] && [ -n "$2" ] || { echo "package.sh: $1 needs a value" >&2; qv_usage; }
      case $1 in
        --browser) browser=$2 ;;
        --font) font=$2 ;;
        --out) out=$2 ;;
      esac
      shift 2
      ;;
    -h | --help) qv_usage ;;
    *) echo "package.sh: unknown argument '$1'" >&2; qv_usage ;;
  esac
done
# A real browser with the sample font (or the reverse) is a mistake, not a
# default worth guessing.
if [ -n "$browser" ] && [ -z "$font" ]; then
  echo "package.sh: --browser needs --font too" >&2
  qv_usage
fi
if [ -z "$browser" ] && [ -n "$font" ]; then
  echo "package.sh: --font needs --browser too" >&2
  qv_usage
fi

# Everything the user named is checked before anything is built or written.
if [ -n "$browser" ]; then
  [ -d "$browser" ] || qv_refuse "the browser folder '$browser' does not exist"
  [ -f "$browser/chrome.exe" ] || qv_refuse "the browser folder '$browser' holds no chrome.exe"
  if [ -e "$browser/uninstall.exe" ] && [ ! -f "$browser/uninstall.exe" ]; then
    qv_refuse "'$browser/uninstall.exe' is not a file, so the built one cannot replace it"
  fi
  [ -f "$font" ] || qv_refuse "the font '$font' is not a file"
fi
if [ -e "$out" ] && [ ! -d "$out" ]; then
  qv_refuse "the output '$out' exists and is not a folder"
fi
if [ -d "$out" ] && [ -n "$(ls -A "$out")" ]; then
  qv_refuse "the output folder '$out' is not empty"
fi
outFull=$(realpath -m "$out")
if [ -n "$browser" ]; then
  browserFull=$(realpath "$browser")
  case $outFull/ in
    "$browserFull"/*) qv_refuse "the output folder '$out' lies inside the browser folder" ;;
  esac
fi

if [ "${QV_NO_BUILD:-}" != 1 ]; then
  qv_install_deps
  qv_build >/dev/null
fi
installer=$QV_BUILD/bin/quillvane_installer.exe
uninstaller=$QV_BUILD/bin/uninstall.exe
[ -f "$installer" ] && [ -f "$uninstaller" ] || qv_refuse "the programs are not built in $QV_BUILD/bin"
version=$(sed -n 's/^QV_VERSION:STRING=//p' "$QV_BUILD/CMakeCache.txt")
[ -n "$version" ] || qv_refuse "no QV_VERSION in $QV_BUILD/CMakeCache.txt"

scratch=$(mktemp -d)
madeOut=0
[ -d "$out" ] || madeOut=1
# On any failure from here on, leave the output as it was: absent, or empty.
qv_cleanup() {
  local status=$?
  rm -rf "$scratch"
  if [ $status -ne 0 ]; then
    if [ $madeOut = 1 ]; then
      rm -rf "$outFull"
    elif [ -d "$outFull" ]; then
      find "$outFull" -mindepth 1 -delete
    fi
  fi
}
trap qv_cleanup EXIT

if [ -z "$browser" ]; then
  browser=$scratch/sample-browser
  mkdir -p "$browser/locales"
  cp "$QV_BUILD/bin/standin/chrome.exe" "$browser/"
  echo "sample resources" >"$browser/resources.pak"
  echo "sample locale" >"$browser/locales/en-US.pak"
  font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
  [ -f "$font" ] || qv_refuse "the sample font $font is missing (package fonts-dejavu-core)"
fi

mkdir -p "$outFull/Quillvane"
# Links are followed: the package must hold the files themselves.
cp -RL --preserve=timestamps "$browser/." "$outFull/Quillvane/"
# The browser's own uninstall.exe, if any, gives way to the one built here.
cp -f "$uninstaller" "$outFull/Quillvane/uninstall.exe"
cp "$installer" "$outFull/quillvane_installer.exe"
cp "$font" "$outFull/NotoEmoji.ttf"

cd "$outFull"
find . -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 sha256sum -- >"$scratch/SHA256SUMS"
mv "$scratch/SHA256SUMS" SHA256SUMS
zipName=Quillvane-$version.zip
# python3's zipfile rather than zip(1): python3 is always here (pefile needs
# it). Folders get entries of their own so empty ones survive.
/usr/bin/python3 - "$scratch/$zipName" <<'PY'
import os, sys, zipfile
# Files dated before 1980, which zip cannot hold, are stored as of 1980.
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, strict_timestamps=False) as archive:
    for folder, folders, files in os.walk("."):
        folders.sort()
        for name in folders + sorted(files):
            path = os.path.relpath(os.path.join(folder, name))
            archive.write(path, path.replace(os.sep, "/"))
PY
mv "$scratch/$zipName" "$zipName"

echo "Package: $outFull"
echo "  $(grep -c '' SHA256SUMS) files, listed with their SHA-256 in SHA256SUMS"
echo "  zip: $outFull/$zipName"

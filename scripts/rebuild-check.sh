#!/bin/bash
# Builds one commit twice, in two fresh clones whose folders have different
# names (one with spaces and brackets in its path), one after the other, and
# compares what a release ships: quillvane_installer.exe, the setup program,
# uninstall.exe, the stand-in chrome.exe, and the whole package.sh output
# folder (zip, one-file setup and SHA256SUMS included). Prints the SHA-256 of each and exits 0 when both
# builds agree byte for byte, 1 when anything differs.
#
# Usage: scripts/rebuild-check.sh [COMMIT] [--keep]
# COMMIT defaults to HEAD; uncommitted changes are not part of it. The clones
# go to a new folder under ${TMPDIR:-/tmp}, removed at the end unless --keep.
# Each build is a full one from nothing: 14 minutes for both, measured on a
# shared 2-core machine.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

commit=HEAD
keep=0
for argument in "$@"; do
  case $argument in
    --keep) keep=1 ;;
    -h | --help) echo "usage: $0 [COMMIT] [--keep]" >&2; exit 2 ;;
    *) commit=$argument ;;
  esac
done
commit=$(git -C "$QV_ROOT" rev-parse --verify "$commit^{commit}")
if [ -n "$(git -C "$QV_ROOT" status --porcelain)" ]; then
  qv_log "note: the working tree has uncommitted changes; they are not checked"
fi

qv_install_deps
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-rebuild.XXXXXX")
qv_rebuild_cleanup() {
  if [ $keep = 1 ]; then
    qv_log "kept: $work"
  else
    rm -rf "$work"
  fi
}
trap qv_rebuild_cleanup EXIT

folders=("$work/first/qv" "$work/second build (copy)/qv")
for folder in "${folders[@]}"; do
  qv_log "building $commit in $folder"
  git clone --quiet --no-checkout "$QV_ROOT" "$folder"
  git -C "$folder" -c advice.detachedHead=false checkout --quiet "$commit"
  # A clone's own scripts, build tree and package: nothing shared but the
  # system's packages. The time stamps come from the commit.
  env -u SOURCE_DATE_EPOCH QV_BUILD="$folder/build" \
    "$folder/scripts/package.sh" --out "$folder/build/package" >/dev/null
done

shipped=(bin/quillvane_installer.exe bin/quillvane_setup.exe bin/uninstall.exe bin/standin/chrome.exe)
differences=0
for file in "${shipped[@]}"; do
  first=$(sha256sum <"${folders[0]}/build/$file" | cut -d' ' -f1)
  second=$(sha256sum <"${folders[1]}/build/$file" | cut -d' ' -f1)
  if [ "$first" = "$second" ]; then
    echo "same      $first  $(basename "$file")"
  else
    echo "DIFFERENT $first $second  $(basename "$file")"
    differences=$((differences + 1))
  fi
done
# The package folder: every file's bytes, every name, every time and mode.
listing() {
  (cd "$1" && find . -printf '%P %y %m %T@\n' | LC_ALL=C sort && find . -type f -printf '%P\0' \
    | LC_ALL=C sort -z | xargs -0 sha256sum --)
}
if diff <(listing "${folders[0]}/build/package") <(listing "${folders[1]}/build/package"); then
  (cd "${folders[0]}/build/package" && sha256sum -- *.zip *-setup.exe SHA256SUMS) | sed 's/^/same      /'
else
  echo "DIFFERENT package folders (lines above: < first, > second)"
  differences=$((differences + 1))
fi

if [ $differences -ne 0 ]; then
  echo "rebuild check: $differences difference(s) between the two builds of $commit"
  exit 1
fi
echo "rebuild check: both builds of $commit are identical"

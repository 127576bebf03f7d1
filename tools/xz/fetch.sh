#!/bin/sh
# Unpacks the decoder's source, Debian's xz-utils source package at one
# pinned version with Debian's patches applied, into DIR (usage: fetch.sh DIR).
# Each file is checked against the checksum recorded here, so every build
# compiles the same code; a version the archive no longer serves stops the
# build rather than bringing in another. Needs a deb-src entry for Debian's
# archive (scripts/lib.sh adds one) and dpkg-source (dpkg-dev).
set -eu
dir=$1
version=5.4.1-1+deb12u2
[ -f "$dir/.complete" ] && [ "$(cat "$dir/.complete")" = "$version" ] && exit 0

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
apt-get source --download-only -qq "xz-utils=$version" >/dev/null 2>&1 \
  || { echo "fetch.sh: apt-get source xz-utils=$version failed (is a deb-src entry for Debian's archive configured?)" >&2; exit 1; }
sha256sum -c --quiet - <<SUMS
bffc9917562b5787661379621bb1f7510bf7271b03d8ce4181cebc84b90d3c35  xz-utils_5.4.1-1+deb12u2.dsc
5d9827aa1875b21c288f78864bb26d2650b436ea8d2cad364e4921eb6266a5a5  xz-utils_5.4.1.orig.tar.xz
7e0b1d1448520ea4f88ec05136a88f07564cc4a1abd6dfcf53c1f822a3e4f64f  xz-utils_5.4.1-1+deb12u2.debian.tar.xz
SUMS
# The pinned checksums above are the check: dpkg-source's own look at the
# .dsc's signature would only warn about a key this machine does not hold.
dpkg-source -q --no-check -x "xz-utils_$version.dsc" source >/dev/null
rm -rf "$dir"
mkdir -p "$(dirname "$dir")"
mv source "$dir"
echo "$version" >"$dir/.complete"
echo "fetch.sh: xz-utils $version unpacked into $dir, each file matching its pinned SHA-256"

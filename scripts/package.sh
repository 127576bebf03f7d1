#!/bin/bash
# Lays out a ready-to-ship package from a browser folder and a font:
#
#   OUT/quillvane_installer.exe
#   OUT/Quillvane/            the browser's files, with the built uninstall.exe
#   OUT/NotoEmoji.ttf         the font, under the name the installer looks for
#   OUT/Quillvane-VERSION-setup.exe
#                             the one-file setup: the installer with the two
#                             above inside it, compressed (scripts/make_setup.py)
#   OUT/Quillvane-VERSION.msi the Windows Installer package that runs the
#                             one-file setup (installer/msi/, built with wixl)
#   OUT/SHA256SUMS            checksums of the files above (sha256sum -c)
#   OUT/Quillvane-VERSION.zip all of the above but the one-file setup and the
#                             MSI, paths relative to OUT
#
# Usage: package.sh [--browser DIR --font FILE] [--out DIR]
#                   [--sign-pfx FILE [--sign-password-file FILE] [--timestamp-url URL]]
# Without --browser and --font it packages the sample stand-in browser with a
# DejaVu font; OUT defaults to $QV_BUILD/package. The inputs are only read.
# A refusal (exit 1) or a bad command line (exit 2) writes nothing.
# It builds first; QV_NO_BUILD=1 takes the programs already in $QV_BUILD/bin.
#
# Same inputs, same bytes: every time in OUT and in the zip is
# SOURCE_DATE_EPOCH when set, else the time of the source's last commit; the
# zip lists its entries in name order with fixed permissions.
#
# --sign-pfx signs quillvane_installer.exe, Quillvane/uninstall.exe, the
# one-file setup and the MSI in OUT
# (Authenticode, SHA-256, through osslsigncode) before the checksums and the
# zip are made. The PKCS#12 file's password is read from
# --sign-password-file (first line), never from the command line; without
# one the password is empty. The programs in $QV_BUILD/bin stay unsigned.
# --timestamp-url has each signature time-stamped by the RFC 3161
# time-stamping authority at URL, so it stays valid after the certificate
# expires; no time stamp (authority unreachable, answer refused) writes nothing.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

qv_usage() {
  echo "usage: $0 [--browser DIR --font FILE] [--out DIR] [--sign-pfx FILE [--sign-password-file FILE] [--timestamp-url URL]]" >&2
  exit 2
}

qv_refuse() {
  echo "package.sh: $*; nothing written" >&2
  exit 1
}

# The PKCS#12 file's password, for openssl: from the file, or empty.
qv_openssl_password() {
  if [ -n "$1" ]; then
    printf 'file:%s' "$1"
  else
    printf 'pass:'
  fi
}

# Checks that the PKCS#12 file $1 (password file $2, or none) opens and that
# its certificate may sign code: not expired, and where it limits its use,
# allowed digital signatures and code signing. Writes the certificate to $3.
qv_sign_check() {
  local pfx=$1 passwordFile=$2 pem=$3
  local password
  password=$(qv_openssl_password "$passwordFile")
  # Older PKCS#12 files use ciphers that OpenSSL 3 keeps in its legacy provider.
  openssl pkcs12 -in "$pfx" -passin "$password" -clcerts -nokeys -out "$pem" 2>/dev/null \
    || openssl pkcs12 -legacy -in "$pfx" -passin "$password" -clcerts -nokeys -out "$pem" 2>/dev/null \
    || qv_refuse "cannot open '$pfx' (wrong password, or not a PKCS#12 file)"
  # Only a certificate whose private key is in the file comes out here.
  grep -q 'BEGIN CERTIFICATE' "$pem" || qv_refuse "'$pfx' holds no certificate with its private key"
  openssl x509 -in "$pem" -noout -checkend 0 >/dev/null \
    || qv_refuse "the certificate in '$pfx' has expired"
  local usage
  usage=$(openssl x509 -in "$pem" -noout -ext keyUsage 2>/dev/null | tail -n +2)
  if [ -n "$usage" ] && ! grep -q 'Digital Signature' <<<"$usage"; then
    qv_refuse "the certificate in '$pfx' may not make digital signatures (key usage:$usage)"
  fi
  usage=$(openssl x509 -in "$pem" -noout -ext extendedKeyUsage 2>/dev/null | tail -n +2)
  if [ -n "$usage" ] && ! grep -q 'Code Signing' <<<"$usage"; then
    qv_refuse "the certificate in '$pfx' is not for code signing (extended key usage:$usage)"
  fi
}

# Signs $5 into $6 with the PKCS#12 file $1 (password file $2, or none),
# described as $4: Authenticode, SHA-256, time-stamped by the RFC 3161
# authority at URL $3 unless it is empty. Refuses (exit 1) when it cannot.
qv_sign() {
  local pfx=$1 passwordFile=$2 timestampUrl=$3 description=$4 in=$5 signedOut=$6
  local password=(-pass "") timestamp=() log
  [ -z "$passwordFile" ] || password=(-readpass "$passwordFile")
  [ -z "$timestampUrl" ] || timestamp=(-ts "$timestampUrl")
  # A time-stamping server that takes the connection and never answers
  # would hold osslsigncode (and a release job) for good.
  local status=0
  log=$(timeout 300 osslsigncode sign -pkcs12 "$pfx" "${password[@]}" -h sha256 -n "$description" \
    "${timestamp[@]}" -in "$in" -out "$signedOut" 2>&1) || status=$?
  [ $status -ne 0 ] || return 0
  if [ $status -eq 124 ]; then
    qv_refuse "no answer within 5 minutes while signing $(basename "$signedOut")${timestampUrl:+ (time-stamping authority '$timestampUrl')}"
  fi
  # osslsigncode says which step failed only in its log; the certificate has
  # been checked already, so a failed time stamp is the likely cause.
  if [ -n "$timestampUrl" ] && grep -q 'timestamping failed' <<<"$log"; then
    qv_refuse "no time stamp for $(basename "$signedOut") from '$timestampUrl' (time-stamping authority unreachable, or its answer refused)"
  fi
  qv_refuse "osslsigncode could not sign $(basename "$signedOut")"
}

# The Windows Installer version of the browser's version $1 (four numbers,
# A.0.C.D): Windows Installer compares only three fields, the second below
# 256 and the third below 65536, so C and D share the last two:
# A.(C / 256).(C % 256 * 256 + D). The order of versions is kept while D is
# below 256. Prints nothing for a version that does not fit.
qv_msi_version() {
  local a b c d
  IFS=. read -r a b c d <<<"$1"
  [ "$a" -lt 256 ] && [ "$b" -eq 0 ] && [ "$d" -lt 256 ] || return 0
  echo "$a.$((c / 256)).$((c % 256 * 256 + d))"
}

# Builds the MSI of browser version $1 at time $2 (seconds since 1970)
# around the one-file setup $3, into $4; wixl's and msibuild's messages go to
# $5. The product code follows from the version and the package code from
# the version and the setup's bytes, and every time in the file is $2, so
# the same inputs give the same bytes.
qv_build_msi() {
  local version=$1 epoch=$2 setup=$3 msi=$4 log=$5
  local msiVersion codes productCode packageCode frozen
  msiVersion=$(qv_msi_version "$version")
  if [ -z "$msiVersion" ]; then
    echo "version $version does not map onto a Windows Installer version (A.0.C.D, A and D below 256)" >"$log"
    return 1
  fi
  codes=$(/usr/bin/python3 - "$version" "$setup" <<'PY'
import hashlib, sys, uuid
# The upgrade code of installer/msi/quillvane.wxs names the product family.
family = uuid.UUID("6F0C5E61-3C1B-4E5B-9C54-2D8F0A7B9E31")
with open(sys.argv[2], "rb") as f:
    digest = hashlib.sha256(f.read()).hexdigest()
print(str(uuid.uuid5(family, "product " + sys.argv[1])).upper())
print(str(uuid.uuid5(family, "package " + sys.argv[1] + " " + digest)).upper())
PY
  ) || return 1
  productCode=$(sed -n 1p <<<"$codes")
  packageCode=$(sed -n 2p <<<"$codes")
  # wixl and msibuild stamp the summary with the clock: stop it at $2.
  frozen=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
  # wixl takes the Binary table's file by a name relative to its current
  # folder only.
  (cd "$(dirname "$setup")" && TZ=UTC faketime -f "$frozen" wixl -a x64 -D "Version=$msiVersion" \
    -D "BrowserVersion=$version" -D "ProductCode=$productCode" -D "SetupExe=$(basename "$setup")" \
    -o "$msi" "$QV_ROOT/installer/msi/quillvane.wxs") >"$log" 2>&1 || return 1
  # What wixl cannot write: one query a line.
  local queries=() query
  while IFS= read -r query; do
    [ -z "$query" ] || queries+=(-q "$query")
  done <"$QV_ROOT/installer/msi/tables.sql"
  TZ=UTC faketime -f "$frozen" msibuild "$msi" "${queries[@]}" \
    -s "Quillvane $version" Quillvane "x64;1033" "{$packageCode}" >>"$log" 2>&1
}

browser=""
font=""
out=$QV_BUILD/package
signPfx=""
signPasswordFile=""
timestampUrl=""
while [ $# -gt 0 ]; do
  case $1 in
    --browser | --font | --out | --sign-pfx | --sign-password-file | --timestamp-url)
      [ $# -ge 2 ] && [ -n "$2" ] || { echo "package.sh: $1 needs a value" >&2; qv_usage; }
      case $1 in
        --browser) browser=$2 ;;
        --font) font=$2 ;;
        --out) out=$2 ;;
        --sign-pfx) signPfx=$2 ;;
        --sign-password-file) signPasswordFile=$2 ;;
        --timestamp-url) timestampUrl=$2 ;;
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
if [ -n "$signPasswordFile" ] && [ -z "$signPfx" ]; then
  echo "package.sh: --sign-password-file needs --sign-pfx" >&2
  qv_usage
fi
if [ -n "$timestampUrl" ] && [ -z "$signPfx" ]; then
  echo "package.sh: --timestamp-url needs --sign-pfx" >&2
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
if [ -n "$signPfx" ]; then
  [ -f "$signPfx" ] && [ -r "$signPfx" ] || qv_refuse "the signing certificate '$signPfx' is not a readable file"
  if [ -n "$signPasswordFile" ]; then
    [ -f "$signPasswordFile" ] && [ -r "$signPasswordFile" ] \
      || qv_refuse "the password file '$signPasswordFile' is not a readable file"
  fi
fi
# Every time stamp of the package: the release's, never the clock's.
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  case $SOURCE_DATE_EPOCH in
    *[!0-9]*) qv_refuse "SOURCE_DATE_EPOCH '$SOURCE_DATE_EPOCH' is not a number of seconds" ;;
  esac
  epoch=$SOURCE_DATE_EPOCH
else
  epoch=$(git -C "$QV_ROOT" log -1 --format=%ct 2>/dev/null) \
    || qv_refuse "no SOURCE_DATE_EPOCH and no commit in $QV_ROOT to take the package's time from"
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
setupStub=$QV_BUILD/bin/quillvane_setup.exe
[ -f "$installer" ] && [ -f "$uninstaller" ] && [ -f "$setupStub" ] \
  || qv_refuse "the programs are not built in $QV_BUILD/bin"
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

# Signing happens on copies in the scratch folder, before the output is
# touched: a wrong password, a certificate that cannot sign or a missing
# time stamp writes nothing.
if [ -n "$signPfx" ]; then
  qv_sign_check "$signPfx" "$signPasswordFile" "$scratch/signer.pem" || exit 1
  mkdir "$scratch/signed"
  qv_sign "$signPfx" "$signPasswordFile" "$timestampUrl" "Quillvane Setup" \
    "$installer" "$scratch/signed/quillvane_installer.exe" || exit 1
  qv_sign "$signPfx" "$signPasswordFile" "$timestampUrl" "Quillvane Uninstaller" \
    "$uninstaller" "$scratch/signed/uninstall.exe" || exit 1
  installer=$scratch/signed/quillvane_installer.exe
  uninstaller=$scratch/signed/uninstall.exe
fi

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
cp -RL "$browser/." "$outFull/Quillvane/"
# The browser's own uninstall.exe, if any, gives way to the one built here.
cp -f "$uninstaller" "$outFull/Quillvane/uninstall.exe"
cp "$installer" "$outFull/quillvane_installer.exe"
cp "$font" "$outFull/NotoEmoji.ttf"

# The one-file setup holds the package as laid out above, signed
# uninstaller included; it is signed itself once the package is in it.
setupName=Quillvane-$version-setup.exe
/usr/bin/python3 "$QV_ROOT/scripts/make_setup.py" "$setupStub" "$scratch/$setupName" \
  --product "$outFull/Quillvane" --font "$outFull/NotoEmoji.ttf" >/dev/null \
  || qv_refuse "the one-file setup could not be made"
if [ -n "$signPfx" ]; then
  qv_sign "$signPfx" "$signPasswordFile" "$timestampUrl" "Quillvane Setup" \
    "$scratch/$setupName" "$scratch/signed/$setupName" || exit 1
  mv "$scratch/signed/$setupName" "$scratch/$setupName"
fi
mv "$scratch/$setupName" "$outFull/$setupName"

# The Windows Installer package carries the one-file setup as it stands in
# OUT (signed, when signing) and runs it; it is signed itself once built.
msiName=Quillvane-$version.msi
qv_build_msi "$version" "$epoch" "$outFull/$setupName" "$scratch/$msiName" "$scratch/msi-build.log" \
  || qv_refuse "the MSI could not be made: $(tail -n 5 "$scratch/msi-build.log")"
if [ -n "$signPfx" ]; then
  qv_sign "$signPfx" "$signPasswordFile" "$timestampUrl" "Quillvane" \
    "$scratch/$msiName" "$scratch/signed/$msiName" || exit 1
  mv "$scratch/signed/$msiName" "$scratch/$msiName"
fi
mv "$scratch/$msiName" "$outFull/$msiName"

cd "$outFull"
find . -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 sha256sum -- >"$scratch/SHA256SUMS"
mv "$scratch/SHA256SUMS" SHA256SUMS
zipName=Quillvane-$version.zip
# python3's zipfile rather than zip(1): python3 is always here (pefile needs
# it), and it sets every field of an entry. Folders get entries of their own
# so empty ones survive. Each entry: the release's time (UTC, held to what zip
# can store), mode 644 for files and 755 for folders, made on Unix.
/usr/bin/python3 - "$scratch/$zipName" "$epoch" "$setupName" "$msiName" <<'PY'
import os, sys, time, zipfile
stamp = min(max(int(sys.argv[2]), 315532800), 4354819198)  # 1980-01-01 .. 2107-12-31
date_time = time.gmtime(stamp)[:6]
entries = []
for folder, folders, files in os.walk("."):
    for name in folders:
        entries.append(os.path.relpath(os.path.join(folder, name)).replace(os.sep, "/") + "/")
    for name in files:
        entries.append(os.path.relpath(os.path.join(folder, name)).replace(os.sep, "/"))
# The one-file setup holds the rest already, and the MSI holds the one-file
# setup: each is a download of its own.
entries.remove(sys.argv[3])
entries.remove(sys.argv[4])
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    for name in sorted(entries):
        info = zipfile.ZipInfo(name, date_time)
        info.create_system = 3
        if name.endswith("/"):
            info.external_attr = (0o40755 << 16) | 0x10
            archive.writestr(info, b"")
        else:
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(name, "rb") as f:
                archive.writestr(info, f.read())
PY
mv "$scratch/$zipName" "$zipName"
# The files and folders themselves carry the same time and modes.
find . -type d -exec chmod 755 {} + -o -type f -exec chmod 644 {} +
find . -exec touch -h -d "@$epoch" {} +

echo "Package: $outFull"
echo "  $(grep -c '' SHA256SUMS) files, listed with their SHA-256 in SHA256SUMS"
echo "  zip: $outFull/$zipName"
echo "  one-file setup: $outFull/$setupName"
echo "  Windows Installer package: $outFull/$msiName"

#!/bin/bash
# Installs what is missing, builds, lays out a sample package and installs it
# unattended into a throwaway Wine prefix, then shows what landed.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

qv_install_deps
qv_build >/dev/null

demo=$QV_BUILD/demo
package=$demo/package
rm -rf "$package"
mkdir -p "$package/Quillvane/locales"
cp "$QV_BUILD/bin/standin/chrome.exe" "$QV_BUILD/bin/uninstall.exe" "$package/Quillvane/"
echo "sample resources" >"$package/Quillvane/resources.pak"
echo "sample locale" >"$package/Quillvane/locales/en-US.pak"
cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$package/NotoEmoji.ttf"

qv_start_session "$demo/prefix"
target='C:\Program Files\Quillvane'
args=(--silent "--path=$target" --install_emoji --shortcuts)

echo "Sample package ($package):"
(cd "$package" && find . -type f | sort | sed 's/^/  /')
echo
echo "Running: quillvane_installer.exe ${args[*]}"
drive=$("$QV_WINE64" winepath -w "$QV_BUILD/bin" 2>/dev/null | tr -d '\r')
cwd=$("$QV_WINE64" winepath -w "$package" 2>/dev/null | tr -d '\r')
set +e
"$QV_WINE64" "$QV_BUILD/bin/tools/qvdrive.exe" --cwd "$cwd" --answers ok --timeout 120 -- \
  "$drive\\quillvane_installer.exe" "${args[@]}" | tr -d '\r' | sed 's/^/  /'
set -e
echo
installed=$("$QV_WINE64" winepath -u "$target" 2>/dev/null | tr -d '\r')
echo "Installed folder $target:"
if [ -d "$installed" ]; then
  (cd "$installed" && find . -type f -printf '%10s  %p\n' | sort -k2 | sed 's/^/  /')
else
  echo "  (missing)"
fi

qv_stop_session
trap - EXIT
rm -rf "$demo/prefix"

#!/bin/bash
# Installs what is missing, builds, lays out a sample package and installs it
# unattended with its one-file setup, started from a folder that holds
# nothing else, into a throwaway Wine prefix, then shows what landed.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

demo=$QV_BUILD/demo
package=$demo/package
mkdir -p "$demo"

# Runs one stage of the preparation with its output kept aside: a line says
# what it does, and a stage that fails shows what it printed and stops.
stage() {
  local what=$1
  shift
  qv_log "$what"
  if ! "$@" >"$demo/stage.log" 2>&1; then
    echo "demo.sh: failed while $what; its output:" >&2
    sed 's/^/  /' "$demo/stage.log" >&2
    exit 1
  fi
}

stage "installing the Debian packages that are missing" qv_install_deps
stage "fetching the decoder's source" qv_fetch_decoder
sed 's/^/  /' "$demo/stage.log" >&2
stage "configuring the build" qv_configure
stage "building the 32-bit uninstaller (minutes, the first time)" cmake --build "$QV_BUILD" --target build_x86
stage "building the 64-bit installer, the one-file setup and the tests" cmake --build "$QV_BUILD"
rm -rf "$package"
# The sample stand-in browser packaged as a release would be.
stage "laying out the sample package" env QV_NO_BUILD=1 "$QV_ROOT/scripts/package.sh" --out "$package"
stage "preparing the Wine prefix (minutes, once per build tree)" qv_template_prefix

qv_start_session "$demo/prefix"
target='C:\Program Files\Quillvane'
args=(--silent --no_message_boxes "--path=$target" --install_emoji --shortcuts --ungoogled --classic_theme)

echo "Sample package ($package):"
(cd "$package" && find . -type f | sort | sed 's/^/  /')
echo
# A download folder with the one-file setup alone in it.
downloads=$demo/downloads
rm -rf "$downloads"
mkdir -p "$downloads"
setupFile=$(cd "$package" && ls Quillvane-*-setup.exe)
cp "$package/$setupFile" "$downloads/"
echo "Running, from a folder that holds nothing else: $setupFile ${args[*]}"
cwd=$("$QV_WINE64" winepath -w "$downloads" 2>/dev/null | tr -d '\r')
set +e
"$QV_WINE64" "$QV_BUILD/bin/tools/qvdrive.exe" --cwd "$cwd" --timeout 120 -- \
  "$cwd\\$setupFile" "${args[@]}" | tr -d '\r' | sed 's/^/  /'
set -e
echo
installed=$("$QV_WINE64" winepath -u "$target" 2>/dev/null | tr -d '\r')
echo "Installed folder $target:"
if [ -d "$installed" ]; then
  (cd "$installed" && find . -type f -printf '%10s  %p\n' | sort -k2 | sed 's/^/  /')
else
  echo "  (missing)"
fi


# Reads back what landed outside the installed folder: each shell link's
# target, arguments and description (MS-SHLLINK layout) and the font's
# family name (its TrueType name table).
show_landed() {
  python3 - "$@" <<'PY'
import struct, sys

def link(path):
    data = open(path, "rb").read()
    flags = struct.unpack_from("<I", data, 20)[0]
    pos, target = 76, "(none)"
    if flags & 0x01:  # an item ID list: skipped, the link info names the target
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    if flags & 0x02:
        size, header, _, _, base, _, suffix = struct.unpack_from("<7I", data, pos)
        def text(at, wide):
            if wide:
                end = at
                while data[end:end + 2] != b"\0\0": end += 2
                return data[at:end].decode("utf-16-le")
            return data[at:data.index(b"\0", at)].decode("cp1252")
        if header >= 0x24:
            base_w, suffix_w = struct.unpack_from("<2I", data, pos + 28)
            target = text(pos + base_w, True) + text(pos + suffix_w, True)
        else:
            target = text(pos + base, False) + text(pos + suffix, False)
        pos += size
    strings = {}
    for bit, name in ((0x04, "description"), (0x08, "relative"), (0x10, "workdir"),
                      (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, pos)[0]
            wide = bool(flags & 0x80)
            width = 2 if wide else 1
            raw = data[pos + 2:pos + 2 + count * width]
            # Some writers count the terminating NUL in the length.
            strings[name] = raw.decode("utf-16-le" if wide else "cp1252").rstrip("\0")
            pos += 2 + count * width
    print("    target:      " + target)
    print("    arguments:   " + (strings.get("arguments") or "(none)"))
    print("    description: " + (strings.get("description") or "(none)"))

def family(path):
    data = open(path, "rb").read()
    tables = struct.unpack_from(">H", data, 4)[0]
    for i in range(tables):
        tag, _, offset, _ = struct.unpack_from(">4sIII", data, 12 + 16 * i)
        if tag != b"name":
            continue
        _, count, strings = struct.unpack_from(">HHH", data, offset)
        for j in range(count):
            platform, _, _, name_id, length, at = struct.unpack_from(">6H", data, offset + 6 + 12 * j)
            if platform == 3 and name_id == 1:
                start = offset + strings + at
                return data[start:start + length].decode("utf-16-be")
    return "(no family name)"

kind, path = sys.argv[1], sys.argv[2]
if kind == "link":
    link(path)
else:
    print("    family: " + family(path))
PY
}

echo
echo "Shortcuts:"
found=0
while IFS= read -r lnk; do
  found=1
  echo "  $("$QV_WINE64" winepath -w "$lnk" 2>/dev/null | tr -d '\r')"
  show_landed link "$lnk"
done < <(find "$WINEPREFIX/drive_c/users" "$WINEPREFIX/drive_c/ProgramData" -name Quillvane.lnk | sort)
[ $found = 1 ] || echo "  (none)"

echo
font="$WINEPREFIX/drive_c/windows/Fonts/NotoEmoji.ttf"
echo 'Font C:\windows\Fonts\NotoEmoji.ttf:'
if [ -f "$font" ]; then
  echo "    $(stat -c %s "$font") bytes"
  show_landed font "$font"
else
  echo "  (missing)"
fi
if [ -f "$package/NotoEmoji.ttf" ]; then
  echo "  NotoEmoji.ttf is still in the package folder"
else
  echo "  NotoEmoji.ttf has left the package folder"
fi

# The setup window as a person sees it: it now offers the folder installed above.
echo
echo "Setup window:"
(cd "$package" && "$QV_WINE64" "$QV_BUILD/bin/quillvane_installer.exe" >/dev/null 2>&1) &
setup=$!
window=""
for _ in $(seq 1 100); do
  window=$(xdotool search --name '^Quillvane Setup$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.2
done
if [ -n "$window" ]; then
  sleep 1
  import -window "$window" "$demo/setup-window.png"
  echo "  screenshot: $demo/setup-window.png"
  "$QV_WINE64" taskkill /im quillvane_installer.exe >/dev/null 2>&1 || true
else
  echo "  (the window did not open)"
fi
wait "$setup" || true

# Uninstall what was installed, answering as a user who wants it all gone.
echo
echo "Running: $target\uninstall.exe (answers: yes, no to keeping the data, ok)"
set +e
"$QV_WINE64" "$QV_BUILD/bin/tools/qvdrive.exe" --cwd "$target" --answers yes,no,ok --timeout 180 --exit-last -- \
  "$target\uninstall.exe" | tr -d '\r' | sed 's/^/  /'
set -e
echo
echo "After the uninstall:"
if [ -d "$installed" ]; then echo "  installed folder: still there"; else echo "  installed folder: gone"; fi
links=$(find "$WINEPREFIX/drive_c/users" "$WINEPREFIX/drive_c/ProgramData" -name Quillvane.lnk | wc -l)
echo "  shortcuts named Quillvane.lnk: $links"
for key in 'HKLM\Software\Clients\StartMenuInternet\Quilvane' \
           'HKCU\Software\Clients\StartMenuInternet\Quilvane' \
           'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillvane' \
           'HKCR\QuillvaneHTM'; do
  if "$QV_WINE64" reg query "$key" >/dev/null 2>&1; then
    echo "  $key: still there"
  else
    echo "  $key: gone"
  fi
done
echo "  left by design: the font in C:\windows\Fonts and the uninstaller's copy in the temporary folder"

# The same again as a deployment tool does it: install, then uninstall with
# --silent (no box, the first run waits for its copy and returns its code)
# and a log. The font went to the fonts folder the first time; this install
# leaves it out.
echo
echo "Installing again, then running: $target\uninstall.exe --silent --delete_user_data --log=C:\quillvane-uninstall.log"
"$QV_WINE64" "$QV_BUILD/bin/tools/qvdrive.exe" --cwd "$cwd" --timeout 120 -- \
  "$cwd\\$setupFile" --silent --no_message_boxes "--path=$target" --shortcuts >/dev/null || true
set +e
"$QV_WINE64" "$QV_BUILD/bin/tools/qvdrive.exe" --cwd "$target" --timeout 180 -- \
  "$target\uninstall.exe" --silent --delete_user_data '--log=C:\quillvane-uninstall.log' | tr -d '\r' | sed 's/^/  /'
silent=${PIPESTATUS[0]}
set -e
echo "  exit code of the run a deployment tool started: $silent (0 uninstalled, 2 none found, 3 folder in use, 4 no copy, 5 no rights)"
if [ -d "$installed" ]; then echo "  installed folder: still there"; else echo "  installed folder: gone"; fi
echo
echo 'The log C:\quillvane-uninstall.log:'
sed 's/^/  /' "$WINEPREFIX/drive_c/quillvane-uninstall.log" | tr -d '\r'

qv_end_session "$demo/prefix"

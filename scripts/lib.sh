# Shared by the project's scripts: installing what is missing, building, and
# running Windows programs under Wine in a virtual X display without ever
# touching ~/.wine or the real home folder. Source it; don't run it.

QV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QV_BUILD=${QV_BUILD:-$QV_ROOT/build}
QV_WINE_DIR=$QV_BUILD/wine
QV_WINE64=/usr/lib/wine/wine64

qv_log() { printf '== %s\n' "$*" >&2; }

QV_PACKAGES=(
  gcc cmake ninja-build g++-mingw-w64-x86-64-win32 g++-mingw-w64-i686-win32 googletest
  wine wine64 wine32:i386 fonts-wine fonts-dejavu-core
  xvfb xdotool x11-utils imagemagick python3-pefile
  qemu-user-static osslsigncode openssl git xz-utils dpkg-dev
  wixl msitools faketime locales
)

# Installs the Debian packages that are missing (as root, through apt).
qv_install_deps() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    qv_log "adding the i386 architecture"
    dpkg --add-architecture i386
  fi
  local missing=()
  local package
  for package in "${QV_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    qv_log "installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  qv_enable_deb_src
  qv_enable_i386_programs
  qv_make_test_locales
}

# The Linux locales the language tests start Wine in (LANG=de_DE.UTF-8):
# one that is not installed leaves Wine reading paths as ASCII, and a
# folder named with "ü" is then not found.
qv_make_test_locales() {
  local name
  for name in de_DE sv_SE; do
    locale -a 2>/dev/null | grep -qx "$name.utf8" || localedef -i "$name" -f UTF-8 "$name.UTF-8"
  done
}

# The decoder is built from Debian's source package (tools/xz/fetch.sh):
# apt needs a deb-src entry for the archive the machine installs from.
qv_enable_deb_src() {
  local list=/etc/apt/sources.list.d/quillvane-deb-src
  if grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources \
    || grep -qs '^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list; then
    return 0
  fi
  qv_log "adding deb-src entries for Debian's archive"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$list.sources"
  else
    grep -hs '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$list.list"
  fi
  apt-get update -qq
}

# Wine's 32-bit half is a 32-bit Linux program. Where the kernel cannot run
# those itself, tools/wine32 has qemu-user run them, with a shim that keeps
# their start-up fast.
qv_enable_i386_programs() {
  sh "$QV_ROOT/tools/wine32/setup.sh" "$QV_BUILD/wine32" >/dev/null
}

# The decoder's source (tools/xz/fetch.sh), once per build tree.
qv_fetch_decoder() {
  sh "$QV_ROOT/tools/xz/fetch.sh" "$QV_BUILD/src/xz-utils"
}

# Configures the build tree once.
qv_configure() {
  if [ ! -f "$QV_BUILD/build.ninja" ]; then
    cmake -S "$QV_ROOT" -B "$QV_BUILD" -G Ninja >/dev/null
  fi
}

# Configures (once) and builds both architectures into $QV_BUILD.
qv_build() {
  qv_fetch_decoder
  qv_configure
  cmake --build "$QV_BUILD"
}

# Wine's environment for the prefix in $1: a scratch HOME, no desktop
# integration, no Mono or Gecko prompts, quiet.
qv_wine_env() {
  export WINEPREFIX=$1
  export HOME=$QV_WINE_DIR/home
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  . "$QV_BUILD/wine32/env.sh"
  mkdir -p "$HOME"
}

# Starts a private Xvfb on a free display and exports DISPLAY.
qv_start_x() {
  local displayFile
  displayFile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$displayFile" >/dev/null 2>&1 &
  QV_XVFB_PID=$!
  local tries=0
  while [ ! -s "$displayFile" ] && [ $tries -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  [ -s "$displayFile" ] || { qv_log "Xvfb did not start"; return 1; }
  export DISPLAY=":$(cat "$displayFile")"
  rm -f "$displayFile"
}

# The pristine prefix every run starts from, made once per build tree:
# Windows 7 profile, Wine's own fonts, real folders instead of the links
# into HOME, no window manager stalls.
qv_template_prefix() {
  local template=$QV_WINE_DIR/template
  [ -f "$template/.complete" ] && return 0
  qv_log "creating the Wine prefix template (a few minutes, once per build tree)"
  rm -rf "$template"
  (
    qv_wine_env "$template"
    "$QV_WINE64" wineboot -i >/dev/null 2>&1
    "$QV_WINE64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    "$QV_WINE64" reg add 'HKCU\Software\Wine' /v Version /d win7 /f >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
    local link
    for link in "$template"/drive_c/users/*/*; do
      if [ -L "$link" ]; then
        rm "$link"
        mkdir "$link"
      fi
    done
    cp /usr/share/wine/fonts/tahoma*.ttf /usr/share/wine/fonts/marlett.ttf "$template/drive_c/windows/Fonts/"
  )
  touch "$template/.complete"
}

# A fresh copy of the template at $1, with Wine's environment set for it,
# a running wineserver and an X display. qv_stop_session undoes it all.
qv_start_session() {
  local prefix=$1
  qv_template_prefix
  qv_stop_wineserver_of "$prefix"
  rm -rf "$prefix"
  cp -a "$QV_WINE_DIR/template" "$prefix"
  qv_wine_env "$prefix"
  qv_start_x
  /usr/lib/wine/wineserver -p
  trap qv_stop_session EXIT
}

# Ends the session qv_start_session began at $1 and removes that prefix.
qv_end_session() {
  qv_stop_session
  trap - EXIT
  rm -rf "$1"
}

qv_stop_wineserver_of() {
  [ -d "$1" ] || return 0
  WINEPREFIX=$1 /usr/lib/wine/wineserver -k 2>/dev/null || true
}

qv_stop_session() {
  if [ -n "${WINEPREFIX:-}" ]; then
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    /usr/lib/wine/wineserver -w 2>/dev/null || true
  fi
  if [ -n "${QV_SMALL_MOUNT:-}" ]; then
    umount "$QV_SMALL_MOUNT" 2>/dev/null || true
  fi
  if [ -n "${QV_READONLY_MOUNT:-}" ]; then
    umount "$QV_READONLY_MOUNT" 2>/dev/null || true
  fi
  if [ -n "${QV_OTHER_VOLUME:-}" ]; then
    rm -rf "$QV_OTHER_VOLUME"
  fi
  if [ -n "${QV_XVFB_PID:-}" ]; then
    kill "$QV_XVFB_PID" 2>/dev/null || true
    wait "$QV_XVFB_PID" 2>/dev/null || true
  fi
}

# A 1 MiB file system mapped as drive X: of the prefix, for full-disk tests.
# Its root is mode 755, not tmpfs' 1777: Wine makes a drive's rights up from
# the mode, and a root every user may delete entries of is one setup, run as
# an administrator, refuses to install below.
# Exports QV_SMALL_DRIVE=X: when it is there.
qv_mount_small_drive() {
  QV_SMALL_MOUNT=$QV_WINE_DIR/small-drive
  mkdir -p "$QV_SMALL_MOUNT"
  umount "$QV_SMALL_MOUNT" 2>/dev/null || true
  if mount -t tmpfs -o size=1m,mode=755 tmpfs "$QV_SMALL_MOUNT" 2>/dev/null; then
    ln -sfn "$QV_SMALL_MOUNT" "$WINEPREFIX/dosdevices/x:"
    export QV_SMALL_DRIVE=X:
  else
    qv_log "could not mount a small file system: the full-disk test will be skipped"
    QV_SMALL_MOUNT=
  fi
}

# A read-only file system mapped as drive Y: of the prefix, for a folder
# setup cannot write (as root, permissions would not stop a write).
# Exports QV_READONLY_DRIVE=Y: when it is there.
qv_mount_readonly_drive() {
  QV_READONLY_MOUNT=$QV_WINE_DIR/readonly-drive
  mkdir -p "$QV_READONLY_MOUNT"
  umount "$QV_READONLY_MOUNT" 2>/dev/null || true
  if mount -t tmpfs -o size=1m,ro,mode=755 tmpfs "$QV_READONLY_MOUNT" 2>/dev/null; then
    ln -sfn "$QV_READONLY_MOUNT" "$WINEPREFIX/dosdevices/y:"
    export QV_READONLY_DRIVE=Y:
  else
    qv_log "could not mount a read-only file system: the read-only folder tests will be skipped"
    QV_READONLY_MOUNT=
  fi
}

# A folder on /dev/shm, a Linux file system other than the prefix's, mapped
# as drive D: of the prefix: a rename between C: and D: fails there as
# between two Windows volumes. Exports QV_OTHER_VOLUME_DRIVE=D: when it is
# there.
qv_map_other_volume() {
  if QV_OTHER_VOLUME=$(mktemp -d /dev/shm/quillvane-volume.XXXXXX 2>/dev/null); then
    ln -sfn "$QV_OTHER_VOLUME" "$WINEPREFIX/dosdevices/d:"
    export QV_OTHER_VOLUME_DRIVE=D:
  else
    qv_log "could not make a folder on /dev/shm: the tests of an installation on another volume will be skipped"
    QV_OTHER_VOLUME=
  fi
}

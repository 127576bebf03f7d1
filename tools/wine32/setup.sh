#!/bin/sh
# Set up 32-bit Wine on a Debian 12 amd64 machine. Where the kernel cannot run
# 32-bit ELF binaries itself (no IA32 emulation), run them through qemu-i386
# and preload a small shim that keeps Wine's start-up fast under qemu (see
# noreplace.c for the details). Where they run without qemu, no shim is used.
#
# Usage (as root, idempotent):
#   tools/wine32/setup.sh OUTDIR
#   . OUTDIR/env.sh          # in every shell/script that runs wine
#
# OUTDIR may be any folder. The loader splits LD_PRELOAD at spaces and colons
# and expands '$' in it, so when the shim is needed and OUTDIR's path holds
# such characters, the shim is built instead into a folder only root may write
# whose name is derived from that path: /var/lib/quillvane-wine32/HASH.
#
# What it does:
#   1. installs the Debian packages (gcc, qemu-user-static, wine, wine32:i386)
#      if any is missing, adding the i386 architecture when needed;
#   2. registers qemu-i386 with binfmt_misc unless 32-bit ELF already runs
#      (natively or through an existing registration);
#   3. under qemu only, builds the shim into SHIMDIR/lib/i386-linux-gnu/ plus
#      an empty 64-bit twin in SHIMDIR/lib/x86_64-linux-gnu/, so that
#      LD_PRELOAD can name SHIMDIR/$LIB/... and 64-bit processes (wine64,
#      wineserver) load a no-op;
#   4. writes OUTDIR/env.sh (which sets nothing where no shim is needed).
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
[ "$(id -u)" = 0 ] || { echo "$0: must run as root" >&2; exit 1; }

here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)

# --- 1. packages -----------------------------------------------------------
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
missing=
for p in gcc qemu-user-static wine wine64 wine32:i386; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' ||
        missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "installing:$missing"
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
fi

# --- 2. binfmt_misc --------------------------------------------------------
# Tiny static 32-bit program (exit(0) via int 0x80) to test whether the
# machine can run 32-bit ELF at all.
printf '%s\n' 'void _start(void) { __asm__ volatile("movl $1, %eax; xorl %ebx, %ebx; int $0x80"); }' \
    > "$out/probe32.c"
gcc -m32 -static -nostdlib -fno-pie -no-pie -O2 -o "$out/probe32" "$out/probe32.c"
rm -f "$out/probe32.c"

binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt"
fi
if [ -e "$binfmt/qemu-i386" ]; then
    grep -qx enabled "$binfmt/qemu-i386" || echo 1 > "$binfmt/qemu-i386"
elif "$out/probe32" 2>/dev/null; then
    echo "32-bit ELF runs natively here; qemu-i386 not registered"
else
    # i386 ELF executables and shared objects (e_machine 3); 'F' opens the
    # interpreter now, so it also works inside chroots and containers.
    # Written with printf so the \x escapes reach the kernel unchanged.
    printf '%s\n' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
        > "$binfmt/register"
    echo "registered qemu-i386 with binfmt_misc"
fi
"$out/probe32" || { echo "$0: 32-bit ELF still cannot run" >&2; exit 1; }

if [ ! -e "$binfmt/qemu-i386" ] || ! grep -qx enabled "$binfmt/qemu-i386"; then
    printf '%s\n' '# 32-bit ELF runs without qemu here: nothing to preload.' > "$out/env.sh"
    echo "done. 32-bit programs run without qemu; $out/env.sh sets nothing."
    exit 0
fi

# --- 3. build the shim -----------------------------------------------------
shimdir=$out
case "$out" in
    *[!A-Za-z0-9._/+,@=-]*)
        hash=$(printf '%s' "$out" | sha256sum | cut -c1-16)
        shimdir=/var/lib/quillvane-wine32/$hash
        ;;
esac
mkdir -p "$shimdir/lib/i386-linux-gnu" "$shimdir/lib/x86_64-linux-gnu"
gcc -m32 -O2 -fPIC -shared -nostdlib -Wall \
    -o "$shimdir/lib/i386-linux-gnu/wine32-noreplace.so" "$here/noreplace.c"
echo 'void wine32_noreplace_unused(void) {}' > "$shimdir/stub64.c"
gcc -O2 -fPIC -shared -nostdlib \
    -o "$shimdir/lib/x86_64-linux-gnu/wine32-noreplace.so" "$shimdir/stub64.c"
rm -f "$shimdir/stub64.c"

# --- 4. environment --------------------------------------------------------
# $LIB is expanded by the dynamic loader itself (lib/i386-linux-gnu or
# lib/x86_64-linux-gnu), so it must stay literal in LD_PRELOAD.
cat > "$out/env.sh" <<EOF
# Source before running wine: fast 32-bit Wine start-up under qemu-i386.
case ":\${LD_PRELOAD:-}:" in
    *wine32-noreplace.so*) ;;
    *) export LD_PRELOAD='$shimdir/\$LIB/wine32-noreplace.so'\${LD_PRELOAD:+:\$LD_PRELOAD} ;;
esac
EOF

echo "done. Add to the environment (or '. $out/env.sh'):"
echo "  export LD_PRELOAD='$shimdir/\$LIB/wine32-noreplace.so'"

#!/usr/bin/python3
"""Makes the one-file setup: the built setup program with the package after
its image.

    make_setup.py STUB OUT --product DIR --font FILE [--streams N] [--dict MIB]

The package is the product folder (as "Quillvane") and the font (as
"NotoEmoji.ttf"), written as archives the setup reads (see
installer/package/package_archive.h): one of the folders that also lists
every file with its size, so that the setup knows the whole package before
it writes anything, then the files in N runs of about equal size (one by
default: the smallest file). In each, the executable sections and the
exception tables of the 64-bit programs go through the setup's filters
(installer/package/code_filter.h, run here by tools/code_filter/, which
this script compiles for the build machine with cc); then each is
compressed on its own by xz (LZMA2 at its strongest with a dictionary of
MIB, or the archive's size if smaller, one solid stream); the setup decodes
the file streams at the same time, one thread each. The package goes after the last section of STUB, where a signature
still covers it but the loader never reads it, followed by a trailer with
its SHA-256 that tells a file cut short (see
installer/package/embedded_package.h); the header's checksum is set again.
Same inputs, same bytes: entries go in a fixed order and each xz runs on
one thread.
"""
import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

import pefile

MAGIC = b"QVSETUP5"
TRAILER_MAGIC = b"QVSETEND"
HEADER_SIZE = 64
TRAILER_SIZE = 64
REMOVABLE_RUN_FROM_SWAP, NET_RUN_FROM_SWAP = 0x0400, 0x0800
FOLDER, FILE, LISTED, END = 1, 2, 3, 0
# A stream's dictionary: the setup's memory while it decodes (at most what
# the stream holds). LZMA2's own lc=3, lp=0, pb=2: on filtered code they
# came out 0.4 % smaller than lc=0, pb=0 (docs/benchmark.md).
DICTIONARY_MIB = 64
MAX_DICTIONARY = 128 << 20
# The code filter works on pieces of at most this many bytes, all the
# memory its inverse takes in the setup (kMaxCodePiece).
CODE_PIECE = 1 << 20
CODE_FILTER_MAX_IMAGE = 0x80000000
IMAGE_SCN_CNT_CODE, IMAGE_SCN_MEM_EXECUTE = 0x20, 0x20000000
IMAGE_DIRECTORY_ENTRY_EXCEPTION = 3
CODE, EXCEPTION_TABLE = 0, 1  # the kinds of piece
COMPANION_FOLLOWS = 1  # a stream's flag: its pieces are in the next stream
MAX_STREAMS = 9
MACHINE_AMD64 = 0x8664
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BROWSER_VERSION = 1
MAX_NAME = 259
# Every name Windows takes for a device, with or without an extension:
# COM and LPT with 0 to 9 and the superscript digits, which Windows counts
# as digits there.
PORT_DIGITS = "0123456789\u00b9\u00b2\u00b3"
DEVICES = ({"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"}
           | {"COM" + d for d in PORT_DIGITS} | {"LPT" + d for d in PORT_DIGITS})


def fail(message):
    sys.exit("make_setup.py: " + message)


def check_name(name):
    """The setup refuses names that would leave its folder; refuse them here first."""
    if not name or len(name) > MAX_NAME:
        fail("entry name %r is empty or too long" % name)
    for part in name.split("\\"):
        stem = part.split(".")[0].rstrip(" ").upper()
        if stem in DEVICES:
            fail("entry name %r holds %r, a name Windows keeps for a device" % (name, part))
        if (part in ("", ".", "..") or part[-1] in ". " or stem in DEVICES
                or any(c < " " or c in '/:*?"<>|' for c in part)):
            fail("entry name %r cannot be unpacked on Windows" % name)


def entries(product, font):
    """The folders and the files, each as (kind, archive name, path): the
    folders in name order, the files grouped by extension, so that alike
    content sits together."""
    folders = [(FOLDER, "Quillvane", product)]
    files = [(FILE, "NotoEmoji.ttf", font)]
    # Links are followed, so a folder reached a second time (a link to a
    # folder above it, or to one already packed) would pack forever or twice.
    seen = {}
    for folder, subfolders, names in os.walk(product, followlinks=True):
        st = os.stat(folder)
        key = (st.st_dev, st.st_ino)
        if key in seen:
            fail("the folder %s is %s again, through a link: a link loop or a second link to it; "
                 "replace the link by the files" % (folder, seen[key]))
        seen[key] = folder
        subfolders.sort()
        relative = os.path.relpath(folder, product)
        prefix = "Quillvane" if relative == "." else "Quillvane\\" + relative.replace(os.sep, "\\")
        for name in subfolders:
            folders.append((FOLDER, prefix + "\\" + name, os.path.join(folder, name)))
        for name in names:
            files.append((FILE, prefix + "\\" + name, os.path.join(folder, name)))
    folders.sort(key=lambda e: e[1])
    files.sort(key=lambda e: (os.path.splitext(e[1])[1].lower(), e[1]))
    # Windows cannot hold two names side by side that differ only in case:
    # every machine would report the download damaged.
    first = {}
    for _, name, _ in folders + files:
        key = name.upper()
        if key in first:
            fail("%r and %r differ only in case, which Windows cannot hold side by side" % (first[key], name))
        first[key] = name
    return folders, files


def split(files, parts):
    """`files` in order, cut into `parts` runs of about equal bytes."""
    total = sum(os.path.getsize(path) for _, _, path in files)
    runs = [[] for _ in range(parts)]
    done = 0
    for item in files:
        index = min(parts - 1, done * parts // total) if total else 0
        runs[index].append(item)
        done += os.path.getsize(item[2])
    return runs


def code_pieces(data, offset):
    """The pieces of the 64-bit program `data` (a file's bytes, at `offset` in
    the archive) that the filters take: its executable sections and its
    exception table as the file holds them, cut into at most CODE_PIECE
    bytes, as (archive offset, length, image address, image size, kind).
    Empty for anything else: 32-bit programs (whose 32-bit displacements
    are mostly absolute already), data, a file whose headers do not add
    up."""
    if data[:2] != b"MZ":
        return []
    try:
        pe = pefile.PE(data=data, fast_load=True)
    except pefile.PEFormatError:
        return []
    if pe.FILE_HEADER.Machine != MACHINE_AMD64:
        return []
    image = pe.OPTIONAL_HEADER.SizeOfImage
    regions = []  # (file offset, length, image address, kind, the length a piece holds)
    for section in pe.sections:
        if not section.Characteristics & (IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE):
            continue
        size = section.SizeOfRawData
        if section.Misc_VirtualSize:
            size = min(size, section.Misc_VirtualSize)
        regions.append((section.PointerToRawData, size, section.VirtualAddress, CODE, CODE_PIECE))
    exceptions = pe.OPTIONAL_HEADER.DATA_DIRECTORY[IMAGE_DIRECTORY_ENTRY_EXCEPTION]
    if exceptions.Size:
        try:
            start = pe.get_offset_from_rva(exceptions.VirtualAddress)
        except pefile.PEFormatError:  # the table lies beyond the file's end
            start = None
        if start is not None:
            # Whole entries in each piece: each begins the chain of steps anew.
            regions.append((start, exceptions.Size - exceptions.Size % 12, exceptions.VirtualAddress,
                            EXCEPTION_TABLE, CODE_PIECE - CODE_PIECE % 12))
    pieces = []
    for start, size, address, kind, most in regions:
        size = max(0, min(size, len(data) - start))
        size_of_image = max(image, address + size)
        if not size or size_of_image > CODE_FILTER_MAX_IMAGE:
            continue
        for at in range(0, size, most):
            pieces.append((offset + start + at, min(most, size - at), address + at, size_of_image, kind))
    pieces.sort()
    # Regions that overlap in the file: each byte goes through a filter once.
    kept = []
    for piece in pieces:
        if not kept or piece[0] >= kept[-1][0] + kept[-1][1]:
            kept.append(piece)
    return kept


def write_archive(items, out):
    """Writes the archive of `items`; returns its file bytes and the code
    pieces of its programs."""
    total = 0
    pieces = []
    for kind, name, path in items:
        check_name(name)
        encoded = name.encode("utf-16-le")
        out.write(struct.pack("<BH", kind, len(encoded) // 2) + encoded)
        if kind == LISTED:
            out.write(struct.pack("<Q", os.path.getsize(path)))
        elif kind == FILE:
            size = os.path.getsize(path)
            out.write(struct.pack("<Q", size))
            with open(path, "rb") as f:
                data = f.read()
            if len(data) != size:
                fail("%s changed while it was read" % path)
            pieces += code_pieces(data, out.tell())
            out.write(data)
            total += size
    out.write(struct.pack("<B", END))
    return total, pieces


def build_filter_tool(scratch):
    """The code filter for this machine, from the setup's own source."""
    tool = os.path.join(scratch, "code_filter_tool")
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        fail("no C compiler (cc) to build the code filter with")
    subprocess.run([compiler, "-O2", "-I", ROOT, "-o", tool,
                    os.path.join(ROOT, "tools", "code_filter", "code_filter_tool.c"),
                    os.path.join(ROOT, "installer", "package", "code_filter.c")], check=True)
    return tool


def stream_dictionary(stream):
    """The dictionary an .xz stream of one LZMA2 block asks for, from its
    block header."""
    flags = stream[13]
    at = 14 + (1 if flags & 0x40 else 0) + (1 if flags & 0x80 else 0)
    if stream[:6] != b"\xfd7zXZ\x00" or flags & 0x3F != 0 or stream[at:at + 2] != b"\x21\x01":
        fail("xz wrote a stream of another shape than one LZMA2 block")
    if flags & 0xC0:
        fail("xz wrote sizes into the block header")
    props = stream[at + 2]
    return (2 | (props & 1)) << (props // 2 + 11)


def browser_version(product):
    """chrome.exe's file version as the setup compares it (the four numbers
    of its VS_FIXEDFILEINFO in one 64-bit value), or None without one: a
    file that is no PE image has none, as the setup reads it."""
    try:
        pe = pefile.PE(os.path.join(product, "chrome.exe"), fast_load=True)
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    except pefile.PEFormatError:
        return None
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        return None
    return fixed[0].FileVersionMS << 32 | fixed[0].FileVersionLS


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def append_package(stub, package):
    """STUB's bytes with `package` and its trailer after the last section,
    marked to run from the swap file and with its checksum set again."""
    image = bytearray(stub)
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        fail("the stub is not a PE file")
    file_header = pe + 4
    sections, characteristics = struct.unpack_from("<H14xH", image, file_header + 2)
    optional_size, = struct.unpack_from("<H", image, file_header + 16)
    optional = file_header + 20
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:
        fail("the stub is not a 64-bit program")
    if struct.unpack_from("<II", image, optional + 112 + 4 * 8) != (0, 0):
        fail("the stub is signed: add the package first, then sign")
    table = optional + optional_size
    end_of_data = 0
    for i in range(sections):
        raw_size, raw_pointer = struct.unpack_from("<II", image, table + 40 * i + 16)
        if raw_size:
            end_of_data = max(end_of_data, raw_pointer + raw_size)
    if end_of_data != len(image):
        fail("the stub has data after its last section")
    # Started from removable media or a network share, Windows copies the
    # image to the swap file first, so its pages cannot change under it.
    struct.pack_into("<H", image, file_header + 18,
                     characteristics | REMOVABLE_RUN_FROM_SWAP | NET_RUN_FROM_SWAP)

    start = len(image)
    image += package
    # The trailer ends on a multiple of 8, where a signature's table begins.
    image += b"\0" * (-(len(image) + TRAILER_SIZE) % 8)
    digest = hashlib.sha256(image[start:]).digest()
    image += TRAILER_MAGIC + struct.pack("<Q", len(image) + TRAILER_SIZE) + digest + struct.pack("<QQ", start, 0)
    checked = pefile.PE(data=bytes(image), fast_load=True)
    struct.pack_into("<I", image, optional + 64, checked.generate_checksum())
    return bytes(image)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("stub")
    parser.add_argument("out")
    parser.add_argument("--product", required=True, help="the product folder")
    parser.add_argument("--font", required=True, help="the emoji font file")
    parser.add_argument("--streams", type=int, default=1,
                        help="file streams, decoded at the same time (each thread holds its dictionary): "
                             "faster to unpack on several cores, larger")
    parser.add_argument("--code-inline", action="store_true",
                        help="leave each file stream's filtered code in it instead of a stream of its own "
                             "(smaller setup program memory, larger file, slower to decode)")
    parser.add_argument("--dict", type=int, default=DICTIONARY_MIB,
                        help="the dictionary, MiB: what the setup holds in memory per stream")
    args = parser.parse_args()
    if not os.path.isfile(os.path.join(args.product, "chrome.exe")):
        fail("the product folder %s holds no chrome.exe" % args.product)
    if not os.path.isfile(args.font):
        fail("the font %s is not a file" % args.font)
    folders, files = entries(args.product, args.font)
    if not 1 <= args.streams <= 8:
        fail("--streams must be 1 to 8")
    if not 1 <= args.dict <= 128:
        fail("--dict must be 1 to 128")
    runs = split(files, args.streams)
    # The first archive lists the files in the order the others hold them.
    listing = [(LISTED, name, path) for run in runs for _, name, path in run]
    groups = [folders + listing] + runs

    # One xz per stream, all at once; each is single-threaded, so its output
    # is the same on every machine. A file stream's filtered pieces go into
    # a companion stream after it, unless --code-inline.
    with tempfile.TemporaryDirectory() as scratch:
        tool = build_filter_tool(scratch)
        jobs = []

        def compress(path, size, entry):
            dictionary = min(args.dict << 20, max(4096, size))
            with open(path + ".xz", "wb") as out:
                xz = subprocess.Popen(["xz", "-T1", "--format=xz", "--check=none",
                                       "--lzma2=preset=9e,dict=%d" % dictionary, "-c", path], stdout=out)
            jobs.append((xz, path + ".xz", entry))

        for index, group in enumerate(groups):
            archive = os.path.join(scratch, "%d.bin" % index)
            with open(archive, "wb") as out:
                unpacked, pieces = write_archive(group, out)
            with open(archive, "rb") as f:
                crc = zlib.crc32(f.read())
            subprocess.run([tool, "forward", archive, archive + ".f"], check=True,
                           input="".join("%d %d %d %d %d\n" % piece for piece in pieces).encode())
            companion = index > 0 and pieces and not args.code_inline
            if companion:
                with open(archive + ".f", "rb") as f:
                    filtered = f.read()
                rest, code, at = [], [], 0
                for offset, length, _, _, _ in pieces:
                    rest.append(filtered[at:offset])
                    code.append(filtered[offset:offset + length])
                    at = offset + length
                rest.append(filtered[at:])
                with open(archive + ".rest", "wb") as f:
                    f.write(b"".join(rest))
                with open(archive + ".code", "wb") as f:
                    f.write(b"".join(code))
                compress(archive + ".rest", os.path.getsize(archive + ".rest"),
                         (unpacked, pieces, crc, COMPANION_FOLLOWS))
                compress(archive + ".code", os.path.getsize(archive + ".code"), (0, [], 0, 0))
            else:
                compress(archive + ".f", os.path.getsize(archive), (unpacked, pieces, crc, 0))
        if len(jobs) > MAX_STREAMS:
            fail("%d streams, more than the setup takes (%d): fewer --streams, or --code-inline"
                 % (len(jobs), MAX_STREAMS))
        table = b""
        piece_tables = b""
        streams = b""
        for xz, compressed, (unpacked, pieces, crc, flags) in jobs:
            if xz.wait() != 0:
                fail("xz failed")
            with open(compressed, "rb") as f:
                stream = f.read()
            dictionary = stream_dictionary(stream)
            if dictionary > MAX_DICTIONARY:
                fail("a stream asks for a dictionary of %d bytes, more than the setup allows" % dictionary)
            table += struct.pack("<QQIIII", len(stream), unpacked, dictionary, len(pieces), crc, flags)
            piece_tables += b"".join(struct.pack("<QIIII", *piece) for piece in pieces)
            streams += stream
        table += piece_tables

    data = table + streams
    unpacked = sum(job[2][0] for job in jobs)
    version = browser_version(args.product)
    header = (MAGIC + struct.pack("<IIIIQQ", len(jobs), len(files), len(folders),
                                  BROWSER_VERSION if version is not None else 0, unpacked, version or 0)
              + b"\0" * 24)
    assert len(header) == HEADER_SIZE
    with open(args.stub, "rb") as f:
        image = append_package(f.read(), header + data)
    with open(args.out + ".part", "wb") as f:
        f.write(image)
    os.replace(args.out + ".part", args.out)
    print("%s: %d files, %d bytes packed into %d" % (args.out, len(files), unpacked, len(data)))


if __name__ == "__main__":
    main()

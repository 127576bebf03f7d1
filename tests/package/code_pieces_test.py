#!/usr/bin/env python3
"""Which bytes of a package make_setup.py hands to the setup's filters, as a
table of programs: a real 64-bit program gives its executable sections
(code) and its exception table, each piece inside the file and whole
entries in the table; the same image with no executable section, a 32-bit
program, data that starts like a program, and a program cut short inside
its headers give no code. Then the pieces of a real program go through the
filters and back, byte for byte, with the host tool make_setup.py builds.

Usage: code_pieces_test.py BIN_DIR  (the built programs)"""
import importlib.util
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
script = importlib.util.spec_from_file_location(
    "make_setup", os.path.join(HERE, "..", "..", "scripts", "make_setup.py"))
make_setup = importlib.util.module_from_spec(script)
script.loader.exec_module(make_setup)

bin_dir = sys.argv[1]
failures = []


def expect(label, ok, detail=""):
    print("%s %s%s" % ("ok  " if ok else "FAIL", label, "" if ok else " -> %s" % (detail,)))
    if not ok:
        failures.append(label)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def without_executable_sections(data):
    """`data` with every section marked as plain initialised data."""
    image = bytearray(data)
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    sections, = struct.unpack_from("<H", image, pe + 6)
    optional_size, = struct.unpack_from("<H", image, pe + 20)
    table = pe + 24 + optional_size
    for i in range(sections):
        struct.pack_into("<I", image, table + 40 * i + 36, 0x40000040)
    return bytes(image)


program = read(os.path.join(bin_dir, "quillvane_setup.exe"))
OFFSET = 1000  # where the file's bytes begin in the archive
cases = [
    ("a 64-bit program", program, True),
    ("the same image with no executable section", without_executable_sections(program), False),
    ("a 32-bit program", read(os.path.join(bin_dir, "uninstall.exe")), False),
    ("data that begins with MZ", b"MZ" + bytes(range(256)) * 64, False),
    ("a program cut inside its headers", program[:300], False),
]
for label, data, has_code in cases:
    pieces = make_setup.code_pieces(data, OFFSET)
    code = [p for p in pieces if p[4] == make_setup.CODE]
    tables = [p for p in pieces if p[4] == make_setup.EXCEPTION_TABLE]
    expect(label + ": code pieces exactly when it has code", bool(code) == has_code, pieces[:3])
    inside = all(OFFSET <= o and o + n <= OFFSET + len(data) and 0 < n <= make_setup.CODE_PIECE
                 for o, n, _, _, _ in pieces)
    expect(label + ": every piece inside the file", inside, pieces[:3])
    ordered = all(a[0] + a[1] <= b[0] for a, b in zip(pieces, pieces[1:]))
    expect(label + ": pieces in order, none overlapping", ordered)
    if has_code:
        expect(label + ": its exception table, whole entries", len(tables) >= 1 and
               all(n % 12 == 0 for _, n, _, _, _ in tables), tables)

# The pieces through the filters and back, in an archive of their own.
with tempfile.TemporaryDirectory() as scratch:
    tool = make_setup.build_filter_tool(scratch)
    archive = os.path.join(scratch, "archive")
    with open(archive, "wb") as f:
        f.write(b"\0" * OFFSET + program)
    lines = "".join("%d %d %d %d %d\n" % p for p in make_setup.code_pieces(program, OFFSET)).encode()
    subprocess.run([tool, "forward", archive, archive + ".f"], input=lines, check=True)
    subprocess.run([tool, "inverse", archive + ".f", archive + ".r"], input=lines, check=True)
    expect("the filters change the program", read(archive + ".f") != read(archive))
    expect("and give it back byte for byte", read(archive + ".r") == read(archive))

print("%d failed" % len(failures) if failures else "all passed")
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""make_setup.py refuses, with a clear message, every package that Windows
could not unpack: names that differ only in case, every name Windows keeps
for a device (with or without an extension, the superscript port digits
included), and folders reached again through a link. Each row is a product
folder with one fault; each must be refused, and a clean one accepted."""
import importlib.util
import io
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
script = importlib.util.spec_from_file_location(
    "make_setup", os.path.join(HERE, "..", "..", "scripts", "make_setup.py"))
make_setup = importlib.util.module_from_spec(script)
script.loader.exec_module(make_setup)


def touch(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"x")


def refused(product, font):
    """The message make_setup gives for `product`, or None when it packs it."""
    try:
        folders, files = make_setup.entries(product, font)
        make_setup.write_archive(folders + files, io.BytesIO())
    except SystemExit as e:
        return str(e)
    return None


def main():
    rows = [
        ("case twins, files", lambda p: (touch(p + "/a.dll"), touch(p + "/A.dll")), "differ only in case"),
        ("case twins, folder and file", lambda p: (touch(p + "/Res/x"), touch(p + "/res/y")), "differ only in case"),
        ("case twins, non-ASCII", lambda p: (touch(p + "/\u00e9.txt"), touch(p + "/\u00c9.txt")),
         "differ only in case"),
    ]
    for device in ["CON", "nul", "COM0", "COM1", "com9", "LPT0", "LPT9", "COM\u00b9", "COM\u00b2", "LPT\u00b3",
                   "CONIN$", "CONOUT$"]:
        for suffix in ["", ".txt", ".tar.gz", " .txt"]:
            name = device + suffix
            rows.append(("device name %r" % name, lambda p, n=name: touch(p + "/sub/" + n), "device"))
    rows.append(("device name as a folder", lambda p: touch(p + "/LPT1/file.txt"), "device"))
    rows.append(("a link to a folder above", lambda p: os.symlink("..", p + "/loop"), "link"))
    rows.append(("a link to itself's parent deeper down",
                 lambda p: (os.makedirs(p + "/a/b"), os.symlink(os.path.abspath(p + "/a"), p + "/a/b/up")), "link"))

    failures = 0
    with tempfile.TemporaryDirectory() as work:
        font = os.path.join(work, "font.ttf")
        touch(font)
        clean = os.path.join(work, "clean")
        touch(clean + "/chrome.exe")
        touch(clean + "/COM10.txt")  # not a device
        touch(clean + "/lpt.txt")
        touch(clean + "/console.txt")
        message = refused(clean, font)
        print("%-50s %s" % ("a clean package", "accepted" if message is None else "REFUSED: " + message))
        failures += message is not None
        for i, (what, make, expected) in enumerate(rows):
            product = os.path.join(work, "p%d" % i)
            touch(product + "/chrome.exe")
            make(product)
            message = refused(product, font)
            ok = message is not None and expected in message and message.startswith("make_setup.py: ")
            print("%-50s %s" % (what, ("refused: " + message) if message else "ACCEPTED"))
            failures += not ok
    print("%d of %d rows wrong" % (failures, len(rows) + 1))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Lays out the benchmark's package: the folder that holds the product folder
"Quillvane" and NotoEmoji.ttf, shaped like a Chromium browser build.

At --scale 1: one main library of 200 MB, a resources file of 10 MB, 50
locale files of 0.7 MB in locales/, 100 small files spread over a few nested
folders, plus the stand-in chrome.exe and the real uninstall.exe: about
250 MB in about 150 files. --scale multiplies both the size and the count
(the main library and the resources file grow, and so do the number of
locale and small files).

The bytes are deterministic: each generated file's content comes from a
generator seeded with its own name and length, so the same scale always
gives the same tree, whatever the order it is written in. A finished tree is
marked with a stamp and reused; the two programs and the font are copied in
afresh every time (the build may have changed them).
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import sys

LAYOUT_VERSION = 1
MAX_SCALE = 64
MB = 1000 * 1000
CHUNK = 4 * 1024 * 1024

LOCALES = (
    "af am ar bg bn ca cs da de el en-GB en-US es es-419 et fa fi fil fr gu he hi hr hu id "
    "it ja kn ko lt lv ml mr ms nb nl pl pt-BR pt-PT ro ru sk sl sr sv sw ta te th tr uk"
).split()
# A few nested folders for the small files, deepest last.
SMALL_FOLDERS = (
    "",
    "resources",
    "resources/themes",
    "resources/themes/classic",
    "extensions",
    "extensions/reader",
    "extensions/reader/assets",
    "data",
)


def layout(scale):
    """[(relative path, size)] of the generated files at `scale`."""
    files = [("chrome.dll", round(200 * MB * scale)), ("resources.pak", round(10 * MB * scale))]
    locale_count = max(1, round(50 * scale))
    for i in range(locale_count):
        name = LOCALES[i % len(LOCALES)]
        if i >= len(LOCALES):
            name += "-%d" % (i // len(LOCALES))
        files.append(("locales/%s.pak" % name, 700 * 1000))
    small_count = max(1, round(100 * scale))
    sizes = random.Random("small-file-sizes").choices(
        (512, 2 * 1024, 9 * 1024, 31 * 1024, 70 * 1024, 140 * 1024), k=small_count)
    for i, size in enumerate(sizes):
        folder = SMALL_FOLDERS[i % len(SMALL_FOLDERS)]
        name = "part-%03d.%s" % (i, ("bin", "dat", "json", "js", "png")[i % 5])
        files.append((folder + "/" + name if folder else name, size))
    return files


def write_file(path, size, seed):
    generator = random.Random(seed)
    with open(path, "wb") as out:
        left = size
        while left > 0:
            n = min(CHUNK, left)
            out.write(generator.randbytes(n))
            left -= n


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--out", required=True, help="package folder to make")
    parser.add_argument("--browser", required=True, help="the stand-in chrome.exe")
    parser.add_argument("--uninstaller", required=True, help="the built uninstall.exe")
    parser.add_argument("--font", required=True, help="a TrueType font to ship as NotoEmoji.ttf")
    args = parser.parse_args()
    if not 0 < args.scale <= MAX_SCALE:
        parser.error("--scale must be above 0 and at most %g" % MAX_SCALE)

    files = layout(args.scale)
    product = os.path.join(args.out, "Quillvane")
    stamp_path = os.path.join(args.out, ".layout")
    stamp = {"version": LAYOUT_VERSION, "scale": args.scale,
             "files": hashlib.sha256(json.dumps(files).encode()).hexdigest()}
    try:
        with open(stamp_path) as f:
            reuse = json.load(f) == stamp
    except (OSError, ValueError):
        reuse = False

    if not reuse:
        shutil.rmtree(args.out, ignore_errors=True)
        for rel, size in files:
            path = os.path.join(product, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            write_file(path, size, "%s:%d" % (rel, size))
    shutil.copyfile(args.browser, os.path.join(product, "chrome.exe"))
    shutil.copyfile(args.uninstaller, os.path.join(product, "uninstall.exe"))
    shutil.copyfile(args.font, os.path.join(args.out, "NotoEmoji.ttf"))
    if not reuse:
        with open(stamp_path, "w") as f:
            json.dump(stamp, f)

    total = count = 0
    for root, _, names in os.walk(product):
        for name in names:
            total += os.path.getsize(os.path.join(root, name))
            count += 1
    json.dump({"scale": args.scale, "bytes": total, "files": count, "reused": reuse}, sys.stdout)
    print()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Runs scripts/package.sh on a sample browser folder made here and checks
what a release engineer relies on: the package layout, the zip holding the
same files, checksums that verify, refusals that write nothing, and inputs
left as they were.

Usage: package_test.py PACKAGE_SH BIN_DIR  (the programs package.sh takes)
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

package_sh, bin_dir = sys.argv[1], sys.argv[2]
failures = []
checks = 0


def expect(label, ok, detail=""):
    global checks
    checks += 1
    print("%s %s%s" % ("ok  " if ok else "FAIL", label, "" if ok else " -> %s" % (detail,)))
    if not ok:
        failures.append(label)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def tree(root):
    """{relative path: bytes, or None for a folder}; {} when root is absent."""
    found = {}
    for folder, folders, files in os.walk(root):
        for name in folders:
            found[os.path.relpath(os.path.join(folder, name), root) + "/"] = None
        for name in files:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = read(path)
    return found


def state(root):
    """What "unchanged" means for an input, a folder or a single file:
    contents, modes and times."""
    if os.path.isfile(root):
        info = os.stat(root)
        return {root: (info.st_mode, info.st_mtime_ns, hashlib.sha256(read(root)).hexdigest())}
    result = {}
    for folder, _, files in os.walk(root):
        for name in [""] + files:
            path = os.path.join(folder, name)
            info = os.stat(path)
            result[path] = (info.st_mode, info.st_mtime_ns,
                            hashlib.sha256(read(path)).hexdigest() if name else None)
    return result


def run(*args):
    return subprocess.run([package_sh] + list(args), capture_output=True, text=True)


work = tempfile.mkdtemp()
try:
    # A browser folder with a stale uninstall.exe, nested files, an empty
    # folder and a name with a space; the font is any file.
    browser = os.path.join(work, "browser build")
    browser_files = {
        "chrome.exe": b"MZ stand-in browser",
        "uninstall.exe": b"an older uninstaller that must not ship",
        "resources.pak": b"r" * 5000,
        "locales/en-US.pak": b"en-US",
        "locales/de.pak": b"de",
        "MEIPreload/manifest.json": b"{}",
        "file with space.dat": b"space",
    }
    for name, data in browser_files.items():
        write(os.path.join(browser, name), data)
    os.makedirs(os.path.join(browser, "MEIPreload", "empty"))
    font = os.path.join(work, "emoji.ttf")
    write(font, b"font bytes")
    inputs_before = {**state(browser), **state(font)}

    out = os.path.join(work, "out", "package")
    result = run("--browser", browser, "--font", font, "--out", out)
    expect("packages the sample browser", result.returncode == 0, result.stderr)

    # The layout: the browser's files with the built uninstall.exe, the
    # installer and the font beside them, the checksum list and the zip.
    built = tree(out)
    zips = [name for name in built if name.endswith(".zip") and "/" not in name]
    expect("one zip at the top", len(zips) == 1, sorted(built))
    package = {name: data for name, data in built.items() if name not in zips}
    expected = {"Quillvane/" + name: data for name, data in browser_files.items()}
    expected.update({
        "Quillvane/": None,
        "Quillvane/locales/": None,
        "Quillvane/MEIPreload/": None,
        "Quillvane/MEIPreload/empty/": None,
        "Quillvane/uninstall.exe": read(os.path.join(bin_dir, "uninstall.exe")),
        "quillvane_installer.exe": read(os.path.join(bin_dir, "quillvane_installer.exe")),
        "NotoEmoji.ttf": b"font bytes",
    })
    listed = package.pop("SHA256SUMS", b"")
    expect("layout", package == expected,
           "differs in %s" % sorted(k for k in set(package) ^ set(expected) | {
               k for k in package if k in expected and package[k] != expected[k]}))

    # The checksums cover every file of the package and verify.
    sums = subprocess.run(["sha256sum", "-c", "--strict", "SHA256SUMS"], cwd=out, capture_output=True, text=True)
    expect("sha256sum -c verifies", sums.returncode == 0, sums.stdout + sums.stderr)
    files = sorted(name for name, data in package.items() if data is not None)
    names = sorted(line.split("  ", 1)[1] for line in listed.decode().splitlines())
    expect("SHA256SUMS lists every file", names == files, names)

    # The zip holds the same files and folders, checksum list included.
    if zips:
        with zipfile.ZipFile(os.path.join(out, zips[0])) as archive:
            zipped = {info.filename: None if info.is_dir() else archive.read(info)
                      for info in archive.infolist()}
        expect("zip holds the package", zipped == dict(package, SHA256SUMS=listed), sorted(zipped))

    # Without a browser and a font: the stand-in browser, as the demo uses it.
    sample = os.path.join(work, "sample")
    result = run("--out", sample)
    expect("packages the stand-in browser", result.returncode == 0
           and read(os.path.join(sample, "Quillvane", "chrome.exe")) == read(os.path.join(bin_dir, "standin", "chrome.exe"))
           and read(os.path.join(sample, "NotoEmoji.ttf")) == read("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
           and subprocess.run(["sha256sum", "-c", "--quiet", "SHA256SUMS"], cwd=sample).returncode == 0,
           result.stderr)

    # Refusals: each leaves its output as it was and says why.
    no_chrome = os.path.join(work, "no chrome")
    write(os.path.join(no_chrome, "resources.pak"), b"r")
    occupied = os.path.join(work, "occupied")
    write(os.path.join(occupied, "keep.txt"), b"keep")
    fresh = os.path.join(work, "fresh")
    refusals = (
        ("folder without chrome.exe", ["--browser", no_chrome, "--font", font, "--out", fresh],
         fresh, "holds no chrome.exe"),
        ("non-empty output folder", ["--browser", browser, "--font", font, "--out", occupied],
         occupied, "is not empty"),
        ("missing font", ["--browser", browser, "--font", font + ".missing", "--out", fresh],
         fresh, "is not a file"),
        ("output inside the browser folder", ["--browser", browser, "--font", font,
                                              "--out", os.path.join(browser, "out")],
         os.path.join(browser, "out"), "inside the browser folder"),
        ("browser without font", ["--browser", browser, "--out", fresh], fresh, "needs --font"),
    )
    for label, args, target, message in refusals:
        before = tree(target)
        result = run(*args)
        expect("refuses: " + label,
               result.returncode != 0 and message in result.stderr and tree(target) == before
               and os.path.exists(target) == bool(before),
               (result.returncode, result.stderr))

    expect("inputs unchanged", {**state(browser), **state(font)} == inputs_before)
finally:
    shutil.rmtree(work)

print("package.sh: %d of %d checks as expected" % (checks - len(failures), checks))
sys.exit(1 if failures else 0)

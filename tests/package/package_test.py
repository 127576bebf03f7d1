#!/usr/bin/python3
"""Runs scripts/package.sh on a sample browser folder made here and checks
what a release engineer relies on: the package layout, the zip holding the
same files, checksums that verify, refusals that write nothing, inputs left
as they were, the same bytes from the same inputs, signed programs that
verify against the certificate they were signed with, and time stamps from a
time-stamping authority the test runs on the loopback address.

Usage: package_test.py PACKAGE_SH BIN_DIR  (the programs package.sh takes)
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
import lzma
import struct
import zlib

import socket

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from throwaway_signer import make_signer  # noqa: E402
from throwaway_tsa import TimeStampingAuthority, make_tsa_certificate  # noqa: E402

package_sh, bin_dir = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.dirname(os.path.abspath(package_sh)))
import make_setup  # noqa: E402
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


def run(*args, env=None):
    return subprocess.run([package_sh] + list(args), capture_output=True, text=True,
                          env=dict(os.environ, **(env or {})))


def zip_entries(path):
    """[(name, date_time, mode)] in the zip's own order."""
    with zipfile.ZipFile(path) as archive:
        return [(info.filename, info.date_time, info.external_attr >> 16) for info in archive.infolist()]


def dos_time(epoch):
    """What a zip entry holds for a time: UTC, seconds rounded down to even."""
    t = time.gmtime(epoch)[:6]
    return t[:5] + (t[5] - t[5] % 2,)


def verify_signature(path, crt):
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", crt, "-in", path],
                            capture_output=True, text=True)
    return result.returncode == 0 and "Signature verification: ok" in result.stdout, result.stdout + result.stderr


def verify_time_stamp(path, crt, tsa_crt):
    """Whether the signature verifies and carries a time stamp that verifies
    against tsa_crt."""
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", crt, "-TSA-CAfile", tsa_crt, "-in", path],
                            capture_output=True, text=True)
    return (result.returncode == 0 and "Signature verification: ok" in result.stdout
            and "Timestamp Server Signature verification: ok" in result.stdout), result.stdout + result.stderr


def package_offset(path):
    """Where a one-file setup's package begins: the end of its image's last section."""
    return pefile.PE(path, fast_load=True).get_overlay_data_start_offset()


def unfiltered(archive, pieces):
    """`archive` with its code pieces given back by the setup's own filter,
    built for this machine as make_setup.py builds it."""
    with tempfile.TemporaryDirectory() as scratch:
        tool = make_setup.build_filter_tool(scratch)
        write(os.path.join(scratch, "in"), archive)
        subprocess.run([tool, "inverse", os.path.join(scratch, "in"), os.path.join(scratch, "out")], check=True,
                       input="".join("%d %d %d %d %d\n" % piece for piece in pieces).encode())
        return read(os.path.join(scratch, "out"))


def setup_contents(path):
    """{archive name with "/": bytes, or None for a folder} of a one-file setup."""
    data = read(path)[package_offset(path):]
    assert data[:8] == b"QVSETUP5"
    streams, = struct.unpack_from("<I", data, 8)
    entries = [struct.unpack_from("<QQIIII", data, 64 + 32 * i) for i in range(streams)]
    at = 64 + 32 * streams
    tables = []
    for _, _, _, count, _, _ in entries:
        tables.append([struct.unpack_from("<QIIII", data, at + 24 * i) for i in range(count)])
        at += 24 * count
    decoded = []
    for size, *_ in entries:
        decoded.append(lzma.decompress(data[at:at + size]))
        at += size
    contents = {}
    listed = {}
    index = 0
    while index < streams:
        _, _, _, _, crc, flags = entries[index]
        pieces = tables[index]
        archive = decoded[index]
        if flags & 1:
            # The pieces come from the companion that follows, in order.
            rest, code = archive, decoded[index + 1]
            woven, from_rest, from_code = bytearray(), 0, 0
            for offset, length, _, _, _ in pieces:
                gap = offset - len(woven)
                woven += rest[from_rest:from_rest + gap]
                from_rest += gap
                woven += code[from_code:from_code + length]
                from_code += length
            woven += rest[from_rest:]
            assert from_code == len(code)
            archive = bytes(woven)
            index += 1
        archive = unfiltered(archive, pieces)
        assert zlib.crc32(archive) == crc
        index += 1
        position = 0
        while archive[position] != 0:
            kind, length = struct.unpack_from("<BH", archive, position)
            name = archive[position + 3:position + 3 + 2 * length].decode("utf-16-le").replace("\\", "/")
            position += 3 + 2 * length
            if kind == 1:
                contents[name + "/"] = None
            elif kind == 3:
                listed[name], = struct.unpack_from("<Q", archive, position)
                position += 8
            else:
                file_size, = struct.unpack_from("<Q", archive, position)
                contents[name] = archive[position + 8:position + 8 + file_size]
                position += 8 + file_size
    # The first archive lists every file with its size, and only those.
    assert listed == {name: len(data) for name, data in contents.items() if data is not None}, listed
    return contents


def msi_setup(path):
    """The one-file setup an MSI carries in its Binary table."""
    result = subprocess.run(["msiinfo", "extract", path, "Binary.QuillvaneSetup"], capture_output=True)
    return result.stdout if result.returncode == 0 else None


def signed(path):
    pe = pefile.PE(path, fast_load=True)
    security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    return security.Size != 0


work = tempfile.mkdtemp()
authority = None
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
    setups = [name for name in built if name.endswith("-setup.exe") and "/" not in name]
    expect("one one-file setup at the top", len(setups) == 1, sorted(built))
    msis = [name for name in built if name.endswith(".msi") and "/" not in name]
    expect("one MSI at the top", len(msis) == 1, sorted(built))
    package = {name: data for name, data in built.items() if name not in zips + setups + msis}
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
    files = sorted([name for name, data in package.items() if data is not None] + setups + msis)
    names = sorted(line.split("  ", 1)[1] for line in listed.decode().splitlines())
    expect("SHA256SUMS lists every file", names == files, names)

    # The one-file setup is the built setup program with the package's
    # files inside it: the same bytes, each under its own name.
    if setups:
        unpacked = setup_contents(os.path.join(out, setups[0]))
        expect("the setup holds the package",
               unpacked == {name: data for name, data in package.items()
                            if name.startswith("Quillvane/") or name == "NotoEmoji.ttf"},
               sorted(set(unpacked) ^ set(package)))
        stub = read(os.path.join(bin_dir, "quillvane_setup.exe"))
        headers = pefile.PE(data=stub, fast_load=True).OPTIONAL_HEADER.SizeOfHeaders
        expect("the setup is the setup program",
               read(os.path.join(out, setups[0]))[headers:len(stub)] == stub[headers:])

    # The MSI carries the one-file setup, byte for byte.
    if msis and setups:
        expect("the MSI carries the one-file setup",
               msi_setup(os.path.join(out, msis[0])) == built[setups[0]])

    # The zip holds the same files and folders, checksum list included, but
    # not the one-file setup or the MSI, downloads of their own.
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

    # Same inputs, same bytes: a second run at another time, from a copy of
    # the browser folder whose files carry other times, gives the same
    # package, zip and checksum list included. Every entry and file carries
    # the commit's time; the zip lists its entries by name with fixed modes.
    root = os.path.dirname(os.path.dirname(os.path.abspath(package_sh)))
    commit_time = int(subprocess.run(["git", "-C", root, "log", "-1", "--format=%ct"],
                                     capture_output=True, text=True, check=True).stdout)
    browser_copy = os.path.join(work, "browser copy")
    shutil.copytree(browser, browser_copy)
    for folder, _, names in os.walk(browser_copy):
        for name in names:
            os.utime(os.path.join(folder, name), (1234567890, 1234567890))
    again = os.path.join(work, "again")
    result = run("--browser", browser_copy, "--font", font, "--out", again)
    expect("a second run gives the same bytes", result.returncode == 0 and tree(again) == built,
           result.stderr or sorted(k for k in set(tree(again)) | set(built) if tree(again).get(k) != built.get(k)))
    if zips:
        entries = zip_entries(os.path.join(out, zips[0]))
        expect("zip entries in name order", [e[0] for e in entries] == sorted(e[0] for e in entries),
               [e[0] for e in entries])
        expect("zip entries carry the commit's time",
               {e[1] for e in entries} == {dos_time(commit_time)}, {e[1] for e in entries})
        expect("zip entries' modes", {(e[0].endswith("/"), e[2]) for e in entries}
               == {(True, 0o40755), (False, 0o100644)}, {(e[0], oct(e[2])) for e in entries})
    times = {os.stat(os.path.join(folder, name)).st_mtime
             for folder, folders, names in os.walk(out) for name in folders + names + ["."]}
    expect("package files carry the commit's time", times == {commit_time}, times)

    dated = os.path.join(work, "dated")
    result = run("--browser", browser, "--font", font, "--out", dated, env={"SOURCE_DATE_EPOCH": "1700000001"})
    dated_zips = [n for n in os.listdir(dated) if n.endswith(".zip")] if result.returncode == 0 else []
    expect("SOURCE_DATE_EPOCH sets the time", len(dated_zips) == 1
           and {e[1] for e in zip_entries(os.path.join(dated, dated_zips[0]))} == {dos_time(1700000001)}
           and os.stat(os.path.join(dated, "SHA256SUMS")).st_mtime == 1700000001,
           result.stderr)

    # Signing: the two programs in the output carry a signature that
    # verifies against the certificate they were signed with, and not
    # against another; removing it gives back the built bytes. The checksum
    # list and the zip hold the signed files; the built programs stay
    # unsigned.
    keys = os.path.join(work, "keys")
    os.makedirs(keys)
    pfx, crt, password = make_signer(keys)
    _, other_crt, _ = make_signer(keys, "other")
    bin_before = state(bin_dir)
    signed_out = os.path.join(work, "signed out")
    result = run("--browser", browser, "--font", font, "--out", signed_out,
                 "--sign-pfx", pfx, "--sign-password-file", password)
    expect("packages and signs", result.returncode == 0, result.stderr)
    signed_setups = [n for n in os.listdir(signed_out) if n.endswith("-setup.exe")]
    expect("one signed setup", len(signed_setups) == 1, signed_setups)
    if signed_setups:
        path = os.path.join(signed_out, signed_setups[0])
        ok, detail = verify_signature(path, crt)
        expect("signature verifies: the one-file setup", ok, detail)
        # One byte of the compressed package, after the image, changed: the
        # signature covers it.
        start = package_offset(path)
        data = bytearray(read(path))
        expect("the package follows the image", data[start:start + 8] == b"QVSETUP5")
        damaged = os.path.join(work, "damaged setup.exe")
        data[start + (len(data) - start) // 2] ^= 0x01
        write(damaged, bytes(data))
        expect("a changed package byte fails verification", not verify_signature(damaged, crt)[0])
        signed_msis = [n for n in os.listdir(signed_out) if n.endswith(".msi")]
        expect("one signed MSI", len(signed_msis) == 1, signed_msis)
        if signed_msis:
            msi = os.path.join(signed_out, signed_msis[0])
            ok, detail = verify_signature(msi, crt)
            expect("signature verifies: the MSI", ok, detail)
            expect("signature does not verify against another certificate: the MSI",
                   not verify_signature(msi, other_crt)[0])
            expect("the signed MSI carries the signed setup", msi_setup(msi) == read(path))
        expect("the signed setup holds the signed uninstaller",
               setup_contents(path).get("Quillvane/uninstall.exe")
               == read(os.path.join(signed_out, "Quillvane", "uninstall.exe")))
    for program, built_name in (("quillvane_installer.exe", "quillvane_installer.exe"),
                                ("Quillvane/uninstall.exe", "uninstall.exe")):
        path = os.path.join(signed_out, program)
        if not os.path.exists(path):
            expect("signed " + program, False, "missing")
            continue
        ok, detail = verify_signature(path, crt)
        expect("signature verifies: " + program, ok, detail)
        expect("signature does not verify against another certificate: " + program,
               not verify_signature(path, other_crt)[0])
        expect("no time stamp unless asked for: " + program,
               "Timestamp time" not in verify_signature(path, crt)[1])
        stripped = os.path.join(work, "stripped.exe")
        subprocess.run(["osslsigncode", "remove-signature", "-in", path, "-out", stripped], capture_output=True)
        expect("only a signature was added: " + program,
               os.path.exists(stripped) and read(stripped) == read(os.path.join(bin_dir, built_name)))
        if os.path.exists(stripped):
            os.remove(stripped)
    sums = subprocess.run(["sha256sum", "-c", "--strict", "SHA256SUMS"], cwd=signed_out, capture_output=True, text=True)
    expect("signed package's checksums verify", sums.returncode == 0, sums.stdout + sums.stderr)
    signed_zips = [n for n in os.listdir(signed_out) if n.endswith(".zip")]
    if signed_zips:
        with zipfile.ZipFile(os.path.join(signed_out, signed_zips[0])) as archive:
            expect("zip holds the signed programs",
                   archive.read("quillvane_installer.exe") == read(os.path.join(signed_out, "quillvane_installer.exe"))
                   and archive.read("Quillvane/uninstall.exe")
                   == read(os.path.join(signed_out, "Quillvane", "uninstall.exe")))
    expect("built programs stay unsigned", state(bin_dir) == bin_before
           and not signed(os.path.join(bin_dir, "quillvane_installer.exe"))
           and not signed(os.path.join(bin_dir, "uninstall.exe")))

    # Time stamps: each signature carries one from the authority at the URL,
    # verifiable against that authority's certificate and not another's.
    authority = TimeStampingAuthority(keys)
    _, other_tsa_crt = make_tsa_certificate(keys, "other-tsa")
    stamped_out = os.path.join(work, "stamped out")
    result = run("--browser", browser, "--font", font, "--out", stamped_out,
                 "--sign-pfx", pfx, "--sign-password-file", password, "--timestamp-url", authority.url)
    expect("packages, signs and time-stamps", result.returncode == 0, result.stderr)
    stamped_msis = [n for n in os.listdir(stamped_out) if n.endswith(".msi")] if os.path.isdir(stamped_out) else []
    for program in ["quillvane_installer.exe", "Quillvane/uninstall.exe"] + stamped_msis[:1]:
        path = os.path.join(stamped_out, program)
        ok, detail = verify_time_stamp(path, crt, authority.crt) if os.path.exists(path) else (False, "missing")
        expect("time stamp verifies: " + program, ok, detail)
        expect("time stamp does not verify against another authority: " + program,
               os.path.exists(path) and not verify_time_stamp(path, crt, other_tsa_crt)[0])
    # A loopback port bound but not listening: connections to it are refused.
    closed_port = socket.socket()
    closed_port.bind(("127.0.0.1", 0))
    closed_url = "http://127.0.0.1:%d/" % closed_port.getsockname()[1]

    wrong_password = os.path.join(keys, "wrong.password")
    write(wrong_password, b"not the password\n")
    keyless, _, keyless_password = make_signer(keys, "keyless", with_key=False)
    tls, _, tls_password = make_signer(keys, "tls", extended_usage="serverAuth")
    expired, _, expired_password = make_signer(keys, "expired", expired=True)

    # Refusals: each leaves its output as it was and says why.
    no_chrome = os.path.join(work, "no chrome")
    write(os.path.join(no_chrome, "resources.pak"), b"r")
    occupied = os.path.join(work, "occupied")
    write(os.path.join(occupied, "keep.txt"), b"keep")
    fresh = os.path.join(work, "fresh")
    occupied_empty = os.path.join(work, "empty output")
    os.makedirs(occupied_empty)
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
        ("missing certificate", ["--out", fresh, "--sign-pfx", pfx + ".missing", "--sign-password-file", password],
         fresh, "is not a readable file"),
        ("missing password file", ["--out", fresh, "--sign-pfx", pfx, "--sign-password-file", password + ".missing"],
         fresh, "is not a readable file"),
        ("password file without certificate", ["--out", fresh, "--sign-password-file", password],
         fresh, "needs --sign-pfx"),
        ("wrong password", ["--out", fresh, "--sign-pfx", pfx, "--sign-password-file", wrong_password],
         fresh, "wrong password"),
        ("wrong password, output folder there and empty",
         ["--out", occupied_empty, "--sign-pfx", pfx, "--sign-password-file", wrong_password],
         occupied_empty, "wrong password"),
        ("certificate without its key", ["--out", fresh, "--sign-pfx", keyless, "--sign-password-file", keyless_password],
         fresh, "no certificate with its private key"),
        ("expired certificate", ["--out", fresh, "--sign-pfx", expired, "--sign-password-file", expired_password],
         fresh, "has expired"),
        ("certificate not for code signing", ["--out", fresh, "--sign-pfx", tls, "--sign-password-file", tls_password],
         fresh, "not for code signing"),
        ("time-stamping authority unreachable",
         ["--out", fresh, "--sign-pfx", pfx, "--sign-password-file", password, "--timestamp-url", closed_url],
         fresh, "no time stamp", 1),
        ("time-stamping authority unreachable, output folder there and empty",
         ["--out", occupied_empty, "--sign-pfx", pfx, "--sign-password-file", password, "--timestamp-url", closed_url],
         occupied_empty, "no time stamp", 1),
        ("time-stamping authority answering no time stamp",
         ["--out", fresh, "--sign-pfx", pfx, "--sign-password-file", password,
          "--timestamp-url", authority.url + "garbage"],
         fresh, "no time stamp", 1),
        ("time-stamp URL without certificate", ["--out", fresh, "--timestamp-url", authority.url],
         fresh, "needs --sign-pfx", 2),
    )
    # Where an exit code follows the message, it is checked too.
    for label, args, target, message, *code in refusals:
        before = tree(target)
        existed = os.path.exists(target)
        result = run(*args)
        expect("refuses: " + label,
               result.returncode != 0 and result.returncode in (code or [result.returncode])
               and message in result.stderr and tree(target) == before
               and os.path.exists(target) == existed,
               (result.returncode, result.stderr))

    closed_port.close()

    expect("inputs unchanged", {**state(browser), **state(font)} == inputs_before)
finally:
    if authority:
        authority.stop()
    shutil.rmtree(work)

print("package.sh: %d of %d checks as expected" % (checks - len(failures), checks))
sys.exit(1 if failures else 0)

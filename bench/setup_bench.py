#!/usr/bin/python3
"""The one-file setup against an NSIS installer holding the same files
(SetCompressor /SOLID lzma, 64-bit), 7-Zip's strongest archive of them
(7zz a -t7z -mx9) and one plain xz -9e stream of them as one tar, run by
scripts/bench.sh inside its Wine session (WINEPREFIX, DISPLAY and a
persistent wineserver are set).

Three payloads, each with the stand-in chrome.exe, the built uninstall.exe
and the font:
- "stripped programs": the 64-bit Windows DLLs that Debian's wine64 package
  (8.0) installs, stripped of their debugging sections as a release ships
  them (x86_64-w64-mingw32-strip --strip-debug), those of 0.4 to 4 MB once
  stripped and no two of a family of near-identical files (FAMILIES below);
- "browser-shaped": what a browser ships beside its programs: the 40
  stripped DLLs of REAL_PROGRAMS, ICU's data from Debian's libicu72 as
  icudtl.dat, Debian's gettext catalogs as 50 locale packs and an
  already-compressed resource pack (Debian's distinct gzip'd
  documentation);
- "made-up": Wine's unstripped 64-bit DLLs taken in name order up to a tenth
  short of --payload-mb, plus generated locale and resource files (that
  tenth), kept from earlier runs for continuity.
The installers and the archives are made from each once and kept. Each
round runs both installers silently into fresh folders, and the setup's
decoder alone on our file (bench/helpers/qvdecode.cpp, writing nothing), in
alternating order, after a warm-up round; GNU time measures each run from
start to exit and its peak resident memory (Wine's own included, so the
figure is an upper bound for the program). --sizes-only makes and compares
the files only. --levers also measures what each of the packer's levers
buys, with xz on the same archives.

Prints the figures against their goals, writes them as JSON and draws the
chart (--chart, with python3-matplotlib).
"""
import argparse
import datetime
import hashlib
import json
import os
import concurrent.futures
import importlib.util
import random
import re
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile

import pefile

WINE_DLLS = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Real Windows programs: every second of wine64's DLLs of 0.8 to 6 MB in
# name order, without the families of near-identical files (atl*, d3dx*,
# msvcp*, msvcr*, xactengine*, ...) and the five largest left out.
REAL_PROGRAMS = """
advapi32 avifil32 comdlg32 crypt32 d3d11 d3d9 dbgeng ddraw dinput dmime dmstyle dplayx dsound dxdiagn
evr gdiplus ia2comproxy inetcomm mapi32 mfmediaengine mfreadwrite mp3dmod mscms msctf ntdll qasf qedit
rpcrt4 sapi sechost shlwapi urlmon vbscript webservices winegstreamer winhttp winmm wldap32 wmphoto wuapi
""".split()
# Families of near-identical DLLs, left out of the stripped payload.
FAMILIES = re.compile(r"^(api-ms|atl|concrt|d3dcompiler|d3dx|mfc|msvcirt|msvcm|msvcp|msvcr|ucrtbase|vcomp"
                      r"|x3daudio|xactengine|xapofx|xaudio)")
ICU_DATA = "/usr/lib/x86_64-linux-gnu/libicudata.so.72"
LOCALES = "/usr/share/locale"
COMPRESSED_DOCS = "/usr/share/doc"
STRIP = "x86_64-w64-mingw32-strip"
GOAL_SIZE_RATIO = 0.92        # of NSIS, on the stripped programs
GOAL_SIZE_BELOW_7ZIP = 0.975  # of 7-Zip ultra
GOAL_TIME_RATIO = 0.40        # of NSIS's silent install
GOAL_TIME_OVER_DECODE = 1.25  # of the decoding alone
GOAL_MEMORY = 200 * 1024 * 1024
MB = 1000 * 1000


def log(text):
    print("== " + text, file=sys.stderr, flush=True)


def common_files(folder, browser, uninstaller, font):
    product = os.path.join(folder, "Quillvane")
    shutil.copyfile(browser, os.path.join(product, "chrome.exe"))
    shutil.copyfile(uninstaller, os.path.join(product, "uninstall.exe"))
    shutil.copyfile(font, os.path.join(folder, "NotoEmoji.ttf"))


def strip_into(name, product):
    subprocess.run([STRIP, "--strip-debug", "-o", os.path.join(product, name), os.path.join(WINE_DLLS, name)],
                   check=True)


def make_stripped_payload(folder, browser, uninstaller, font):
    """The stripped real programs below `folder`, made once."""
    stamp = os.path.join(folder, ".complete")
    if os.path.exists(stamp):
        return
    shutil.rmtree(folder, ignore_errors=True)
    product = os.path.join(folder, "Quillvane")
    os.makedirs(product)
    for name in sorted(os.listdir(WINE_DLLS)):
        if not name.endswith(".dll") or FAMILIES.match(name):
            continue
        strip_into(name, product)
        if not 400 * 1000 <= os.path.getsize(os.path.join(product, name)) <= 4 * MB:
            os.remove(os.path.join(product, name))
    common_files(folder, browser, uninstaller, font)
    open(stamp, "w").close()


def make_browser_payload(folder, browser, uninstaller, font):
    """The browser-shaped payload below `folder`, made once."""
    stamp = os.path.join(folder, ".complete")
    if os.path.exists(stamp):
        return
    shutil.rmtree(folder, ignore_errors=True)
    product = os.path.join(folder, "Quillvane")
    os.makedirs(os.path.join(product, "locales"))
    for name in REAL_PROGRAMS:
        strip_into(name + ".dll", product)
    # ICU's data is the library's read-only section.
    subprocess.run(["objcopy", "-O", "binary", "--only-section=.rodata", ICU_DATA,
                    os.path.join(product, "icudtl.dat")], check=True)
    # A locale pack per language: its catalogs one after the other, at most
    # 250 kB, as a browser's locale .pak holds one language's texts.
    languages = sorted(name for name in os.listdir(LOCALES) if os.path.isdir(os.path.join(LOCALES, name, "LC_MESSAGES")))
    packs = 0
    for language in languages:
        messages = os.path.join(LOCALES, language, "LC_MESSAGES")
        data = b"".join(open(os.path.join(messages, name), "rb").read() for name in sorted(os.listdir(messages))
                        if name.endswith(".mo"))[:250 * 1000]
        if len(data) < 100 * 1000:
            continue
        with open(os.path.join(product, "locales", language + ".pak"), "wb") as f:
            f.write(data)
        packs += 1
        if packs == 50:
            break
    # Already compressed: distinct gzip'd files one after the other, 4 MB
    # (many packages ship the same changelog: each goes in once).
    compressed = b""
    seen = set()
    for root, _, names in sorted(os.walk(COMPRESSED_DOCS)):
        for name in sorted(names):
            if name.endswith(".gz") and len(compressed) < 4 * MB:
                data = open(os.path.join(root, name), "rb").read()
                if hashlib.sha256(data).digest() not in seen:
                    seen.add(hashlib.sha256(data).digest())
                    compressed += data
    with open(os.path.join(product, "resources.pak"), "wb") as f:
        f.write(compressed[:4 * MB])
    common_files(folder, browser, uninstaller, font)
    open(stamp, "w").close()


def make_payload(folder, payload_mb, browser, uninstaller, font):
    """The made-up payload's product folder and font below `folder`, made
    once per size."""
    stamp = os.path.join(folder, ".complete")
    if os.path.exists(stamp):
        return
    shutil.rmtree(folder, ignore_errors=True)
    product = os.path.join(folder, "Quillvane")
    os.makedirs(os.path.join(product, "locales"))
    budget = payload_mb * MB * 9 // 10
    for name in sorted(os.listdir(WINE_DLLS)):
        path = os.path.join(WINE_DLLS, name)
        size = os.path.getsize(path)
        if not name.endswith(".dll") or size > budget:
            continue
        shutil.copyfile(path, os.path.join(product, name))
        budget -= size
    # Data a browser ships beside its code: text-like locale files and one
    # resource file of mixed content, deterministic.
    generator = random.Random(17)
    words = [bytes(generator.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(generator.randint(2, 9)))
             for _ in range(4000)]
    for index in range(40):
        with open(os.path.join(product, "locales", "locale-%02d.pak" % index), "wb") as f:
            f.write(b" ".join(generator.choice(words) for _ in range(payload_mb * MB // 400 // 6)))
    with open(os.path.join(product, "resources.pak"), "wb") as f:
        for _ in range(payload_mb // 20 + 1):
            f.write(bytes(generator.getrandbits(8) for _ in range(200000)) + b"\0" * 300000)
    shutil.copyfile(browser, os.path.join(product, "chrome.exe"))
    shutil.copyfile(uninstaller, os.path.join(product, "uninstall.exe"))
    shutil.copyfile(font, os.path.join(folder, "NotoEmoji.ttf"))
    open(stamp, "w").close()


def digest_of(paths):
    h = hashlib.sha256()
    for path in paths:
        with open(path, "rb") as f:
            h.update(f.read())
    return h.hexdigest()[:16]


def build(out, stamp_text, command):
    """Runs `command` to make `out` unless the same inputs made it already."""
    stamp = out + ".inputs"
    if os.path.exists(out) and os.path.exists(stamp) and open(stamp).read() == stamp_text:
        return
    if os.path.exists(out):
        os.remove(out)  # an archiver would add to it
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    with open(stamp, "w") as f:
        f.write(stamp_text)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def timed_run(wine64, args, cwd, scratch):
    """(seconds, peak resident bytes, exit code) of `wine64 args`.

    No pipes: Wine's background services inherit the handles and would hold
    a pipe open after the program has ended."""
    report = os.path.join(scratch, "time.txt")
    result = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%e %M", wine64] + args, cwd=cwd,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(report) as f:
        seconds, kilobytes = f.read().strip().splitlines()[-1].split()
    return float(seconds), int(kilobytes) * 1024, result.returncode


def payload_tar(payload, out):
    """One tar of the product folder and the font, in name order, with no
    owners or times: what one plain xz stream compresses."""
    with tarfile.open(out, "w", format=tarfile.GNU_FORMAT) as tar:
        def clean(info):
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            info.mtime = 0
            return info
        tar.add(os.path.join(payload, "Quillvane"), "Quillvane", filter=clean)
        tar.add(os.path.join(payload, "NotoEmoji.ttf"), "NotoEmoji.ttf", filter=clean)


def measure_sizes(work, label, payload, stub, make_setup, nsis_script, streams=1):
    """Makes the files of `payload` (kept for the same inputs) and returns
    their sizes and the program's share of ours."""
    product = os.path.join(payload, "Quillvane")
    font = os.path.join(payload, "NotoEmoji.ttf")
    files = sorted(os.path.join(root, name) for root, _, names in os.walk(product) for name in names)
    payload_bytes = sum(os.path.getsize(f) for f in files) + os.path.getsize(font)
    tag = label.replace(" ", "-")
    ours = os.path.join(work, tag + "-Quillvane-setup.exe")
    ours2 = os.path.join(work, tag + "-Quillvane-setup-2.exe")
    nsis = os.path.join(work, tag + "-nsis-solid-setup.exe")
    seven = os.path.join(work, tag + "-mx9.7z")
    tar = os.path.join(work, tag + ".tar")
    plain = tar + ".xz"
    # The payload as it lies: a payload made again (its files' times) makes
    # every file again.
    listing = hashlib.sha256()
    for path in files + [font]:
        listing.update(("%s %d %d\n" % (path, os.path.getsize(path), os.stat(path).st_mtime_ns)).encode())
    inputs = "%s %d %s" % (payload, payload_bytes, listing.hexdigest()[:16])
    ours_inputs = inputs + " " + digest_of([stub, make_setup, os.path.join(ROOT, "installer", "package",
                                                                           "code_filter.c")])
    log("%s: making the one-file setup (minutes, once per payload)" % label)
    with concurrent.futures.ThreadPoolExecutor(5) as pool:
        jobs = [
            pool.submit(build, ours, ours_inputs,
                        ["/usr/bin/python3", make_setup, stub, ours, "--product", product, "--font", font]),
            pool.submit(build, ours2, ours_inputs, ["/usr/bin/python3", make_setup, stub, ours2, "--product",
                                                    product, "--font", font, "--streams", "2"]),
            pool.submit(build, nsis, inputs + " " + digest_of([nsis_script]),
                        ["makensis", "-V1", "-DOUTFILE=" + nsis, "-DPRODUCT=" + product, "-DFONT=" + font,
                         nsis_script]),
            pool.submit(build, seven, inputs, ["7zz", "a", "-t7z", "-mx9", seven, product, font]),
            pool.submit(build_plain_xz, payload, tar, plain, inputs),
        ]
        for job in jobs:
            job.result()

    # The compressed streams; everything else in the file is the program's.
    with open(ours, "rb") as f:
        table = f.read()[pefile.PE(ours, fast_load=True).get_overlay_data_start_offset():]
    count = int.from_bytes(table[8:12], "little")
    compressed = sum(int.from_bytes(table[64 + 32 * i:72 + 32 * i], "little") for i in range(count))
    size_nsis = os.path.getsize(nsis)
    return {
        "payload": label,
        "payload_bytes": payload_bytes,
        "payload_files": len(files) + 1,
        "size_ours": os.path.getsize(ours),
        "size_ours_2_streams": os.path.getsize(ours2),
        "size_nsis": size_nsis,
        "size_7zip": os.path.getsize(seven),
        "size_xz": os.path.getsize(plain),
        "size_ratio": os.path.getsize(ours) / size_nsis,
        "size_ratio_7zip": os.path.getsize(seven) / size_nsis,
        "size_ratio_xz": os.path.getsize(plain) / size_nsis,
        "program_overhead": os.path.getsize(ours) - compressed,
        "files": {"ours": ours, "ours2": ours2, "nsis": nsis},
    }


def build_plain_xz(payload, tar, plain, inputs):
    stamp = plain + ".inputs"
    if os.path.exists(plain) and os.path.exists(stamp) and open(stamp).read() == inputs:
        return
    payload_tar(payload, tar)
    with open(plain, "wb") as out:
        subprocess.run(["xz", "-9e", "-T1", "-c", tar], stdout=out, check=True)
    os.remove(tar)
    with open(stamp, "w") as f:
        f.write(inputs)


def time_installs(wine64, figures, work, runs, decoder):
    """Runs both installers of one payload silently and our decoder alone,
    alternating, and adds the medians and peaks to `figures`."""
    runs_dir = os.path.join(work, "runs")
    names = ("ours", "nsis", "decode", "ours2", "decode2")
    samples = {name: [] for name in names}
    memory = {name: [] for name in names}
    for round_number in range(runs + 1):
        order = names if round_number % 2 == 0 else tuple(reversed(names))
        for name in order:
            shutil.rmtree(runs_dir, ignore_errors=True)
            os.makedirs(runs_dir)
            target = windows_path(os.path.join(runs_dir, "Quillvane"))
            if name in ("ours", "ours2"):
                command = [windows_path(figures["files"][name]), "--silent", "--no_message_boxes", "--path=" + target]
            elif name == "nsis":
                command = [windows_path(figures["files"]["nsis"]), "/S", "/D=" + target]
            else:
                command = [windows_path(decoder), windows_path(figures["files"]["ours" if name == "decode" else "ours2"])]
            subprocess.run(["sync"])
            seconds, peak, code = timed_run(wine64, command, runs_dir, work)
            installed = sum(os.path.getsize(os.path.join(r, n)) for r, _, ns in os.walk(runs_dir) for n in ns)
            if code != 0 or (not name.startswith("decode") and installed < figures["payload_bytes"] * 0.9):
                sys.exit("setup_bench.py: %s failed: exit code %d, %d bytes installed" % (name, code, installed))
            if round_number > 0:
                samples[name].append(seconds)
                memory[name].append(peak)
    shutil.rmtree(runs_dir, ignore_errors=True)
    for name in names:
        figures["time_%s_s" % name] = samples[name]
        figures["peak_memory_%s" % name] = max(memory[name])
    median = {name: statistics.median(samples[name]) for name in names}
    figures["time_ratio"] = median["ours"] / median["nsis"]
    figures["time_over_decode"] = median["ours"] / median["decode"]
    figures["time_ratio_2_streams"] = median["ours2"] / median["nsis"]
    figures["time_over_decode_2_streams"] = median["ours2"] / median["decode2"]


def load_make_setup(path):
    found = importlib.util.spec_from_file_location("make_setup", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def xz_size(path, options):
    result = subprocess.run(["xz", "-T1", "-c", "--format=xz", "--check=none"] + options + [path],
                            stdout=subprocess.PIPE, check=True)
    return len(result.stdout)


def measure_levers(work, label, payload, make_setup_path):
    """What each of the packer's levers buys: xz on the archive the setup
    holds its files in (one file stream, the files by type, then name),
    the program not counted."""
    make_setup = load_make_setup(make_setup_path)
    product = os.path.join(payload, "Quillvane")
    font = os.path.join(payload, "NotoEmoji.ttf")
    folders, files = make_setup.entries(product, font)
    by_size = sorted(files, key=lambda e: (os.path.splitext(e[1])[1].lower(), os.path.getsize(e[2]), e[1]))
    with tempfile.TemporaryDirectory(dir=work) as scratch:
        tool = make_setup.build_filter_tool(scratch)
        variants = {}

        def archive(name, items, kinds=(make_setup.CODE, make_setup.EXCEPTION_TABLE)):
            path = os.path.join(scratch, name)
            with open(path, "wb") as out:
                _, pieces = make_setup.write_archive(items, out)
            pieces = [p for p in pieces if p[4] in kinds]
            subprocess.run([tool, "forward", path, path + ".f"], check=True,
                           input="".join("%d %d %d %d %d\n" % p for p in pieces).encode())
            return path, pieces

        plain, pieces = archive("files", files)
        code_only, _ = archive("code-only", files, (make_setup.CODE,))
        sized, _ = archive("by-size", by_size)
        # The code pieces alone and the rest, as two streams would hold them.
        with open(plain, "rb") as f:
            data = f.read()
        with open(plain + ".f", "rb") as f:
            filtered = f.read()
        code = b"".join(filtered[o:o + n] for o, n, _, _, _ in pieces)
        rest, at = [], 0
        for o, n, _, _, _ in pieces:
            rest.append(data[at:o])
            at = o + n
        rest.append(data[at:])
        for name, content in (("code", code), ("rest", b"".join(rest))):
            with open(os.path.join(scratch, name), "wb") as f:
                f.write(content)
        big = "--lzma2=preset=9e,dict=64MiB"
        jobs = {
            "x86 filter, lc=0,pb=0 (the setup before)": (plain, ["--x86", big + ",lc=0,pb=0"]),
            "no filter, lc=0,pb=0": (plain, [big + ",lc=0,pb=0"]),
            "no filter, LZMA2 defaults": (plain, [big]),
            "code filter, lc=0,pb=0": (plain + ".f", [big + ",lc=0,pb=0"]),
            "code filter, LZMA2 defaults (kept)": (plain + ".f", [big]),
            "code filter without the exception tables": (code_only + ".f", [big]),
            "code filter, 128 MiB dictionary": (plain + ".f", ["--lzma2=preset=9e,dict=128MiB"]),
            "code filter, files by type then size": (sized + ".f", [big]),
            "code filter, nice_len=273 depth=1000": (plain + ".f", [big + ",nice=273,depth=1000"]),
            "the filtered pieces alone, lc=0,pb=0": (os.path.join(scratch, "code"), [big + ",lc=0,pb=0"]),
            "the filtered pieces alone, LZMA2 defaults": (os.path.join(scratch, "code"), [big]),
            "the rest alone, LZMA2 defaults": (os.path.join(scratch, "rest"), [big]),
        }
        log("%s: measuring the levers (%d xz runs, minutes)" % (label, len(jobs)))
        with concurrent.futures.ThreadPoolExecutor(6) as pool:
            futures = {name: pool.submit(xz_size, path, options) for name, (path, options) in jobs.items()}
            variants = {name: future.result() for name, future in futures.items()}
        variants["the filtered pieces and the rest in two streams"] = (variants["the filtered pieces alone, LZMA2 defaults"]
                                                        + variants["the rest alone, LZMA2 defaults"])
        return {"archive_bytes": len(data), "code_bytes": len(code), "sizes": variants}


def report(figures, runs):
    def line(label, value, goal, ok):
        print("  %-48s %-22s goal %-12s %s" % (label, value, goal, "met" if ok else "NOT MET"))
    label = figures["payload"]
    print("The one-file setup against NSIS (solid LZMA), 7-Zip (-mx9) and xz -9e, %s: %.1f MB in %d files:"
          % (label, figures["payload_bytes"] / MB, figures["payload_files"]))
    print("  sizes: ours %.2f MB (%.3f of NSIS), with --streams 2 %.2f MB (%.3f), NSIS %.2f MB, "
          "7-Zip %.2f MB (%.3f), xz -9e %.2f MB (%.3f)"
          % (figures["size_ours"] / MB, figures["size_ratio"], figures["size_ours_2_streams"] / MB,
             figures["size_ours_2_streams"] / figures["size_nsis"], figures["size_nsis"] / MB,
             figures["size_7zip"] / MB, figures["size_ratio_7zip"], figures["size_xz"] / MB,
             figures["size_ratio_xz"]))
    strict = label == "stripped programs"
    if strict:
        line("size, ours / NSIS", "%.3f" % figures["size_ratio"], "<= %.2f" % GOAL_SIZE_RATIO,
             figures["size_ratio"] <= GOAL_SIZE_RATIO)
        line("size, ours / 7-Zip", "%.3f" % (figures["size_ours"] / figures["size_7zip"]),
             "<= %.3f" % GOAL_SIZE_BELOW_7ZIP, figures["size_ours"] <= figures["size_7zip"] * GOAL_SIZE_BELOW_7ZIP)
    else:
        print("  size, ours / NSIS %.3f, ours / 7-Zip %.3f"
              % (figures["size_ratio"], figures["size_ours"] / figures["size_7zip"]))
    print("  what the program adds to the package: %.1f KiB" % (figures["program_overhead"] / 1024))
    if "levers" in figures:
        sizes = figures["levers"]["sizes"]
        kept = sizes["code filter, LZMA2 defaults (kept)"]
        print("  levers (xz on the setup's archive, %.1f MB, %.1f MB of it filtered; against what the setup keeps):"
              % (figures["levers"]["archive_bytes"] / MB, figures["levers"]["code_bytes"] / MB))
        for name, size in sizes.items():
            print("    %-48s %10d  %+7.2f %%" % (name, size, 100.0 * (size - kept) / kept))
    if "time_ratio" not in figures:
        return
    median = {name: statistics.median(figures["time_%s_s" % name]) for name in ("ours", "nsis", "decode", "ours2",
                                                                              "decode2")}
    print("  silent install, median of %d runs: ours %.2f s, the decoding alone %.2f s, NSIS %.2f s; "
          "with --streams 2: %.2f s, its decoding %.2f s"
          % (runs, median["ours"], median["decode"], median["nsis"], median["ours2"], median["decode2"]))
    if strict:
        line("silent install time, ours / NSIS", "%.3f" % figures["time_ratio"], "<= %.2f" % GOAL_TIME_RATIO,
             figures["time_ratio"] <= GOAL_TIME_RATIO)
        line("silent install / the decoding alone", "%.3f" % figures["time_over_decode"],
             "<= %.2f" % GOAL_TIME_OVER_DECODE, figures["time_over_decode"] <= GOAL_TIME_OVER_DECODE)
        line("peak memory of our setup (Wine's included)", "%.1f MiB" % (figures["peak_memory_ours"] / 2**20),
             "<= 200 MiB", figures["peak_memory_ours"] <= GOAL_MEMORY)
    else:
        print("  silent install, ours / NSIS %.3f, ours / the decoding alone %.3f; peak memory %.1f MiB"
              % (figures["time_ratio"], figures["time_over_decode"], figures["peak_memory_ours"] / 2**20))
    print("  with --streams 2: ours / NSIS %.3f, over its decoding %.3f, peak memory %.1f MiB"
          % (figures["time_ratio_2_streams"], figures["time_over_decode_2_streams"],
             figures["peak_memory_ours2"] / 2**20))
    print("  (NSIS's peak memory, Wine's included: %.1f MiB)" % (figures["peak_memory_nsis"] / 2**20))


def draw_chart(results, path):
    """Size and install time against NSIS, 7-Zip and xz, for each payload."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    labels = [f["payload"] for f in results]
    figure, (sizes, times) = plt.subplots(1, 2, figsize=(11, 4.2))
    width = 0.2
    series = [("ours", "size_ratio"), ("7-Zip -mx9", "size_ratio_7zip"), ("xz -9e", "size_ratio_xz")]
    for index, (name, key) in enumerate(series):
        values = [f[key] for f in results]
        bars = sizes.bar([i + (index - 1) * width for i in range(len(labels))], values, width, label=name)
        sizes.bar_label(bars, fmt="%.3f", fontsize=7)
    sizes.axhline(1.0, color="black", linewidth=0.8)
    sizes.axhline(GOAL_SIZE_RATIO, color="red", linewidth=0.8, linestyle="--", label="goal (stripped)")
    sizes.set_ylim(0.8, 1.1)
    sizes.set_xticks(range(len(labels)), labels)
    sizes.set_title("setup file size, of NSIS /SOLID lzma")
    sizes.legend(fontsize=8)
    timed = [f for f in results if "time_ratio" in f]
    if timed:
        series = [("install", "time_ours_s"), ("decoding alone", "time_decode_s"),
                  ("install, 2 streams", "time_ours2_s")]
        for index, (name, key) in enumerate(series):
            values = [statistics.median(f[key]) / statistics.median(f["time_nsis_s"]) for f in timed]
            bars = times.bar([i + (index - 1) * width for i in range(len(timed))], values, width, label=name)
            times.bar_label(bars, fmt="%.2f", fontsize=7)
        times.axhline(1.0, color="black", linewidth=0.8)
        times.axhline(GOAL_TIME_RATIO, color="red", linewidth=0.8, linestyle="--", label="goal")
        times.set_xticks(range(len(timed)), [f["payload"] for f in timed])
        times.set_title("silent install time, of NSIS's")
        times.legend(fontsize=8)
    figure.tight_layout()
    figure.savefig(path, dpi=110)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("wine64", "stub", "make-setup", "nsis-script", "browser", "uninstaller", "font", "work", "results"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--decoder", help="qvdecode.exe, the decoding alone")
    parser.add_argument("--payload-mb", type=int, default=180, help="the made-up payload's size")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes-only", action="store_true", help="make and compare the files, run nothing")
    parser.add_argument("--levers", action="store_true", help="also measure what each packer lever buys")
    parser.add_argument("--chart", help="draw the chart into this PNG file")
    args = parser.parse_args()

    args.work = os.path.abspath(args.work)  # makensis takes relative paths from its script's folder
    os.makedirs(args.work, exist_ok=True)
    payloads = [("stripped programs", os.path.join(args.work, "payload-stripped"), make_stripped_payload),
                ("browser-shaped", os.path.join(args.work, "payload-browser"), make_browser_payload),
                ("made-up", os.path.join(args.work, "payload-%d" % args.payload_mb), None)]
    log("laying out the payloads (stripped programs, browser-shaped, made-up %d MB)" % args.payload_mb)
    for _, folder, make in payloads:
        if make is not None:
            make(folder, args.browser, args.uninstaller, args.font)
    make_payload(payloads[2][1], args.payload_mb, args.browser, args.uninstaller, args.font)
    results = []
    for label, folder, _ in payloads:
        figures = measure_sizes(args.work, label, folder, args.stub, args.make_setup, args.nsis_script)
        if args.levers and label != "made-up":
            figures["levers"] = measure_levers(args.work, label, folder, args.make_setup)
        if not args.sizes_only:
            time_installs(args.wine64, figures, args.work, args.runs, args.decoder)
        del figures["files"]
        results.append(figures)
    for figures in results:
        report(figures, args.runs)
    os.makedirs(args.results, exist_ok=True)
    out = os.path.join(args.results, "setup-" + datetime.datetime.now().strftime("%Y%m%d-%H%M%S") + ".json")
    with open(out, "w") as f:
        json.dump(results, f, indent=2)
    print("  figures: " + out)
    # Sizes alone would draw the chart with its times empty: the one drawn
    # from a whole run stays.
    if args.chart and not args.sizes_only:
        draw_chart(results, args.chart)
        print("  chart: " + args.chart)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The one-file setup against an NSIS installer holding the same files
(SetCompressor /SOLID lzma, 64-bit) and 7-Zip's strongest archive of them
(7zz a -t7z -mx9), run by scripts/bench.sh inside its Wine session
(WINEPREFIX, DISPLAY and a persistent wineserver are set).

Two payloads, each with the stand-in chrome.exe, the built uninstall.exe and
the font:
- "real programs": a fixed list of 40 of the 64-bit Windows DLLs that
  Debian's wine64 package (8.0) installs, 0.8 to 4 MB each, 77.2 MB, no two
  of one family of near-identical files (REAL_PROGRAMS below);
- "made-up": Wine's 64-bit DLLs taken in name order up to a tenth short of
  --payload-mb, plus generated locale and resource files (that tenth).
The installers and the archive are made from each once and kept. Each
round runs both installers silently into fresh folders, in alternating
order, after a warm-up round; GNU time measures each run from start to exit
and its peak resident memory (Wine's own included, so the figure is an upper
bound for the program). --sizes-only makes and compares the files only.

Prints the figures against their goals and writes them as JSON.
"""
import argparse
import datetime
import hashlib
import json
import os
import random
import shutil
import statistics
import subprocess
import sys

import pefile

WINE_DLLS = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
# Real Windows programs: every second of wine64's DLLs of 0.8 to 6 MB in
# name order, without the families of near-identical files (atl*, d3dx*,
# msvcp*, msvcr*, xactengine*, ...) and the five largest left out.
REAL_PROGRAMS = """
advapi32 avifil32 comdlg32 crypt32 d3d11 d3d9 dbgeng ddraw dinput dmime dmstyle dplayx dsound dxdiagn
evr gdiplus ia2comproxy inetcomm mapi32 mfmediaengine mfreadwrite mp3dmod mscms msctf ntdll qasf qedit
rpcrt4 sapi sechost shlwapi urlmon vbscript webservices winegstreamer winhttp winmm wldap32 wmphoto wuapi
""".split()
GOAL_SIZE_RATIO = {"real programs": 0.94, "made-up": 0.97}
GOAL_TIME_RATIO = 0.50
GOAL_MEMORY = 200 * 1024 * 1024
GOAL_OVERHEAD = 128 * 1024
MB = 1000 * 1000


def log(text):
    print("== " + text, file=sys.stderr, flush=True)


def make_real_payload(folder, browser, uninstaller, font):
    """The real-program payload below `folder`, made once."""
    stamp = os.path.join(folder, ".complete")
    if os.path.exists(stamp):
        return
    shutil.rmtree(folder, ignore_errors=True)
    product = os.path.join(folder, "Quillvane")
    os.makedirs(product)
    for name in REAL_PROGRAMS:
        shutil.copyfile(os.path.join(WINE_DLLS, name + ".dll"), os.path.join(product, name + ".dll"))
    shutil.copyfile(browser, os.path.join(product, "chrome.exe"))
    shutil.copyfile(uninstaller, os.path.join(product, "uninstall.exe"))
    shutil.copyfile(font, os.path.join(folder, "NotoEmoji.ttf"))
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


def measure_sizes(work, label, payload, stub, make_setup, nsis_script):
    """Makes the three files of `payload` (kept for the same inputs) and
    returns their sizes and the program's share of ours."""
    product = os.path.join(payload, "Quillvane")
    font = os.path.join(payload, "NotoEmoji.ttf")
    files = sorted(os.path.join(root, name) for root, _, names in os.walk(product) for name in names)
    payload_bytes = sum(os.path.getsize(f) for f in files) + os.path.getsize(font)
    tag = label.replace(" ", "-")
    ours = os.path.join(work, tag + "-Quillvane-setup.exe")
    nsis = os.path.join(work, tag + "-nsis-solid-setup.exe")
    seven = os.path.join(work, tag + "-mx9.7z")
    inputs = "%s %d" % (payload, payload_bytes)
    log("%s: making the one-file setup (xz at its strongest: minutes, once per payload)" % label)
    build(ours, inputs + " " + digest_of([stub, make_setup]),
          ["/usr/bin/python3", make_setup, stub, ours, "--product", product, "--font", font])
    log("%s: making the NSIS installer (solid LZMA: minutes, once per payload)" % label)
    build(nsis, inputs + " " + digest_of([nsis_script]),
          ["makensis", "-V1", "-DOUTFILE=" + nsis, "-DPRODUCT=" + product, "-DFONT=" + font, nsis_script])
    log("%s: making 7-Zip's archive (-mx9)" % label)
    build(seven, inputs, ["7zz", "a", "-t7z", "-mx9", seven, product, font])

    # The compressed streams; everything else in the file is the program's.
    with open(ours, "rb") as f:
        table = f.read()[pefile.PE(ours, fast_load=True).get_overlay_data_start_offset():]
    streams = int.from_bytes(table[8:12], "little")
    compressed = sum(int.from_bytes(table[64 + 16 * i:72 + 16 * i], "little") for i in range(streams))
    return {
        "payload": label,
        "payload_bytes": payload_bytes,
        "payload_files": len(files) + 1,
        "size_ours": os.path.getsize(ours),
        "size_nsis": os.path.getsize(nsis),
        "size_7zip": os.path.getsize(seven),
        "size_ratio": os.path.getsize(ours) / os.path.getsize(nsis),
        "size_ratio_7zip": os.path.getsize(seven) / os.path.getsize(nsis),
        "program_overhead": os.path.getsize(ours) - compressed,
        "files": {"ours": ours, "nsis": nsis},
    }


def time_installs(wine64, figures, work, runs):
    """Runs both installers of one payload silently, alternating, and adds
    the medians and peaks to `figures`."""
    ours, nsis = figures["files"]["ours"], figures["files"]["nsis"]
    runs_dir = os.path.join(work, "runs")
    samples = {"ours": [], "nsis": []}
    memory = {"ours": [], "nsis": []}
    for round_number in range(runs + 1):
        order = ("ours", "nsis") if round_number % 2 == 0 else ("nsis", "ours")
        for name in order:
            shutil.rmtree(runs_dir, ignore_errors=True)
            os.makedirs(runs_dir)
            target = windows_path(os.path.join(runs_dir, "Quillvane"))
            if name == "ours":
                command = [windows_path(ours), "--silent", "--no_message_boxes", "--path=" + target]
            else:
                command = [windows_path(nsis), "/S", "/D=" + target]
            subprocess.run(["sync"])
            seconds, peak, code = timed_run(wine64, command, runs_dir, work)
            installed = sum(os.path.getsize(os.path.join(r, n)) for r, _, ns in os.walk(runs_dir) for n in ns)
            if code != 0 or installed < figures["payload_bytes"] * 0.9:
                sys.exit("setup_bench.py: %s failed: exit code %d, %d bytes installed" % (name, code, installed))
            if round_number > 0:
                samples[name].append(seconds)
                memory[name].append(peak)
    shutil.rmtree(runs_dir, ignore_errors=True)
    figures["time_ours_s"] = samples["ours"]
    figures["time_nsis_s"] = samples["nsis"]
    figures["time_ratio"] = statistics.median(samples["ours"]) / statistics.median(samples["nsis"])
    figures["peak_memory_ours"] = max(memory["ours"])
    figures["peak_memory_nsis"] = max(memory["nsis"])


def report(figures, runs):
    def line(label, value, goal, ok):
        print("  %-44s %-22s goal %-12s %s" % (label, value, goal, "met" if ok else "NOT MET"))
    label = figures["payload"]
    print("The one-file setup against NSIS (solid LZMA) and 7-Zip (-mx9), %s: %.1f MB in %d files:"
          % (label, figures["payload_bytes"] / MB, figures["payload_files"]))
    print("  sizes: ours %.2f MB, NSIS %.2f MB, 7-Zip %.2f MB (%.3f of NSIS)"
          % (figures["size_ours"] / MB, figures["size_nsis"] / MB, figures["size_7zip"] / MB,
             figures["size_ratio_7zip"]))
    goal = GOAL_SIZE_RATIO[label]
    line("size, ours / NSIS", "%.3f" % figures["size_ratio"], "<= %.2f" % goal, figures["size_ratio"] <= goal)
    line("size, ours / 7-Zip", "%.3f" % (figures["size_ours"] / figures["size_7zip"]), "< 1",
         figures["size_ours"] < figures["size_7zip"])
    line("what the program adds to the package", "%.1f KiB" % (figures["program_overhead"] / 1024),
         "<= 128 KiB", figures["program_overhead"] <= GOAL_OVERHEAD)
    if "time_ratio" not in figures:
        return
    print("  silent install, median of %d runs: ours %.2f s, NSIS %.2f s"
          % (runs, statistics.median(figures["time_ours_s"]), statistics.median(figures["time_nsis_s"])))
    line("silent install time, ours / NSIS", "%.3f" % figures["time_ratio"], "<= %.2f" % GOAL_TIME_RATIO,
         figures["time_ratio"] <= GOAL_TIME_RATIO)
    line("peak memory of our setup (Wine's included)", "%.1f MiB" % (figures["peak_memory_ours"] / 2**20),
         "<= 200 MiB", figures["peak_memory_ours"] <= GOAL_MEMORY)
    print("  (NSIS's peak memory, Wine's included: %.1f MiB)" % (figures["peak_memory_nsis"] / 2**20))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("wine64", "stub", "make-setup", "nsis-script", "browser", "uninstaller", "font", "work", "results"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--payload-mb", type=int, default=180, help="the made-up payload's size")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes-only", action="store_true", help="make and compare the files, run nothing")
    args = parser.parse_args()

    args.work = os.path.abspath(args.work)  # makensis takes relative paths from its script's folder
    os.makedirs(args.work, exist_ok=True)
    payloads = [("real programs", os.path.join(args.work, "payload-real")),
                ("made-up", os.path.join(args.work, "payload-%d" % args.payload_mb))]
    log("laying out the payloads (real programs, made-up %d MB)" % args.payload_mb)
    make_real_payload(payloads[0][1], args.browser, args.uninstaller, args.font)
    make_payload(payloads[1][1], args.payload_mb, args.browser, args.uninstaller, args.font)
    results = []
    for label, folder in payloads:
        figures = measure_sizes(args.work, label, folder, args.stub, args.make_setup, args.nsis_script)
        if not args.sizes_only:
            time_installs(args.wine64, figures, args.work, args.runs)
        del figures["files"]
        results.append(figures)
    for figures in results:
        report(figures, args.runs)
    os.makedirs(args.results, exist_ok=True)
    out = os.path.join(args.results, "setup-" + datetime.datetime.now().strftime("%Y%m%d-%H%M%S") + ".json")
    with open(out, "w") as f:
        json.dump(results, f, indent=2)
    print("  figures: " + out)


if __name__ == "__main__":
    main()

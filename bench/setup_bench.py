#!/usr/bin/python3
"""The one-file setup against an NSIS installer holding the same files
(SetCompressor /SOLID lzma, 64-bit), run by scripts/bench.sh inside its Wine
session (WINEPREFIX, DISPLAY and a persistent wineserver are set).

The payload is real program code: the 64-bit Windows DLLs that Wine installs
on this machine, taken in name order up to --payload-mb, plus generated
locale and resource files (about a tenth), the stand-in chrome.exe and the
built uninstall.exe. Both installers are made from it once per payload and
kept. Each round runs both silently into fresh folders, in alternating
order, after a warm-up round; GNU time measures each run from start to exit
and its peak resident memory (Wine's own included, so the figure is an upper
bound for the program).

Prints the four figures against their goals and writes them as JSON.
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
GOAL_SIZE_RATIO = 1.00
GOAL_TIME_RATIO = 0.80
GOAL_MEMORY = 200 * 1024 * 1024
GOAL_OVERHEAD = 128 * 1024
MB = 1000 * 1000


def log(text):
    print("== " + text, file=sys.stderr, flush=True)


def make_payload(folder, payload_mb, browser, uninstaller, font):
    """The product folder and the font below `folder`, made once per size."""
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("wine64", "stub", "make-setup", "nsis-script", "browser", "uninstaller", "font", "work", "results"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--payload-mb", type=int, default=180)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    payload = os.path.join(args.work, "payload-%d" % args.payload_mb)
    log("laying out the payload (%d MB)" % args.payload_mb)
    make_payload(payload, args.payload_mb, args.browser, args.uninstaller, args.font)
    product = os.path.join(payload, "Quillvane")
    font = os.path.join(payload, "NotoEmoji.ttf")
    files = sorted(os.path.join(root, name) for root, _, names in os.walk(product) for name in names)
    payload_bytes = sum(os.path.getsize(f) for f in files) + os.path.getsize(font)

    ours = os.path.join(args.work, "Quillvane-setup.exe")
    nsis = os.path.join(args.work, "nsis-solid-setup.exe")
    inputs = "%s %d" % (payload, payload_bytes)
    log("making the one-file setup (xz at its strongest: minutes, once per payload)")
    build(ours, inputs + " " + digest_of([args.stub, args.make_setup]),
          ["/usr/bin/python3", args.make_setup, args.stub, ours, "--product", product, "--font", font])
    log("making the NSIS installer (solid LZMA: minutes, once per payload)")
    build(nsis, inputs + " " + digest_of([args.nsis_script]),
          ["makensis", "-V1", "-DOUTFILE=" + nsis, "-DPRODUCT=" + product, "-DFONT=" + font, args.nsis_script])

    # The compressed streams; everything else in the file is the program's.
    with open(ours, "rb") as f:
        table = f.read()[pefile.PE(ours, fast_load=True).get_overlay_data_start_offset():]
    streams = int.from_bytes(table[8:12], "little")
    pe_compressed = sum(int.from_bytes(table[64 + 16 * i:72 + 16 * i], "little") for i in range(streams))
    sizes = {"ours": os.path.getsize(ours), "nsis": os.path.getsize(nsis)}

    runs_dir = os.path.join(args.work, "runs")
    samples = {"ours": [], "nsis": []}
    memory = {"ours": [], "nsis": []}
    for round_number in range(args.runs + 1):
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
            seconds, peak, code = timed_run(args.wine64, command, runs_dir, args.work)
            installed = sum(os.path.getsize(os.path.join(r, n)) for r, _, ns in os.walk(runs_dir) for n in ns)
            if code != 0 or installed < payload_bytes * 0.9:
                sys.exit("setup_bench.py: %s failed: exit code %d, %d bytes installed" % (name, code, installed))
            if round_number > 0:
                samples[name].append(seconds)
                memory[name].append(peak)
    shutil.rmtree(runs_dir, ignore_errors=True)

    time_ours = statistics.median(samples["ours"])
    time_nsis = statistics.median(samples["nsis"])
    figures = {
        "payload_bytes": payload_bytes,
        "payload_files": len(files) + 1,
        "size_ours": sizes["ours"],
        "size_nsis": sizes["nsis"],
        "size_ratio": sizes["ours"] / sizes["nsis"],
        "time_ours_s": samples["ours"],
        "time_nsis_s": samples["nsis"],
        "time_ratio": time_ours / time_nsis,
        "peak_memory_ours": max(memory["ours"]),
        "peak_memory_nsis": max(memory["nsis"]),
        "program_overhead": sizes["ours"] - pe_compressed,
    }
    def line(label, value, goal, ok):
        print("  %-44s %-22s goal %-12s %s" % (label, value, goal, "met" if ok else "NOT MET"))
    print("The one-file setup against NSIS (solid LZMA), %.1f MB in %d files, median of %d runs:"
          % (payload_bytes / MB, len(files) + 1, args.runs))
    print("  sizes: ours %.2f MB, NSIS %.2f MB; silent install: ours %.2f s, NSIS %.2f s"
          % (sizes["ours"] / MB, sizes["nsis"] / MB, time_ours, time_nsis))
    line("size, ours / NSIS", "%.3f" % figures["size_ratio"], "<= %.2f" % GOAL_SIZE_RATIO,
         figures["size_ratio"] <= GOAL_SIZE_RATIO)
    line("silent install time, ours / NSIS", "%.3f" % figures["time_ratio"], "<= %.2f" % GOAL_TIME_RATIO,
         figures["time_ratio"] <= GOAL_TIME_RATIO)
    line("peak memory of our setup (Wine's included)", "%.1f MiB" % (figures["peak_memory_ours"] / 2**20),
         "<= 200 MiB", figures["peak_memory_ours"] <= GOAL_MEMORY)
    line("what the program adds to the package", "%.1f KiB" % (figures["program_overhead"] / 1024),
         "<= 128 KiB", figures["program_overhead"] <= GOAL_OVERHEAD)
    print("  (NSIS's peak memory, Wine's included: %.1f MiB)" % (figures["peak_memory_nsis"] / 2**20))
    os.makedirs(args.results, exist_ok=True)
    out = os.path.join(args.results, "setup-" + datetime.datetime.now().strftime("%Y%m%d-%H%M%S") + ".json")
    with open(out, "w") as f:
        json.dump(figures, f, indent=2)
    print("  figures: " + out)


if __name__ == "__main__":
    main()

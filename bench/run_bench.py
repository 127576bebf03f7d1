#!/usr/bin/python3
"""Runs the measurements of scripts/bench.sh inside a Wine session that the
script has started (WINEPREFIX, DISPLAY and a persistent wineserver are set),
prints the table and writes the JSON.

Every measured command runs once per round, in a fixed alternating order; the
first round warms up and is not counted. Before each measured command the
page cache is written back (sync), so no command pays for the writes of the
one before it; the package itself stays cached, as it would right after a
download.

Windows programs are timed from inside Wine by qvtime.exe, built from
bench/helpers/qvbench.c (from just before CreateProcessW until the process
has ended), the uninstall by the driver (which must answer its questions; its
figure spans the same interval for the whole process tree), the Linux
commands around their own run.
"""
import argparse
import contextlib
import datetime
import glob
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import pefile

from make_package import MAX_SCALE

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
CURVE_MULTIPLIERS = (2, 4)  # the growth curve's scales, besides the package's own
TARGET_NAME = "Quillvane"
INSTALL_SWITCHES = ["--silent", None, "--install_emoji", "--shortcuts"]  # None: --path=
# Where the install's time goes: the same fresh install with one part at a
# time, each against the copy (and its check) alone.
INSTALL_PARTS = (
    ("part_copy", "copy and check only", ["--no_registry_writes"]),
    ("part_registration", "copy, check and registration", []),
    ("part_font", "copy, check and font", ["--no_registry_writes", "--install_emoji"]),
    ("part_shortcuts", "copy, check and shortcuts", ["--no_registry_writes", "--shortcuts"]),
)
UNINSTALL_ANSWERS = "yes,no,ok"  # uninstall? yes; keep user data? no; done: OK
UNINSTALL_TEXTS = (
    "Would you like to uninstall Quillvane?",
    "Would you like to keep your user data?",
    "Quillvane has been uninstalled.",
)
# The goals the figures are held to.
GOAL_OVERHEAD = 1.25
# The installer may grow with its features, but stays smaller than NSIS's
# own stub for the comparison installer's compressor and target: the
# program NSIS adds to every installer before any file.
NSIS_STUB = "/usr/share/nsis/Stubs/zlib-amd64-unicode"
GOAL_DOUBLING = 2.0 * 1.10  # a doubled package may at most double the time (10% for noise)
GOAL_WINDOW_ANSWER = 0.250  # seconds: the setup window's slowest answer while it installs


class BenchError(Exception):
    pass


class NotMeasurable(Exception):
    pass


def log(text):
    print("== " + text, file=sys.stderr, flush=True)


class Wine:
    def __init__(self, wine64, prefix):
        self.wine64 = wine64
        self.prefix = prefix
        self.drive_c = os.path.join(prefix, "drive_c")
        self.scratch = tempfile.mkdtemp(prefix="qvbench-")

    def windows_path(self, unix_path):
        """C:\\... inside the prefix's drive_c, Z:\\... elsewhere (Wine's defaults)."""
        path = os.path.abspath(unix_path)
        if path == self.drive_c or path.startswith(self.drive_c + "/"):
            return "C:\\" + os.path.relpath(path, self.drive_c).replace("/", "\\").lstrip(".")
        return "Z:" + path.replace("/", "\\")

    def unix_path(self, windows_path):
        assert windows_path[:3].upper() == "C:\\", windows_path
        return os.path.join(self.drive_c, *windows_path[3:].split("\\"))

    def run(self, args, timeout):
        """Runs a Windows program through wine64; returns (exit code, output).

        Output goes through a file, not a pipe: Wine's background services
        may inherit the handles and would hold a pipe open."""
        out_path = os.path.join(self.scratch, "out.txt")
        with open(out_path, "wb") as out:
            try:
                code = subprocess.run([self.wine64] + args, stdin=subprocess.DEVNULL, stdout=out,
                                      stderr=subprocess.STDOUT, timeout=timeout).returncode
            except subprocess.TimeoutExpired:
                raise BenchError("timed out after %d s: %s" % (timeout, " ".join(args)))
        with open(out_path, "rb") as f:
            text = f.read().decode("utf-8", "replace").replace("\r", "")
        return code, text


def tree_summary(path):
    total = count = 0
    for root, _, names in os.walk(path):
        for name in names:
            total += os.path.getsize(os.path.join(root, name))
            count += 1
    return count, total


def stats(samples):
    median = statistics.median(samples)
    return {
        "median": median,
        "min": min(samples),
        "max": max(samples),
        "spread": (max(samples) - min(samples)) / median if median else 0.0,
        "samples": samples,
    }


class Bench:
    def __init__(self, args):
        self.args = args
        self.wine = Wine(args.wine64, os.environ["WINEPREFIX"])
        self.tools = args.tools
        self.results_dir = args.results
        self.program_files = os.path.join(self.wine.drive_c, "Program Files")
        self.target_win = "C:\\Program Files\\" + TARGET_NAME
        self.target = self.wine.unix_path(self.target_win)
        self.font_in_fonts = os.path.join(self.wine.drive_c, "windows", "Fonts", "NotoEmoji.ttf")
        self.samples = {}
        self.uninstall_problem = None
        self.uninstall_report = None
        self.window_steps = []
        self.flushed_files = None
        self.fsync_calls = None

    # -- the package ---------------------------------------------------------
    def package(self, scale):
        folder = os.path.join(self.args.packages, "s%g" % scale)
        try:
            out = subprocess.run(
                [sys.executable, os.path.join(BENCH_DIR, "make_package.py"),
                 "--scale", "%g" % scale, "--out", folder, "--browser", self.args.browser,
                 "--uninstaller", self.args.uninstaller, "--font", self.args.font],
                check=True, stdout=subprocess.PIPE, text=True).stdout
        except subprocess.CalledProcessError as e:
            raise BenchError("making the package at scale %g in %s failed (make_package.py "
                             "exited with %d)" % (scale, folder, e.returncode))
        info = json.loads(out)
        shutil.copyfile(self.args.nsis_installer, os.path.join(folder, "nsis-setup.exe"))
        info["folder"] = folder
        info["product"] = os.path.join(folder, TARGET_NAME)
        # What a copy of the product folder must hold: make_package.py counted it.
        info["expected"] = (info["files"], info["bytes"])
        log("package at scale %g: %.1f MB in %d files%s" % (
            scale, info["bytes"] / 1e6, info["files"], " (reused)" if info["reused"] else ""))
        return info

    def reset_font(self, package):
        """Every install moves the package's font into the fonts folder, as
        on a machine that has not got it yet."""
        if os.path.exists(self.font_in_fonts):
            os.remove(self.font_in_fonts)
        shipped = os.path.join(package["folder"], "NotoEmoji.ttf")
        if not os.path.exists(shipped):
            shutil.copyfile(self.args.font, shipped)

    # -- timing --------------------------------------------------------------
    def timed_windows(self, program, args=(), cwd=None, tail=None, expect=0, what=""):
        command = [os.path.join(self.tools, "qvtime.exe"), "time"]
        if cwd:
            command += ["--cwd", cwd]
        if tail:
            command += ["--tail", tail]
        command += ["--", program] + list(args)
        os.sync()
        code, text = self.wine.run(command, timeout=self.args.timeout)
        m = re.search(r"elapsed_us=(\d+) exit=(\d+)", text)
        if code != 0 or not m:
            raise BenchError("%s: the timer failed (exit %d): %s" % (what, code, text.strip()))
        if int(m.group(2)) != expect:
            raise BenchError("%s: exit code %s, expected %d" % (what, m.group(2), expect))
        return int(m.group(1)) / 1e6

    def timed_linux(self, command, what=""):
        os.sync()
        start = time.perf_counter()
        code = subprocess.run(command).returncode
        elapsed = time.perf_counter() - start
        if code != 0:
            raise BenchError("%s: exit code %d" % (what, code))
        return elapsed

    def check_tree(self, path, want, what):
        """Checks that the folder at `path` holds `want`: (files, bytes)."""
        got = tree_summary(path) if os.path.isdir(path) else (0, 0)
        if got != want:
            raise BenchError("%s: %s holds %d files, %d bytes; expected %d files, %d bytes" % (
                what, path, got[0], got[1], want[0], want[1]))

    def check_gone(self, path, what):
        if os.path.exists(path):
            raise BenchError("%s: %s is still there" % (what, path))

    def remove(self, path):
        shutil.rmtree(path, ignore_errors=True)
        self.check_gone(path, "clearing")

    # -- the measured commands -----------------------------------------------
    def op(self, arch):
        return self.wine.windows_path(os.path.join(self.tools, "qvop%s.exe" % arch))

    def install(self, package, what, switches=INSTALL_SWITCHES):
        self.reset_font(package)
        args = [s if s else "--path=" + self.target_win for s in switches]
        seconds = self.timed_windows(self.wine.windows_path(self.args.installer), args,
                                     cwd=self.wine.windows_path(package["folder"]),
                                     expect=1, what=what)
        self.check_tree(self.target, package["expected"], what)
        return seconds

    def flush_cost(self, package):
        """A re-install with a log: how long flushing the staged files took
        (from the log's time stamps), and how many files it flushed. Also
        the count of fsync calls Wine made meanwhile when strace is there
        (once: strace slows the run)."""
        log_win = "C:\\qvbench-flush.log"
        log_unix = self.wine.unix_path(log_win)
        if os.path.exists(log_unix):
            os.remove(log_unix)
        self.install(package, "re-install with a log", INSTALL_SWITCHES + ["--log=" + log_win])
        with open(log_unix, encoding="utf-8", errors="replace") as f:
            text = f.read()
        stamp = r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}) "
        start = re.search(stamp + r"flushing the staged files to the disk: started", text)
        done = re.search(stamp + r"flushing the staged files to the disk: done", text)
        count = re.search(r"staged files flushed: (\d+)", text)
        if not (start and done and count):
            raise BenchError("re-install with a log: no flush in its log:\n" + text)
        def seconds(m):
            t = time.strptime(m.group(1)[:19], "%Y-%m-%dT%H:%M:%S")
            return time.mktime(t) + int(m.group(1)[20:]) / 1000.0
        self.flushed_files = int(count.group(1))
        return seconds(done) - seconds(start)

    def fsync_count(self, package):
        """One re-install under strace -f: Wine's fsync and fdatasync calls."""
        if not shutil.which("strace"):
            return None
        trace = os.path.join(self.args.results, "flush-strace.txt")
        self.reset_font(package)
        args = [s if s else "--path=" + self.target_win for s in INSTALL_SWITCHES]
        command = ["strace", "-f", "--seccomp-bpf", "-e", "trace=fsync,fdatasync", "-o", trace,
                   self.args.wine64, self.args.installer] + args
        # strace -f follows the installer to its end (Wine starts no other
        # process for it); the session's wineserver, which it did not
        # start, stays.
        subprocess.run(command, cwd=package["folder"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=self.args.timeout)
        with open(trace, errors="replace") as f:
            return sum(1 for line in f if re.search(r"\b(fsync|fdatasync)\(", line))

    def bare_copy(self, package, target, what):
        """The bare copy of the product folder into `target` (x64), checked."""
        seconds = self.timed_windows(
            self.op(64), ["copy", self.wine.windows_path(package["product"]),
                          self.wine.windows_path(target)], what=what)
        self.check_tree(target, package["expected"], what)
        return seconds

    def window_install(self, package):
        """The install from the setup window, OK to its success box, with the
        window's answers to WM_NULL timed every 10 ms meanwhile."""
        self.reset_font(package)
        self.remove(self.target)
        os.sync()
        code, text = self.wine.run(
            [os.path.join(self.tools, "qvtime.exe"), "window",
             "--cwd", self.wine.windows_path(package["folder"]), "--",
             self.wine.windows_path(self.args.installer), self.target_win],
            timeout=self.args.timeout)
        m = re.search(r"worst_us=(\d+) median_us=(\d+) samples=(\d+) steps=(\d+) "
                      r"elapsed_us=(\d+) exit=(\d+)", text)
        if code != 0 or not m or m.group(6) != "0":
            raise BenchError("install from the setup window failed (exit %d): %s" % (code, text.strip()))
        self.check_tree(self.target, package["expected"], "install from the setup window")
        self.window_steps.append(int(m.group(4)))
        return int(m.group(5)) / 1e6, int(m.group(1)) / 1e6, int(m.group(2)) / 1e6

    def drive(self, command, answers, cwd="C:\\"):
        """Runs a program (a list: the program, then its arguments) under the
        driver, which answers its message boxes; returns (driver report,
        elapsed seconds or None)."""
        os.sync()
        code, text = self.wine.run(
            [self.args.driver, "--cwd", cwd, "--answers", answers, "--exit-last",
             "--timeout", str(self.args.timeout), "--"] + command,
            timeout=self.args.timeout + 60)
        elapsed = re.search(r"^elapsed: (\d+) ms$", text, re.M)
        return text, int(elapsed.group(1)) / 1e3 if elapsed else None

    def box(self, arch):
        """A program that starts and asks one question, the driver answering
        it: in x86, the part of the uninstall's questions that any program
        asking through message boxes pays; in x64, the same without the
        emulation of 32-bit code."""
        text, seconds = self.drive([self.op(arch), "box"], "ok")
        boxes = re.findall(r'^box: .* answer=(\d+)', text, re.M)
        if seconds is None or "timeout:" in text or boxes != ["1"] or \
                not re.search(r"^last-exit: 0$", text, re.M):
            raise BenchError("process start with one box (x%s): unexpected run:\n%s" % (
                "86" if arch == 32 else "64", text))
        return seconds

    @contextlib.contextmanager
    def menu_builder_absent(self):
        """Wine's menu builder moved out of the prefix for a while: Wine's
        shell link Save starts that helper for every link and waits for it,
        which Windows does not do."""
        builder = os.path.join(self.wine.drive_c, "windows", "system32", "winemenubuilder.exe")
        aside = builder + ".qvbench"
        os.rename(builder, aside)
        try:
            yield
        finally:
            os.rename(aside, builder)

    def links(self, got, suffix=""):
        """The shortcut step's calls timed one by one inside one process
        (qvlinks.exe): CoInitialize, and the two IPersistFile::Save calls."""
        folder = os.path.join(self.program_files, "QvBench links")
        self.remove(folder)
        os.makedirs(folder)
        os.sync()
        code, text = self.wine.run([os.path.join(self.tools, "qvlinks.exe"),
                                    self.wine.windows_path(folder)], timeout=self.args.timeout)
        m = re.search(r"coinit_us=(\d+) create_us=\d+ set_us=\d+ save1_us=(\d+) save2_us=(\d+)",
                      text)
        if code != 0 or not m or sorted(os.listdir(folder)) != ["qvlinks-1.lnk", "qvlinks-2.lnk"]:
            raise BenchError("the shortcut calls (qvlinks): exit %d: %s" % (code, text.strip()))
        self.remove(folder)
        got["links_coinit" + suffix] = int(m.group(1)) / 1e6
        got["links_saves" + suffix] = (int(m.group(2)) + int(m.group(3))) / 1e6

    def install_without_menu_builder(self, package):
        """The install again, with Wine's menu builder out of the prefix."""
        # The install is for the current user: its two links go to the one
        # user profile of the prefix besides Public.
        users = [u for u in glob.glob(os.path.join(glob.escape(self.wine.drive_c), "users", "*"))
                 if os.path.basename(u) != "Public" and os.path.isdir(os.path.join(u, "Desktop"))]
        if len(users) != 1:
            raise BenchError("cannot tell the prefix's user profile among %s" % users)
        links = [os.path.join(users[0], "Desktop", TARGET_NAME + ".lnk"),
                 os.path.join(users[0], "AppData", "Roaming", "Microsoft", "Windows",
                              "Start Menu", "Programs", TARGET_NAME + ".lnk")]
        for link in links:
            if os.path.exists(link):
                os.remove(link)
        with self.menu_builder_absent():
            seconds = self.install(package, "install without Wine's menu builder")
        for link in links:
            if not os.path.isfile(link):
                raise BenchError("install without Wine's menu builder: no link " + link)
        return seconds

    def uninstall(self):
        """The uninstall of the installation at the target, both of its runs,
        the questions answered by the driver. Raises NotMeasurable when the
        uninstaller does not yet behave as described."""
        text, elapsed = self.drive([self.target_win + "\\uninstall.exe"], UNINSTALL_ANSWERS)
        self.uninstall_report = text
        last = re.search(r"^last-exit: (\d+)$", text, re.M)
        processes = re.findall(r"^process: .*$", text, re.M)
        boxes = re.findall(r'^box: caption=.* text="(.*)" buttons=.* answer=(\d+)', text, re.M)
        problems = []
        if "timeout:" in text:
            problems.append("the run timed out")
        if len(processes) < 2:
            problems.append("it ran as %d process(es), without relocating itself" % len(processes))
        texts = [t for t, _ in boxes]
        for expected in UNINSTALL_TEXTS:
            if not any(expected in t for t in texts):
                problems.append('no box "%s"' % expected)
        if any(answer == "0" for _, answer in boxes) or len(boxes) != len(UNINSTALL_TEXTS):
            problems.append("%d box(es) seen, not the %d expected, all answered" % (
                len(boxes), len(UNINSTALL_TEXTS)))
        if not last or last.group(1) != "1":
            problems.append("the last process exited with %s, not 1" % (
                last.group(1) if last else "nothing"))
        if os.path.exists(self.target):
            problems.append("the installed folder is still there")
        if problems or elapsed is None:
            raise NotMeasurable("; ".join(problems or ["the driver printed no time"]))
        return elapsed

    def round_main(self, package, counted):
        """One round of every measured command, in order."""
        src = self.wine.windows_path(package["product"])
        a = os.path.join(self.program_files, "QvBench copy")
        b = os.path.join(self.program_files, "QvBench cp")
        x = os.path.join(self.program_files, "QvBench xcopy")
        n = os.path.join(self.program_files, "QvBench NSIS")
        for path in (a, b, x, n):
            self.remove(path)
        got = {}
        got["install"] = self.install(package, "install")
        got["reinstall"] = self.install(package, "re-install")
        got["flush"] = self.flush_cost(package)
        if not self.uninstall_problem:
            try:
                got["uninstall"] = self.uninstall()
            except NotMeasurable as e:
                self.uninstall_problem = str(e)
                self.samples.pop("uninstall", None)  # a figure from some rounds only is none
                log("the uninstall cannot be measured: " + self.uninstall_problem)
                log("driver report:\n" + (self.uninstall_report or "").rstrip())
        self.remove(self.target)
        got["copy64"] = self.bare_copy(package, a, "bare copy")
        got["delete64"] = self.timed_windows(self.op(64), ["delete", self.wine.windows_path(a)],
                                             what="bare delete (x64)")
        self.check_gone(a, "bare delete (x64)")
        got["cp"] = self.timed_linux(["cp", "-r", package["product"], b], what="cp -r")
        self.check_tree(b, package["expected"], "cp -r")
        got["delete32"] = self.timed_windows(self.op(32), ["delete", self.wine.windows_path(b)],
                                             what="bare delete (x86)")
        self.check_gone(b, "bare delete (x86)")
        got["xcopy"] = self.timed_windows(
            "C:\\windows\\system32\\xcopy.exe", ["/E", "/I", "/Q", "/Y", src,
                                                 self.wine.windows_path(x)], what="xcopy")
        self.check_tree(x, package["expected"], "xcopy")
        got["rm"] = self.timed_linux(["rm", "-rf", x], what="rm -rf")
        self.check_gone(x, "rm -rf")
        got["nsis"] = self.timed_windows(
            self.wine.windows_path(os.path.join(package["folder"], "nsis-setup.exe")), ["/S"],
            cwd=self.wine.windows_path(package["folder"]),
            tail="/D=" + self.wine.windows_path(n), what="NSIS install")
        # Its tree also holds the uninstaller it writes.
        files, size = package["expected"]
        self.check_tree(n, (files + 1, size + os.path.getsize(os.path.join(n, "uninst.exe"))),
                        "NSIS install")
        self.remove(n)
        got["start64"] = self.timed_windows(self.op(64), ["nop"], what="process start (x64)")
        got["start32"] = self.timed_windows(self.op(32), ["nop"], what="process start (x86)")
        got["box32"] = self.box(32)
        got["box64"] = self.box(64)
        got["install_nomenu"] = self.install_without_menu_builder(package)
        self.links(got)
        with self.menu_builder_absent():
            self.links(got, "_nomenu")
        for key, label, switches in INSTALL_PARTS:
            self.remove(self.target)
            got[key] = self.install(package, "install (%s)" % label, ["--silent", None] + switches)
        got["window_install"], got["window_worst"], got["window_median"] = self.window_install(package)
        self.remove(self.target)
        if counted:
            for key, value in got.items():
                self.samples.setdefault(key, []).append(value)
        log("  " + "  ".join("%s %.3f" % (k, v) for k, v in got.items()))

    def round_curve(self, package, samples, counted):
        a = os.path.join(self.program_files, "QvBench copy")
        self.remove(a)
        install = self.install(package, "install (growth)")
        self.remove(self.target)
        copy = self.bare_copy(package, a, "bare copy (growth)")
        self.remove(a)
        if counted:
            samples.setdefault("install", []).append(install)
            samples.setdefault("copy64", []).append(copy)
        log("  install %.3f  copy64 %.3f" % (install, copy))

    # -- the whole run ---------------------------------------------------------
    def run(self):
        args = self.args
        # Wine starts its background services with the first program of a
        # session; start them here, outside any measurement.
        self.wine.run(["cmd", "/c", "exit"], timeout=300)
        package = self.package(args.scale)
        rounds = args.runs + 1
        for r in range(rounds):
            log("round %d of %d%s" % (r + 1, rounds, " (warm-up)" if r == 0 else ""))
            self.round_main(package, counted=r > 0)
        self.fsync_calls = self.fsync_count(package)

        def point(multiplier, package, samples):
            return {"multiplier": multiplier, "scale": args.scale * multiplier,
                    "bytes": package["bytes"], "files": package["files"],
                    "install": stats(samples["install"]), "copy64": stats(samples["copy64"])}

        curve = []
        if args.curve:
            curve.append(point(1, package, self.samples))
            for multiplier in CURVE_MULTIPLIERS:
                grown = self.package(args.scale * multiplier)
                samples = {}
                for r in range(rounds):
                    log("growth %dx: round %d of %d%s" % (multiplier, r + 1, rounds,
                                                         " (warm-up)" if r == 0 else ""))
                    self.round_curve(grown, samples, counted=r > 0)
                curve.append(point(multiplier, grown, samples))
        return self.report(package, curve)

    # -- the report ------------------------------------------------------------
    def program_sizes(self):
        sizes = []
        for label, path in (("quillvane_installer.exe", self.args.installer),
                            ("uninstall.exe", self.args.uninstaller),
                            ("NSIS installer (for comparison)", self.args.nsis_installer)):
            entry = {"program": label, "bytes": os.path.getsize(path), "sections": {}}
            pe = pefile.PE(path, fast_load=True)
            for section in pe.sections:
                name = section.Name.rstrip(b"\0").decode("ascii", "replace")
                entry["sections"][name] = section.SizeOfRawData
            entry["machine"] = "x64" if pe.FILE_HEADER.Machine == 0x8664 else "x86"
            overlay = pe.get_overlay_data_start_offset()
            if overlay:
                entry["sections"]["(appended data)"] = entry["bytes"] - overlay
            sizes.append(entry)
        if os.path.isfile(NSIS_STUB):
            sizes.append({"program": "NSIS amd64 stub (zlib, unicode)", "bytes": os.path.getsize(NSIS_STUB),
                          "sections": {}, "machine": "x64"})
        return sizes

    def report(self, package, curve):
        s = {key: stats(values) for key, values in self.samples.items()}
        med = {key: value["median"] for key, value in s.items()}

        def ratio(numerator, *denominator):
            if numerator not in med or any(d not in med for d in denominator):
                return None
            return med[numerator] / sum(med[d] for d in denominator)

        def paired(minuend, *subtrahends):
            """The median of the differences within each round: the commands
            of a round ran one right after the other, so a slow spell of the
            machine weighs on both sides of a difference."""
            rounds = zip(self.samples[minuend], *(self.samples[k] for k in subtrahends))
            return statistics.median(r[0] - sum(r[1:]) for r in rounds)

        ratios = [
            ("install / bare copy", ratio("install", "copy64"), GOAL_OVERHEAD),
            ("re-install / (bare delete + bare copy)", ratio("reinstall", "delete64", "copy64"),
             GOAL_OVERHEAD),
            ("uninstall / (bare delete x86 + process start x86)",
             ratio("uninstall", "delete32", "start32"), GOAL_OVERHEAD),
            ("install / NSIS install", ratio("install", "nsis"), 1.0),
            ("install / cp -r", ratio("install", "cp"), None),
            ("install with registration only / NSIS install (like for like)",
             ratio("part_registration", "nsis"), None),
            ("uninstall / (bare delete x64 + process start x86)",
             ratio("uninstall", "delete64", "start32"), None),
            ("uninstall / (bare delete x86 + start with one box x86)",
             ratio("uninstall", "delete32", "box32"), None),
            ("install, Wine's menu builder absent / NSIS install",
             ratio("install_nomenu", "nsis"), None),
        ]
        sizes = self.program_sizes()
        if "flush" in med and "reinstall" in med:
            ratios.append(("flush of the staged files / re-install", ratio("flush", "reinstall"), None))
        parts = []
        if "part_copy" in med and "copy64" in med:
            parts.append(("copy and its check, against the bare copy",
                          paired("part_copy", "copy64")))
            for key, label in (("part_registration", "registration"), ("part_font", "font"),
                               ("part_shortcuts", "shortcuts")):
                parts.append((label, paired(key, "part_copy")))
            parts.append(("all of the install, against the bare copy",
                          paired("install", "copy64")))
            if "install_nomenu" in med:
                parts.append(("of it Wine's menu builder, run by each link's Save",
                              paired("install", "install_nomenu")))
        if "links_coinit" in med:
            parts += [
                ("shortcut calls timed in one process: CoInitialize", med["links_coinit"]),
                ("  the two IPersistFile::Save", med["links_saves"]),
                ("  the two Saves, Wine's menu builder absent", med["links_saves_nomenu"]),
            ]
        uninstall_parts = []
        if all(k in med for k in ("uninstall", "delete32", "start32", "box32")):
            uninstall_parts = [
                ("all of the uninstall, against bare delete + process start",
                 paired("uninstall", "delete32", "start32")),
                ("of it one message box, the first window of a process",
                 paired("box32", "start32")),
            ]
            if "box64" in med and "start64" in med:
                uninstall_parts.append(("for comparison: one message box in x64 (no emulation)",
                                        paired("box64", "start64")))

        rows = [
            ("install", "install, fresh target (registration, font, shortcuts)"),
            ("reinstall", "re-install over it (clearing included)"),
            ("flush", "of a re-install: flushing the staged files (from its log)"),
            ("uninstall", "uninstall, both runs, %s answered" % UNINSTALL_ANSWERS),
            ("copy64", "bare SHFileOperationW copy (x64)"),
            ("delete64", "bare SHFileOperationW delete (x64)"),
            ("delete32", "bare SHFileOperationW delete (x86)"),
            ("start64", "process start, empty program (x64)"),
            ("start32", "process start, empty program (x86)"),
            ("box32", "process start and one message box answered (x86)"),
            ("box64", "process start and one message box answered (x64)"),
            ("xcopy", "Wine's xcopy /E (x64)"),
            ("nsis", "NSIS installer /S, CopyFiles (amd64 stub)"),
            ("cp", "cp -r (Linux)"),
            ("rm", "rm -rf (Linux)"),
        ] + [(key, "install parts: " + label) for key, label, _ in INSTALL_PARTS] + [
            ("install_nomenu", "install as above, Wine's menu builder absent"),
            ("window_install", "install from the setup window, OK to its success box"),
            ("window_worst", "  the window's slowest answer to WM_NULL meanwhile"),
            ("window_median", "  the window's median answer to WM_NULL meanwhile"),
            ("links_coinit", "shortcut calls in one process: CoInitialize"),
            ("links_saves", "shortcut calls in one process: two Saves"),
            ("links_saves_nomenu", "the same two Saves, Wine's menu builder absent"),
        ]
        out = []
        runs = len(next(iter(self.samples.values()))) if self.samples else 0
        out.append("")
        out.append("Package: %.1f MB in %d files (scale %g); %d counted runs of each command "
                   "after a warm-up, alternating" % (package["bytes"] / 1e6, package["files"],
                                                     self.args.scale, runs))
        out.append("")
        out.append("%-58s %9s %9s %9s %7s" % ("command", "median", "min", "max", "spread"))
        for key, label in rows:
            if key in s:
                v = s[key]
                out.append("%-58s %8.3fs %8.3fs %8.3fs %6.0f%%" % (
                    label, v["median"], v["min"], v["max"], v["spread"] * 100))
            elif key == "uninstall":
                out.append("%-58s not measurable: %s" % (label, self.uninstall_problem))
        if getattr(self, "flushed_files", None) is not None:
            out.append("")
            out.append("the flush before the switch: %d staged files flushed a re-install%s" % (
                self.flushed_files,
                "" if self.fsync_calls is None else
                "; Wine made %d fsync/fdatasync calls in one re-install under strace -f" % self.fsync_calls))
        out.append("")
        out.append("%-58s %9s %9s" % ("ratio of medians", "value", "goal"))
        for label, value, goal in ratios:
            goal_text = "<= %.2f" % goal if goal else "-"
            if value is None:
                out.append("%-58s %9s %9s  not measured" % (label, "n/a", goal_text))
                continue
            verdict = "" if goal is None else ("  met" if value <= goal else "  MISSED")
            out.append("%-58s %9.2f %9s%s" % (label, value, goal_text, verdict))
        window = None
        if "window_worst" in self.samples:
            worst = max(self.samples["window_worst"])
            window = {"worst_answer": worst, "goal": GOAL_WINDOW_ANSWER,
                      "met": worst <= GOAL_WINDOW_ANSWER,
                      "progress_steps_10_to_50": min(self.window_steps[-len(self.samples["window_worst"]):])}
            out.append("%-58s %8.3fs %9s  %s" % (
                "setup window: slowest answer while installing, all runs", worst,
                "<= %.3fs" % GOAL_WINDOW_ANSWER, "met" if window["met"] else "MISSED"))
            out.append("%-58s %9d" % ("setup window: fewest bar positions between 10 and 50",
                                       window["progress_steps_10_to_50"]))
        for program, program_parts in (("install", parts), ("uninstall", uninstall_parts)):
            if program_parts:
                out.append("")
                out.append("Where the %s's time goes (medians of the differences within a round)"
                           % program)
                for label, seconds in program_parts:
                    out.append("  %-56s %+8.3fs" % (label, seconds))
        out.append("")
        out.append("%-34s %8s %9s  %s" % ("program", "bytes", "KiB", "sections (raw bytes)"))
        stub = next((e["bytes"] for e in sizes if e["program"].startswith("NSIS amd64 stub")), None)
        for entry in sizes:
            goal = ""
            if entry["program"] == "quillvane_installer.exe":
                goal = ("  [goal < the NSIS stub: %s]" % ("met" if entry["bytes"] < stub else "MISSED")
                        if stub else "  [goal < the NSIS stub: not measured, no stub found]")
            out.append("%-34s %8d %8.1fK  %s%s" % (
                entry["program"], entry["bytes"], entry["bytes"] / 1024.0,
                " ".join("%s %d" % kv for kv in entry["sections"].items()), goal))

        growth = None
        if curve:
            out.append("")
            out.append("Growth of the install with the package (medians)")
            out.append("%-6s %10s %6s %10s %10s %8s %14s %10s" % (
                "scale", "size", "files", "install", "bare copy", "ratio", "install/100MB",
                "x doubled"))
            previous = None
            worst = 0.0
            for point in curve:
                install = point["install"]["median"]
                copy = point["copy64"]["median"]
                doubled = ""
                if previous:
                    factor = install / previous
                    worst = max(worst, factor)
                    doubled = "%.2f" % factor
                out.append("%-6g %8.1fMB %6d %9.3fs %9.3fs %8.2f %13.3fs %10s" % (
                    point["scale"], point["bytes"] / 1e6, point["files"], install, copy,
                    install / copy, install / (point["bytes"] / 1e8), doubled))
                previous = install
            growth = {"worst_doubling": worst, "goal": GOAL_DOUBLING,
                      "met": worst <= GOAL_DOUBLING}
            out.append("Each doubling of the package multiplies the install time by at most "
                       "%.2f (goal: at most %.1f, i.e. linear):%s" % (
                           worst, GOAL_DOUBLING, " met" if growth["met"] else " MISSED"))
        if self.args.runs < 5:
            out.append("")
            out.append("(only %d counted runs: a development run, not a benchmark result)"
                       % self.args.runs)
        text = "\n".join(out)
        print(text)

        result = {
            "date": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
            "machine": {"cores": os.cpu_count(), "kernel": platform.release(),
                        "wine": self.wine.run(["--version"], timeout=60)[1].strip()},
            "scale": self.args.scale,
            "runs": self.args.runs,
            "package": {k: package[k] for k in ("bytes", "files")},
            "unit": "seconds",
            "commands": {key: dict(s[key], label=label) for key, label in rows if key in s},
            "uninstall_not_measurable": self.uninstall_problem,
            "ratios": [{"name": label, "value": value, "goal": goal,
                        "met": None if value is None or goal is None else value <= goal}
                       for label, value, goal in ratios],
            "install_parts": [{"part": label, "seconds": seconds} for label, seconds in parts],
            "uninstall_parts": [{"part": label, "seconds": seconds}
                                for label, seconds in uninstall_parts],
            "programs": sizes,
            "size_goal_bytes": stub,
            "growth": {"points": curve, "verdict": growth},
            "setup_window": window,
        }
        os.makedirs(self.results_dir, exist_ok=True)
        stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
        path = os.path.join(self.results_dir, "bench-%s.json" % stamp)
        with open(path, "w") as f:
            json.dump(result, f, indent=2)
        shutil.copyfile(path, os.path.join(self.results_dir, "latest.json"))
        print("\nFigures written to " + path)
        return 0


def main():
    parser = argparse.ArgumentParser(description="Runs the measurements (see scripts/bench.sh).")
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--no-curve", dest="curve", action="store_false")
    parser.add_argument("--timeout", type=int, default=600, help="seconds, per command")
    for name in ("wine64", "tools", "installer", "uninstaller", "browser", "driver", "font",
                 "nsis-installer", "packages", "results"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    # The largest package asked for must be one make_package.py will make.
    largest = max(CURVE_MULTIPLIERS) if args.curve else 1
    if not 0 < args.scale * largest <= MAX_SCALE:
        print("bench: --scale must be above 0 and at most %g%s" % (
            MAX_SCALE / largest,
            " (the growth curve goes up to %d times the scale; --no-curve skips it)" % largest
            if largest > 1 else ""), file=sys.stderr)
        return 2
    bench = Bench(args)
    try:
        return bench.run()
    except BenchError as e:
        print("bench: " + str(e), file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(bench.wine.scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

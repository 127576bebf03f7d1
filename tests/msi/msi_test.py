#!/usr/bin/python3
"""Installs, upgrades, repairs and removes the Windows Installer package that
scripts/package.sh makes, with Wine's real msiexec, and reads back the disk,
the registry and the setup's log: what an administrator deploying with Group
Policy or msiexec /qn relies on.

Usage: msi_test.py PACKAGE_SH BIN_DIR  (run by ctest under scripts/test.sh,
which sets WINEPREFIX and DISPLAY)
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

package_sh, bin_dir = sys.argv[1], sys.argv[2]
prefix = os.environ.get("WINEPREFIX")
if not prefix or not os.environ.get("DISPLAY"):
    sys.exit("msi_test.py: WINEPREFIX and DISPLAY must be set; run the tests through scripts/test.sh")
drive_c = os.path.join(prefix, "drive_c")
failures = []

UNINSTALL = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"


def expect(label, ok, detail=""):
    print("%s %s%s" % ("ok  " if ok else "FAIL", label, "" if ok else " -> %s" % (detail,)), flush=True)
    if not ok:
        failures.append(label)


def wine(*args):
    """Runs a Windows program; its output, through a file: the wineserver
    would hold a pipe open."""
    with tempfile.TemporaryFile() as out:
        run = subprocess.run(["/usr/lib/wine/wine64"] + list(args), stdin=subprocess.DEVNULL,
                             stdout=out, stderr=subprocess.STDOUT, timeout=600)
        out.seek(0)
        text = out.read().decode("utf-8", "replace")
    return text if text else "(no output; wine returned %d)" % run.returncode


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def unix_path(path):
    """C:\\x\\y inside the prefix."""
    assert path[:3].upper() == "C:\\", path
    return os.path.join(drive_c, *path[3:].split("\\"))


def msiexec(*args):
    """msiexec's full exit code (wine passes on only its low 8 bits), through
    the test driver."""
    command = [os.path.join(bin_dir, "tools", "qvdrive.exe"), "--no-follow", "--timeout", "300",
               "--", r"C:\windows\system32\msiexec.exe"] + list(args)
    report = wine(*command)
    found = re.search(r"^exit: (\d+)", report, re.M)
    if not found and report.startswith("(no output"):
        # The driver itself never reported, and Wine said nothing on stderr
        # (seen once in CI). What msiexec did is then unknown, so the step
        # runs once more; a step that had already done its work shows that
        # in its second code.
        print("note: %s; running msiexec %s again" % (report, " ".join(args)), flush=True)
        report = wine(*command)
        found = re.search(r"^exit: (\d+)", report, re.M)
    return int(found.group(1)) if found else None, report


def uninstall_entries():
    """{key name: {value name: data}} under the machine's Uninstall key
    (64-bit view)."""
    entries, current = {}, None
    for line in wine("reg", "query", UNINSTALL, "/s").splitlines():
        if line.startswith("HKEY_"):
            current = entries.setdefault(line.rsplit("\\", 1)[1], {})
        elif current is not None and line.startswith("    "):
            parts = line.strip().split(None, 2)
            if len(parts) >= 2:
                current[parts[0]] = parts[2] if len(parts) == 3 else ""
    return entries


def visible(entries):
    """What Add/Remove Programs lists as Quillvane: named entries that are
    not system components."""
    return sorted(name for name, values in entries.items()
                  if "Quillvane" in values.get("DisplayName", "") and values.get("SystemComponent") != "0x1")


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def started_lines(log, program):
    return [line for line in log.splitlines() if " %s " % program in line and " started: " in line]


# The browser's user data of the account the package runs as.
local_app_data = [p for p in glob.glob(os.path.join(glob.escape(drive_c), "users", "*", "AppData", "Local"))
                  if "/Public/" not in p][0]
setup_log_file = os.path.join(drive_c, "windows", "logs", "Quillvane-msi.log")
work = tempfile.mkdtemp()
browser = None  # the stand-in browser a person has open during a removal
try:
    out = os.path.join(work, "package")
    made = subprocess.run([package_sh, "--out", out], capture_output=True, text=True)
    msis = glob.glob(os.path.join(glob.escape(out), "*.msi"))
    if made.returncode != 0 or len(msis) != 1:
        sys.exit("package.sh made no MSI: %s" % made.stderr)
    new_msi = msis[0]

    # The version before: the same package under a lower version and a
    # product code of its own, as the previous release's MSI would be.
    old_msi = os.path.join(work, "Quillvane-old.msi")
    shutil.copy(new_msi, old_msi)
    old_code = "{0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9}"
    subprocess.run(["msibuild", old_msi, "-q",
                    "UPDATE `Property` SET `Value` = '1.0.1' WHERE `Property` = 'ProductVersion'", "-q",
                    "UPDATE `Property` SET `Value` = '%s' WHERE `Property` = 'ProductCode'" % old_code,
                    "-s", "Quillvane old", "Quillvane", "x64;1033", "{1A2B3C4D-5E6F-4A0B-8C1D-2E3F4A5B6C7D}"],
                   check=True, capture_output=True)
    new_code = subprocess.run(["msiinfo", "export", new_msi, "Property"], capture_output=True, text=True,
                              check=True).stdout
    new_code = re.search(r"^ProductCode\t(\S+)", new_code, re.M).group(1)

    # The default log of the setup and the uninstaller, which every run
    # appends to (the earlier package's removal during an upgrade too).
    setup_log = r"C:\windows\Logs\Quillvane-msi.log"
    if os.path.exists(setup_log_file):
        os.remove(setup_log_file)
    os.makedirs(unix_path(r"C:\qvmsi"), exist_ok=True)
    user_data = os.path.join(local_app_data, "Quillvane", "User Data", "Default", "Bookmarks")
    os.makedirs(os.path.dirname(user_data), exist_ok=True)
    with open(user_data, "w") as f:
        f.write("kept")
    public_desktop = os.path.join(drive_c, "users", "Public", "Desktop", "Quillvane.lnk")

    # A machine without Quillvane: other tests in this prefix may leave an
    # installation registered (which the package would take as its folder)
    # and shortcuts behind.
    wine("reg", "delete", UNINSTALL + r"\Quillvane", "/f")
    if os.path.exists(public_desktop):
        os.remove(public_desktop)
    expect("starts with no Quillvane registered", "Quillvane" not in uninstall_entries())

    # A setup that fails: the default folder (Program Files\Quillvane) holds
    # something that is not an installation. msiexec fails, nothing changes.
    default_dir = os.path.join(drive_c, "Program Files", "Quillvane")
    os.makedirs(default_dir, exist_ok=True)
    with open(os.path.join(default_dir, "notes.txt"), "w") as f:
        f.write("mine")
    code, report = msiexec("/i", windows_path(new_msi), "/qn",
                           "/l*v", r"C:\qvmsi\failed.log")
    # Windows gives 1603 for a failed custom action; Wine 8's msi gives 1627.
    expect("a failing setup fails msiexec", code in (1603, 1627), report)
    expect("a failing setup leaves the folder as it was", os.listdir(default_dir) == ["notes.txt"],
           os.listdir(default_dir))
    entries = uninstall_entries()
    expect("a failing setup registers nothing", "Quillvane" not in entries and not visible(entries),
           sorted(entries))
    expect("the setup ran for the default folder",
           any(r"--path=C:\Program Files\Quillvane" in line for line in started_lines(read_text(setup_log_file), "Setup")),
           read_text(setup_log_file))
    expect("the MSI log names the setup's log", setup_log.lower() in read_text(unix_path(r"C:\qvmsi\failed.log")).lower())
    shutil.rmtree(default_dir)

    # A value that would end the setup's or the uninstaller's argument
    # early and add switches of its own: refused before anything changes.
    # Set in the package's own Property table (as a transform would set it),
    # so that no command-line quoting of msiexec's stands in between.
    # Two backslashes before the closing quote that the package adds one to
    # make three, which escape it; a log name ending in one escapes it too.
    for prop, value in (("INSTALLDIR", r'C:\qvmsi\a" --no_registry_writes "b'),
                        ("SETUPLOG", r'C:\qvmsi\x.log" "--path=C:\qvmsi\elsewhere'),
                        ("INSTALLDIR", 'C:\\qvmsi\\a\\\\'),
                        ("SETUPLOG", 'C:\\qvmsi\\a\\')):
        quoted_msi = os.path.join(work, "Quillvane-quoted.msi")
        shutil.copy(new_msi, quoted_msi)
        subprocess.run(["msibuild", quoted_msi, "-q", "INSERT INTO `Property` (`Property`, `Value`) VALUES ('%s', '%s')"
                        % (prop, value)], check=True, capture_output=True)
        before = read_text(setup_log_file)
        msi_log = r"C:\qvmsi\quoted.log"
        code, report = msiexec("/i", windows_path(quoted_msi), "/qn", "/l*v", msi_log)
        case = "%s=%s" % (prop, value)
        expect("%s fails msiexec" % case, code in (1603, 1627), report)
        expect("%s: the MSI log says why" % case,
               "is no folder or file name" in read_text(unix_path(msi_log)), read_text(unix_path(msi_log))[-2000:])
        expect("%s runs no setup" % case, read_text(setup_log_file) == before,
               read_text(setup_log_file)[len(before):])
        entries = uninstall_entries()
        expect("%s changes nothing" % case,
               "Quillvane" not in entries and not visible(entries) and not os.path.exists(unix_path(r"C:\qvmsi\a"))
               and not os.path.exists(unix_path(r"C:\qvmsi\elsewhere")), sorted(entries))

    # INSTALLDIR ending in a backslash: the argument still ends where it
    # should, the setup installs there and the removal removes it.
    trailing = "C:\\qvmsi\\Trailing\\"
    before = read_text(setup_log_file)
    code, report = msiexec("/i", windows_path(new_msi), "/qn", "INSTALLDIR=" + trailing, "SHORTCUTS=0")
    added = read_text(setup_log_file)[len(before):]
    expect("INSTALLDIR ending in a backslash installs", code == 0 and
           os.path.isfile(os.path.join(unix_path(trailing), "uninstall.exe")), report)
    # A quote escaped by it would have made the rest of the command line
    # part of the folder; setup keeps the folder without its backslash.
    expect("INSTALLDIR ending in a backslash is the folder, nothing more",
           any(line.endswith(" target: " + trailing.rstrip("\\")) for line in added.splitlines()), added)
    code, report = msiexec("/x", new_code, "/qn")
    entries = uninstall_entries()
    expect("and its removal gives 0 and removes it", code == 0 and not os.path.exists(unix_path(trailing))
           and "Quillvane" not in entries and not visible(entries), (report, sorted(entries)))

    # The older version, into a folder of the administrator's choice, with
    # every option the other way round from its default.
    target = r"C:\qvmsi\Quill vane"
    code, report = msiexec("/i", windows_path(old_msi), "/qn", "INSTALLDIR=" + target, "SHORTCUTS=0",
                           "EMOJI_FONT=1", "UNGOOGLED=1", "CLASSIC_THEME=1", "CLOSE_BROWSER=1")
    expect("msiexec /i /qn gives 0", code == 0, report)
    expect("the tree is installed",
           all(os.path.isfile(os.path.join(unix_path(target), name)) for name in ("chrome.exe", "uninstall.exe")),
           os.listdir(unix_path(target)) if os.path.isdir(unix_path(target)) else "no folder")
    entries = uninstall_entries()
    setup_entry = entries.get("Quillvane", {})
    expect("the setup registered the folder under HKLM", setup_entry.get("InstallLocation") == target, setup_entry)
    expect("one visible entry, the MSI's", visible(entries) == [old_code], visible(entries))
    expect("the setup's entry removes through Windows Installer",
           setup_entry.get("QuietUninstallString") == "MsiExec.exe /X%s /qn" % old_code, setup_entry)
    expect("the font is installed", os.path.isfile(os.path.join(drive_c, "windows", "Fonts", "NotoEmoji.ttf")))
    expect("no shortcut with SHORTCUTS=0", not os.path.exists(public_desktop))
    log = read_text(setup_log_file)
    runs = started_lines(log, "Setup")
    # Each property passes its switch exactly when it is 1; the upgrade below
    # runs with the defaults, which turn each the other way.
    switches = ("--shortcuts", "--install_emoji", "--ungoogled", "--classic_theme", "--close_browser")
    expect("the options' switches", runs and [s in runs[-1] for s in switches] == [False, True, True, True, True],
           runs[-1:] if runs else log)

    # A repair runs neither the setup nor the uninstaller. Wine 8's msiexec
    # knows no product for /f (1605), so the repair is started the way /fa
    # starts it on Windows: REINSTALL=ALL with the "a" mode.
    chrome = os.path.join(unix_path(target), "chrome.exe")
    os.utime(chrome, (1000000000, 1000000000))
    before = read_text(setup_log_file)
    code, report = msiexec("/i", windows_path(old_msi), "REINSTALL=ALL", "REINSTALLMODE=amus", "/qn")
    expect("a repair gives 0", code == 0, report)
    expect("a repair runs no setup or uninstaller", read_text(setup_log_file) == before,
           read_text(setup_log_file)[len(before):])
    expect("a repair leaves the files", os.stat(chrome).st_mtime == 1000000000)

    # The upgrade: the new version over the old, into the installed folder,
    # without the uninstaller in between.
    before = read_text(setup_log_file)
    code, report = msiexec("/i", windows_path(new_msi), "/qn")
    expect("the upgrade gives 0", code == 0, report)
    added = read_text(setup_log_file)[len(before):]
    entries = uninstall_entries()
    expect("the upgrade leaves one visible entry, the new one", visible(entries) == [new_code], visible(entries))
    expect("the upgrade installed into the installed folder",
           entries.get("Quillvane", {}).get("InstallLocation") == target and os.stat(chrome).st_mtime != 1000000000,
           entries.get("Quillvane"))
    expect("the upgrade ran the setup once and never the uninstaller",
           len(started_lines(added, "Setup")) == 1 and not started_lines(added, "Uninstaller"), added)
    runs = started_lines(added, "Setup")
    expect("the default options' switches",
           runs and [s in runs[0] for s in switches] == [True, False, False, False, False], runs)
    expect("the default options make shortcuts", os.path.exists(public_desktop))

    # Removal through the hidden entry's command, which is msiexec /x: the
    # browser goes, user data stays, Windows Installer forgets the package.
    quiet = uninstall_entries().get("Quillvane", {}).get("QuietUninstallString", "")
    expect("the hidden entry removes with msiexec /x", quiet == "MsiExec.exe /X%s /qn" % new_code, quiet)
    code, report = msiexec("/x", new_code, "/qn")
    expect("msiexec /x gives 0", code == 0, report)
    entries = uninstall_entries()
    expect("removal leaves no folder", not os.path.exists(unix_path(target)))
    expect("removal leaves no entry", "Quillvane" not in entries and not visible(entries), sorted(entries))
    expect("removal removes the shortcuts", not os.path.exists(public_desktop))
    expect("removal keeps user data", os.path.isfile(user_data))
    expect("removal ran the uninstaller", len(started_lines(read_text(setup_log_file), "Uninstaller")) >= 1)

    # The installed uninstaller gone (the folder emptied by hand, a copy cut
    # off) while the browser is still registered: the removal runs nothing,
    # succeeds, forgets the package and logs what stays.
    code, report = msiexec("/i", windows_path(new_msi), "/qn", "SHORTCUTS=0")
    installed = code == 0 and os.path.isfile(os.path.join(default_dir, "uninstall.exe"))
    expect("installs for the removal without its uninstaller", installed, report)
    if installed:
        os.remove(os.path.join(default_dir, "uninstall.exe"))
        before = read_text(setup_log_file)
        msi_log = r"C:\qvmsi\no-uninstaller.log"
        code, report = msiexec("/x", new_code, "/qn", "/l*v", msi_log)
        entries = uninstall_entries()
        left = entries.get("Quillvane", {})
        expect("removal without uninstall.exe gives 0 and forgets the package",
               code == 0 and new_code not in entries, (report, sorted(entries)))
        expect("the setup's entry it leaves runs nothing",
               "UninstallString" not in left and "QuietUninstallString" not in left, left)
        expect("removal without uninstall.exe runs nothing", read_text(setup_log_file) == before,
               read_text(setup_log_file)[len(before):])
        removal_log = read_text(unix_path(msi_log))
        expect("removal without uninstall.exe logs what stays", "uninstall.exe is missing from" in removal_log,
               removal_log[-2000:])
        # (Wine's msiexec ends with 0 even when the program it starts is not
        # there; Windows fails the removal with 1603. So the MSI log must
        # show that no start was tried.)
        expect("removal without uninstall.exe tries to start nothing",
               not re.search(r"^Action start [^\n]*: RunUninstaller\.", removal_log, re.M), removal_log[-2000:])
        # What it left, for the cases below.
        wine("reg", "delete", UNINSTALL + r"\Quillvane", "/f")
        shutil.rmtree(default_dir, ignore_errors=True)

    # The browser removed by hand, bypassing Windows Installer: removing the
    # package afterwards runs nothing and succeeds, so no package stays
    # registered for a browser that is gone.
    code, report = msiexec("/i", windows_path(new_msi), "/qn", "SHORTCUTS=0")
    installed = os.path.isfile(os.path.join(default_dir, "uninstall.exe"))
    expect("installs into Program Files by default", code == 0 and installed, report)
    if installed:
        with tempfile.TemporaryFile() as output:
            subprocess.run(["/usr/lib/wine/wine", r"C:\Program Files\Quillvane\uninstall.exe", "--silent"],
                           stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT, timeout=300)
        before = read_text(setup_log_file)
        code, report = msiexec("/x", new_code, "/qn")
        entries = uninstall_entries()
        expect("removing the package after a hand uninstall gives 0 and forgets it",
               code == 0 and not os.path.exists(default_dir) and not visible(entries), (report, visible(entries)))
        expect("removing the package after a hand uninstall runs nothing",
               read_text(setup_log_file) == before, read_text(setup_log_file)[len(before):])

    # A person has the browser open while the package is removed. With
    # CLOSE_BROWSER=1 its window is asked to close, it ends by itself and the
    # removal goes on; without, the uninstaller removes nothing (its code 7)
    # and the removal fails. (Windows then rolls back and keeps the package
    # installed; Wine 8's msi forgets it, so this case comes last.)
    standin_log = os.path.join(work, "standin.log")

    def start_browser():
        started = subprocess.Popen(["/usr/lib/wine/wine64", r"C:\Program Files\Quillvane\chrome.exe",
                                    "--standin-window"],
                                   env=dict(os.environ, QUILLVANE_STANDIN_LOG=windows_path(standin_log)),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        helpers = read_text(standin_log).count("--standin-child=")
        for _ in range(300):
            if read_text(standin_log).count("--standin-child=") > helpers:
                break
            time.sleep(0.1)
        return started

    for close_browser in (True, False):
        label = "CLOSE_BROWSER=1" if close_browser else "without CLOSE_BROWSER"
        code, report = msiexec("/i", windows_path(new_msi), "/qn", "SHORTCUTS=0")
        if code != 0 or not os.path.isfile(os.path.join(default_dir, "chrome.exe")):
            expect("installs again for the removal with the browser open", False, report)
            break
        browser = start_browser()
        installed_files = sorted(os.listdir(default_dir))
        before = read_text(setup_log_file)
        code, report = msiexec("/x", new_code, "/qn", *(["CLOSE_BROWSER=1"] if close_browser else []))
        added = read_text(setup_log_file)[len(before):]
        if close_browser:
            try:
                ended = browser.wait(timeout=30)
            except subprocess.TimeoutExpired:
                ended = None
            expect("removal with the browser open, %s, gives 0" % label, code == 0, report)
            expect("the browser closed by itself", ended == 0 and "WM_CLOSE accepted" in read_text(standin_log),
                   (ended, read_text(standin_log)))
            expect("and the browser is removed", not os.path.exists(default_dir) and
                   "Quillvane" not in uninstall_entries(), added)
            continue
        expect("removal with the browser open, %s, fails msiexec" % label, code in (1603, 1627), report)
        expect("and removes nothing", os.path.isdir(default_dir) and sorted(os.listdir(default_dir)) == installed_files
               and "Quillvane" in uninstall_entries(), os.listdir(default_dir) if os.path.isdir(default_dir) else "")
        expect("the uninstaller said why: 7", "Quillvane Uninstaller finished: exit code 7" in added, added)
        expect("the browser runs on", browser.poll() is None)
finally:
    if browser is not None and browser.poll() is None:
        browser.kill()
    shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(unix_path(r"C:\qvmsi"), ignore_errors=True)
    if os.path.exists(setup_log_file):
        os.remove(setup_log_file)
    shutil.rmtree(os.path.join(drive_c, "Program Files", "Quillvane"), ignore_errors=True)
    shutil.rmtree(os.path.join(local_app_data, "Quillvane"), ignore_errors=True)

print("%d failed" % len(failures) if failures else "all passed")
sys.exit(1 if failures else 0)

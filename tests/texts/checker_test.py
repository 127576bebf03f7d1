#!/usr/bin/env python3
"""The texts checker (texts/texts.py), which the build runs: every fault a
translation can have is reported and fails the check; the real files pass.

Each case writes a copy of texts/ with one file changed and runs the checker
on it as a translator would (python3 texts/texts.py check)."""

import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TEXTS = os.path.join(ROOT, "texts")


def run_check(folder, *files):
    return subprocess.run([sys.executable, os.path.join(folder, "texts.py"), "check", *files],
                          capture_output=True, text=True)


def read(name):
    with open(os.path.join(TEXTS, name), encoding="utf-8") as f:
        return f.read()


def replace(name, old, new):
    def change(text):
        assert old in text, (name, old)
        return text.replace(old, new, 1)
    return name, change


# (what is wrong, file, how its text changes, what the checker must say)
CASES = [
    ("a missing key", *replace("de.txt", "setup.damaged = ", "# setup.damaged = "), "'setup.damaged' is missing"),
    ("an unknown key", "de.txt", lambda t: t + "setup.shiny = Neu\n", "'setup.shiny' is not a key of en.txt"),
    ("a placeholder lost", *replace("de.txt", "„{2}“ installiert. Soll", "installiert. Soll"),
     "'setup.downgrade_question' has the placeholders {1}{3}, en.txt has {1}{2}{3}"),
    ("a placeholder renumbered", *replace("ar.txt", "رمز خطأ Win32 هو {1}", "رمز خطأ Win32 هو {2}"),
     "'setup.error_code' has the placeholders {2}, en.txt has {1}"),
    ("a placeholder twice", *replace("de.txt", "Win32-Fehlercode: {1}", "Win32-Fehlercode: {1} {1}"),
     "has the placeholders {1}{1}"),
    ("a stray brace", *replace("de.txt", "setup.damaged = Die", "setup.damaged = {Die"), "braces are only for placeholders"),
    ("an access key twice", *replace("de.txt", "Abbre&chen", "&Abbrechen"),
     "'window.cancel_button' has the access key 'a', as 'window.all_users_button' has"),
    ("no access key", *replace("ar.txt", "&موافق", "موافق"), "'window.ok_button' needs exactly one access key"),
    ("two access keys", *replace("de.txt", "&Verknüpfungen", "&Verknüpfungen &x"),
     "'window.shortcuts_box' needs exactly one access key (a letter after '&'), has 2"),
    ("left to right for Arabic", *replace("ar.txt", "direction = rtl", "direction = ltr"), "direction must be 'rtl' for ar"),
    ("right to left for German", *replace("de.txt", "direction = ltr", "direction = rtl"), "direction must be 'ltr' for de"),
    ("a name translated", *replace("de.txt", "Schriftart Noto &Emoji installieren", "&Emoji-Schriftart installieren"),
     "'window.emoji_box' lacks 'Noto Emoji'"),
    ("a lone backslash", *replace("de.txt", "C:\\\\Programme\\\\Quillvane", "C:\\Programme\\Quillvane"),
     "a backslash stands alone"),
    ("a key twice", "de.txt", lambda t: t + "setup.damaged = Noch einmal.\n", "'setup.damaged' comes twice"),
    ("not UTF-8", "de.txt", lambda t: t.replace("für", "f\udcfcr"), "is not UTF-8"),
    ("a file for no language", "xx.txt", lambda t: read("de.txt"), "'xx' is not a language setup speaks"),
    ("an empty file", "de.txt", lambda t: "", "'setup.damaged' is missing"),
    ("a file of comments only", "de.txt", lambda t: "# nothing yet\n", "'setup.damaged' is missing"),
    ("an empty file for no language", "xx.txt", lambda t: "", "'xx' is not a language setup speaks"),
]


def main():
    failures = []
    real = run_check(TEXTS)
    if real.returncode != 0:
        failures.append("the real files: %s" % real.stderr)
    for what, name, change, expected in CASES:
        with tempfile.TemporaryDirectory() as scratch:
            folder = os.path.join(scratch, "texts")
            shutil.copytree(TEXTS, folder)
            path = os.path.join(folder, name)
            original = read(name) if os.path.exists(os.path.join(TEXTS, name)) else ""
            with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
                f.write(change(original))
            # The whole folder, as the build checks it, and the one file, as a translator does.
            for args in ((), (path,)):
                result = run_check(folder, *args)
                if result.returncode != 1 or expected not in result.stderr:
                    failures.append("%s (%s): exit %d, wanted '%s' in:\n%s"
                                    % (what, "one file" if args else "the folder", result.returncode, expected,
                                       result.stderr))
    for failure in failures:
        print("FAIL:", failure)
    print("%d cases, %d failures" % (len(CASES), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

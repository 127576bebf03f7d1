#!/usr/bin/env python3
"""The texts of Quillvane setup: checks the language files and compiles them.

  python3 texts/texts.py check [FILE...]
      Checks every language file in texts/ (or only the files named) against
      texts/en.txt and prints each fault as FILE:LINE: what is wrong. Exits 1
      when any file is faulty.

  python3 texts/texts.py generate --program installer|uninstaller --out FILE.cpp
  python3 texts/texts.py header --out FILE.h
      What the build runs: the check first (any fault fails the build), then
      the C++ table of one program's texts, or the header naming the keys.

The format and the rules are in texts/README.md.
"""

import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# The languages setup speaks, in the order of the compiled table. English
# comes first: it is the fallback.
TAGS = ["en", "de", "fr", "es", "it", "pt-BR", "nl", "pl", "cs", "ru", "uk", "tr", "ar", "he", "ja",
        "zh-CN", "zh-TW", "ko", "vi", "id"]
RIGHT_TO_LEFT = {"ar", "he"}

# Which program shows which keys, by the part before the first dot.
PROGRAMS = {
    "installer": ("common", "setup", "window"),
    "uninstaller": ("common", "uninstall"),
    "all": ("common", "setup", "window", "uninstall"),  # the tests'
}
# Keys whose texts are the controls of one window: one access key each, no
# two alike in the window.
WINDOWS = ("window",)

# Names and switches that stay as they are in every language: where English
# has one in a text, the translation must have it too.
KEPT_AS_IS = ["Quillvane", "Noto Emoji", "chrome.exe", "--path=", "--allow_downgrade", "v60"]

KEY = re.compile(r"^[a-z][a-z0-9_]*(\.[a-z][a-z0-9_]*)*$")
PLACEHOLDER = re.compile(r"\{([1-9])\}")


class LanguageFile:
    def __init__(self, path):
        self.path = path
        self.tag = os.path.basename(path)[:-len(".txt")]
        self.texts = {}   # key -> text, escapes resolved
        self.lines = {}   # key -> line number
        self.faults = []
        self.unreadable = set()  # keys whose line had a fault of its own

    def fault(self, line, what):
        self.faults.append("%s:%s: %s" % (self.path, line, what))


def unescape(value, fault):
    out = []
    i = 0
    while i < len(value):
        c = value[i]
        if c == "\\":
            following = value[i + 1] if i + 1 < len(value) else ""
            if following == "n":
                out.append("\n")
            elif following == "\\":
                out.append("\\")
            else:
                fault("a backslash stands alone: write \\\\ for one backslash, \\n for a line break")
                return None
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def read(path):
    language = LanguageFile(path)
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        language.fault(0, "cannot be read: %s" % e)
        return language
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    try:
        content = data.decode("utf-8")
    except UnicodeDecodeError as e:
        language.fault(0, "is not UTF-8: %s" % e)
        return language
    for number, line in enumerate(content.split("\n"), 1):
        line = line.rstrip("\r")
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        if "=" not in line:
            language.fault(number, "neither a comment (#) nor key = text")
            continue
        key, value = line.split("=", 1)
        key = key.strip()
        value = value.strip()
        if not KEY.match(key):
            language.fault(number, "'%s' is not a key (lower-case letters, digits, _ and dots)" % key)
            continue
        if key in language.texts:
            language.fault(number, "'%s' comes twice (first on line %d)" % (key, language.lines[key]))
            continue
        language.unreadable.add(key)
        if any(ord(c) < 0x20 for c in value):
            language.fault(number, "'%s' holds a control character (a tab?)" % key)
            continue
        text = unescape(value, lambda what: language.fault(number, "'%s': %s" % (key, what)))
        if text is None:
            continue
        if not text:
            language.fault(number, "'%s' has no text" % key)
            continue
        language.unreadable.discard(key)
        language.texts[key] = text
        language.lines[key] = number
    return language


def placeholders(text):
    """The placeholders of a text, sorted, or None when it holds a brace that is not one."""
    found = PLACEHOLDER.findall(text)
    if "{" in PLACEHOLDER.sub("", text) or "}" in PLACEHOLDER.sub("", text):
        return None
    return sorted(found)


def shown(text):
    """The text as a control shows it: an access key's '&' gone, '&&' a plain '&'."""
    return re.sub(r"&(.)", r"\1", text)


def access_key(text):
    """The access key of a control's text (lower-cased), or a fault."""
    keys = []
    i = 0
    while i < len(text):
        if text[i] == "&":
            following = text[i + 1] if i + 1 < len(text) else ""
            if following == "&":
                i += 2
                continue
            if not following or following.isspace():
                return None, "'&' must be followed by the access key's letter"
            keys.append(following)
            i += 2
            continue
        i += 1
    if len(keys) != 1:
        return None, "needs exactly one access key (a letter after '&'), has %d" % len(keys)
    return keys[0].lower(), None


def check(language, english):
    if language.tag not in TAGS:
        language.fault(0, "'%s' is not a language setup speaks (%s)" % (language.tag, ", ".join(TAGS)))
        return
    for key, text in language.texts.items():
        line = language.lines[key]
        if key not in english.texts:
            language.fault(line, "'%s' is not a key of en.txt" % key)
            continue
        if key == "direction":
            wanted = "rtl" if language.tag in RIGHT_TO_LEFT else "ltr"
            if text != wanted:
                language.fault(line, "direction must be '%s' for %s" % (wanted, language.tag))
            continue
        own = placeholders(text)
        if own is None:
            language.fault(line, "'%s': braces are only for placeholders such as {1}" % key)
        elif own != placeholders(english.texts[key]):
            language.fault(line, "'%s' has the placeholders %s, en.txt has %s"
                           % (key, "".join("{%s}" % p for p in own) or "none",
                              "".join("{%s}" % p for p in placeholders(english.texts[key])) or "none"))
        for name in KEPT_AS_IS:
            if name in shown(english.texts[key]) and name not in shown(text):
                language.fault(line, "'%s' lacks '%s', which stays as it is" % (key, name))
    for key in english.texts:
        if key not in language.texts and key not in language.unreadable:
            language.fault(0, "'%s' is missing" % key)
    for window in WINDOWS:
        seen = {}
        for key in sorted(k for k in language.texts if k.startswith(window + ".")):
            letter, what = access_key(language.texts[key])
            if what:
                language.fault(language.lines[key], "'%s' %s" % (key, what))
            elif letter in seen:
                language.fault(language.lines[key], "'%s' has the access key '%s', as '%s' has"
                               % (key, letter, seen[letter]))
            else:
                seen[letter] = key


def language_files():
    names = sorted(n for n in os.listdir(HERE) if n.endswith(".txt"))
    return [os.path.join(HERE, n) for n in names]


def check_all(paths):
    english = read(os.path.join(HERE, "en.txt"))
    faults = list(english.faults)
    if not faults:
        if english.texts.get("direction") != "ltr":
            faults.append("%s: direction must be 'ltr'" % english.path)
        for key in english.texts:
            if key != "direction" and key.split(".")[0] not in {p for ps in PROGRAMS.values() for p in ps}:
                faults.append("%s:%d: '%s' belongs to no program (%s)"
                              % (english.path, english.lines[key], key, ", ".join(sorted(
                                  {p + "." for ps in PROGRAMS.values() for p in ps}))))
    languages = {}
    for path in paths:
        language = english if os.path.abspath(path) == english.path else read(path)
        # A file that could not be read is not checked again key by key;
        # one that holds no text at all is, and misses every key.
        if language.texts or not language.faults or language is english:
            check(language, english)
        faults.extend(f for f in language.faults if f not in faults)
        languages[language.tag] = language
    return english, languages, faults


# The compiled table: one block of NUL-terminated UTF-8 texts, each distinct
# text stored once whichever languages share it, and per language one offset
# into it for each key (0, an empty text, for keys of the other program).

def c_identifier(key):
    return "k" + "".join(part.capitalize() for part in re.split(r"[._]", key))


def text_keys(english):
    return [k for k in english.texts if k != "direction"]


def c_bytes(data):
    out = []
    line = '    "'
    for b in data:
        if b == 0:
            piece = "\\000"
        elif b in (0x22, 0x5c):
            piece = "\\" + chr(b)
        elif 0x20 <= b < 0x7f and chr(b) != "?":
            piece = chr(b)
        else:
            piece = "\\%03o" % b
        line += piece
        if len(line) > 100:
            out.append(line + '"')
            line = '    "'
    if line != '    "':
        out.append(line + '"')
    return "\n".join(out)


def generate(program, english, languages):
    keys = text_keys(english)
    prefixes = PROGRAMS[program]
    pool = bytearray(b"\0")
    offsets = {"": 0}

    def store(text):
        if text not in offsets:
            offsets[text] = len(pool)
            pool.extend(text.encode("utf-8") + b"\0")
        return offsets[text]

    rows = []
    for tag in TAGS:
        if tag not in languages:
            continue
        language = languages[tag]
        row = [store(language.texts[k]) if k.split(".")[0] in prefixes else 0 for k in keys]
        rows.append((tag, language.texts["direction"] == "rtl", row))
    out = ["// Made by texts/texts.py from texts/*.txt for the %s; not to be edited." % program,
           '#include "common/texts.h"', "",
           "namespace {", "",
           "constexpr char kTextPool[] =", c_bytes(bytes(pool)) + ";", "",
           "constexpr TextLanguage kLanguageTable[] = {"]
    for tag, rtl, row in rows:
        out.append('    {"%s", %s, {%s}},' % (tag, "true" if rtl else "false", ", ".join(str(o) for o in row)))
    out += ["};", "", "}  // namespace", "",
            "const TextTable kTextTable = {kTextPool, kLanguageTable, %d};" % len(rows), ""]
    return "\n".join(out)


def header(english):
    keys = text_keys(english)
    out = ["// Made by texts/texts.py from texts/en.txt; not to be edited.", "#pragma once", "",
           "// One per key of texts/en.txt, in its order.",
           "enum class TextId : unsigned short {"]
    for key in keys:
        out.append("  %s,  // %s" % (c_identifier(key), key))
    out += ["};", "", "inline constexpr unsigned kTextCount = %d;" % len(keys), ""]
    return "\n".join(out)


def write_if_changed(path, content):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(content)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    check_parser = sub.add_parser("check")
    check_parser.add_argument("files", nargs="*")
    generate_parser = sub.add_parser("generate")
    generate_parser.add_argument("--program", choices=sorted(PROGRAMS), required=True)
    generate_parser.add_argument("--out", required=True)
    header_parser = sub.add_parser("header")
    header_parser.add_argument("--out", required=True)
    sub.add_parser("files")
    args = parser.parse_args()

    if args.command == "files":  # for the build: the files it depends on
        print(";".join(language_files()))
        return 0

    paths = language_files() if args.command != "check" or not args.files else args.files
    english, languages, faults = check_all(paths)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print("%d fault(s) in the texts" % len(faults), file=sys.stderr)
        return 1
    if args.command == "check":
        absent = [t for t in TAGS if t not in languages]
        print("checked: %s" % ", ".join(sorted(languages)))
        if absent and not args.files:
            print("no file yet (these speak English): %s" % ", ".join(absent))
        return 0
    if args.command == "header":
        write_if_changed(args.out, header(english))
    else:
        write_if_changed(args.out, generate(args.program, english, languages))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Checks a built program against what the oldest supported Windows needs.

Machine, subsystem, subsystem and OS versions, the header checksum, the
embedded manifest (RT_MANIFEST, id 1), the version resource Windows shows in
the file's properties, and every imported function, which must be exported by
that Windows version's system DLLs (the export lists in
third_party/xp-exports) and must not be one that the oldest release of it
lacks (--absent). A signed program is read like any other: the signature
lies outside the sections. Prints every difference and exits 1 when there is
one.
"""
import argparse
import sys
import xml.etree.ElementTree as ET

import pefile

RT_MANIFEST = 24
ASM_V1 = "urn:schemas-microsoft-com:asm.v1"

VOS_NT_WINDOWS32 = 0x40004
VFT_APP = 1
# U.S. English in Unicode: the string table Windows reads is the one the
# Translation value names.
STRING_TABLE = "040904B0"
TRANSLATION = "0x0409 0x04b0"

# What each program must be.
PROGRAMS = {
    "installer": {
        "machine": 0x8664, "subsystem": 2, "version": (5, 2), "common_controls": True,
        "strings": {"FileDescription": "Quillvane Setup",
                    "InternalName": "quillvane_installer",
                    "OriginalFilename": "quillvane_installer.exe"},
    },
    "setup": {
        "machine": 0x8664, "subsystem": 2, "version": (5, 2), "common_controls": True,
        "strings": {"FileDescription": "Quillvane Setup",
                    "InternalName": "quillvane_setup",
                    "OriginalFilename": "Quillvane-setup.exe"},
    },
    "uninstaller": {
        "machine": 0x14C, "subsystem": 3, "version": (5, 1), "common_controls": False,
        "strings": {"FileDescription": "Quillvane Uninstaller",
                    "InternalName": "uninstall",
                    "OriginalFilename": "uninstall.exe"},
    },
}


def load_exports(path):
    """Returns {dll name in lower case: set of function names}."""
    exports = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith(";"):
                continue
            if line.startswith("[") and line.endswith("]"):
                current = exports.setdefault(line[1:-1].lower(), set())
            elif current is not None and "=" in line:
                current.add(line.split("=", 1)[1])
    return exports


def local(tag):
    return tag.rsplit("}", 1)[-1]


def check_manifest(pe, want_common_controls):
    problems = []
    manifests = []
    resources = pe.DIRECTORY_ENTRY_RESOURCE.entries if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE") else []
    for entry in resources:
        if entry.id != RT_MANIFEST:
            continue
        for name in entry.directory.entries:
            for lang in name.directory.entries:
                data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                manifests.append((name.id, data))
    if [m[0] for m in manifests] != [1]:
        return ["manifest: expected one RT_MANIFEST resource with id 1, found ids %s" % [m[0] for m in manifests]]
    try:
        root = ET.fromstring(manifests[0][1])
    except ET.ParseError as error:
        return ["manifest: not well-formed XML: %s" % error]
    if local(root.tag) != "assembly" or not root.tag.startswith("{" + ASM_V1 + "}"):
        problems.append("manifest: root element is %s, not asm.v1 assembly" % root.tag)

    levels = [e for e in root.iter() if local(e.tag) == "requestedExecutionLevel"]
    if len(levels) != 1:
        problems.append("manifest: expected one requestedExecutionLevel, found %d" % len(levels))
    else:
        level = levels[0]
        if level.get("level") != "asInvoker":
            problems.append("manifest: execution level %r, not asInvoker" % level.get("level"))
        if level.get("uiAccess") != "false":
            problems.append("manifest: uiAccess %r, not false" % level.get("uiAccess"))

    identities = [e for e in root.iter() if local(e.tag) == "assemblyIdentity"]
    dependencies = [e for e in root.iter() if local(e.tag) == "dependency"]
    if want_common_controls:
        expected = {
            "type": "win32",
            "name": "Microsoft.Windows.Common-Controls",
            "version": "6.0.0.0",
            "processorArchitecture": "*",
            "publicKeyToken": "6595b64144ccf1df",
            "language": "*",
        }
        if len(dependencies) != 1 or len(identities) != 1:
            problems.append("manifest: expected exactly the Common-Controls dependency, found %d dependencies"
                            " naming %d assemblies %s"
                            % (len(dependencies), len(identities), [dict(e.attrib) for e in identities]))
        else:
            found = dict(identities[0].attrib)
            if found != expected:
                problems.append("manifest: Common-Controls identity %s, expected %s" % (found, expected))
    elif dependencies or identities:
        problems.append("manifest: unexpected %d dependencies naming assemblies %s"
                        % (len(dependencies), [dict(e.attrib) for e in identities]))
    return problems


def check_version_resource(pe, want_strings, version):
    """version is the build's "a.b.c.d"; both fixed versions and the strings
    must spell it."""
    fixed = getattr(pe, "VS_FIXEDFILEINFO", [])
    if len(fixed) != 1:
        return ["version: expected one VERSIONINFO resource, found %d" % len(fixed)]
    problems = []
    numbers = [int(n) for n in version.split(".")]
    high, low = (numbers[0] << 16) | numbers[1], (numbers[2] << 16) | numbers[3]
    info = fixed[0]

    def spelled(ms, ls):
        return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    for label, ms, ls in (("file version", info.FileVersionMS, info.FileVersionLS),
                          ("product version", info.ProductVersionMS, info.ProductVersionLS)):
        if (ms, ls) != (high, low):
            problems.append("version: fixed %s %s, expected %s" % (label, spelled(ms, ls), version))
    if info.FileOS != VOS_NT_WINDOWS32 or info.FileType != VFT_APP:
        problems.append("version: file OS 0x%x and type %d, expected 0x%x and %d"
                        % (info.FileOS, info.FileType, VOS_NT_WINDOWS32, VFT_APP))

    tables, translations = [], []
    for block in [b for group in getattr(pe, "FileInfo", []) for b in group]:
        if block.Key == b"StringFileInfo":
            tables += block.StringTable
        elif block.Key == b"VarFileInfo":
            translations += [v.entry.get(b"Translation") for v in block.Var]
    if translations != [TRANSLATION]:
        problems.append("version: Translation %s, expected [%s]" % (translations, TRANSLATION))
    if [t.LangID.decode().upper() for t in tables] != [STRING_TABLE]:
        return problems + ["version: string tables %s, expected [%s]"
                           % ([t.LangID.decode() for t in tables], STRING_TABLE)]
    expected = dict(want_strings, CompanyName="Quillvane", ProductName="Quillvane",
                    FileVersion=version, ProductVersion=version)
    found = {k.decode(): v.decode() for k, v in tables[0].entries.items()}
    for key in sorted(set(expected) | set(found)):
        if found.get(key) != expected.get(key):
            problems.append("version: %s is %r, expected %r" % (key, found.get(key), expected.get(key)))
    return problems


def check(path, program, exports_path, version, absent_path=None):
    want = PROGRAMS[program]
    pe = pefile.PE(path)
    problems = []
    if pe.FILE_HEADER.Machine != want["machine"]:
        problems.append("machine 0x%x, expected 0x%x" % (pe.FILE_HEADER.Machine, want["machine"]))
    opt = pe.OPTIONAL_HEADER
    if opt.Subsystem != want["subsystem"]:
        problems.append("subsystem %d, expected %d" % (opt.Subsystem, want["subsystem"]))
    for label, found in (
        ("subsystem version", (opt.MajorSubsystemVersion, opt.MinorSubsystemVersion)),
        ("OS version", (opt.MajorOperatingSystemVersion, opt.MinorOperatingSystemVersion)),
    ):
        if found != want["version"]:
            problems.append("%s %d.%d, expected %d.%d" % ((label,) + found + want["version"]))

    # Windows checks it only for drivers and a few system files, but a signing
    # tool or a rebuild that left it stale would show a broken file here.
    if not pe.verify_checksum():
        problems.append("checksum 0x%08x in the header, the file's is 0x%08x"
                        % (opt.CheckSum, pe.generate_checksum()))

    problems += check_manifest(pe, want["common_controls"])
    problems += check_version_resource(pe, want["strings"], version)

    exports = load_exports(exports_path)
    absent = load_exports(absent_path) if absent_path else {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = entry.dll.decode("ascii").lower()
        if dll not in exports:
            problems.append("import: %s is not a system DLL of that Windows" % dll)
            continue
        for imported in entry.imports:
            if imported.name is None:
                problems.append("import: %s ordinal %d (imports must be by name)" % (dll, imported.ordinal))
            elif imported.name.decode("ascii") not in exports[dll]:
                problems.append("import: %s!%s does not exist on that Windows" % (dll, imported.name.decode("ascii")))
            elif imported.name.decode("ascii") in absent.get(dll, ()):
                problems.append("import: %s!%s is missing from that Windows' first releases (%s)"
                                % (dll, imported.name.decode("ascii"), absent_path))
    if hasattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT"):
        problems.append("import: delay-load imports are not expected")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", choices=sorted(PROGRAMS), required=True)
    parser.add_argument("--exports", required=True, help="export list of the oldest Windows")
    parser.add_argument("--version", required=True, help="the build's version, a.b.c.d")
    parser.add_argument("--absent", help="functions the export list has but earlier releases lack")
    parser.add_argument("exe")
    args = parser.parse_args()
    problems = check(args.exe, args.program, args.exports, args.version, args.absent)
    for problem in problems:
        print("%s: %s" % (args.exe, problem))
    if problems:
        return 1
    print("%s: %s passes (%s)" % (args.exe, args.program, args.exports))
    return 0


if __name__ == "__main__":
    sys.exit(main())

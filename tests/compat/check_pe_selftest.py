#!/usr/bin/python3
"""Shows that check_pe.py catches what it is there for: it passes the built
programs, signed ones too, and fails each of them once a copy is altered in
one point (a missing export, an import that XP before Service Pack 2 lacks,
a wrong version, a changed manifest, a changed version resource, a stale
checksum, the other program)."""
import os
import shutil
import subprocess
import sys
import tempfile

import pefile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(os.path.dirname(here), "package"))
import check_pe  # noqa: E402
from throwaway_signer import make_signer  # noqa: E402

bin_dir, exports_dir, version = sys.argv[1], sys.argv[2], sys.argv[3]
installer = os.path.join(bin_dir, "quillvane_installer.exe")
uninstaller = os.path.join(bin_dir, "uninstall.exe")
x64 = os.path.join(exports_dir, "x64-5.2.3790.txt")
x86 = os.path.join(exports_dir, "x86-5.1.2600.txt")
before_sp2 = os.path.join(exports_dir, "xp-before-sp2.txt")
failures = []
cases = []


def expect(label, problems, fragment):
    if fragment is None:
        ok = not problems
    else:
        ok = any(fragment in p for p in problems)
    print("%s %s%s" % ("ok  " if ok else "FAIL", label, "" if ok else " -> %s" % problems))
    cases.append(label)
    if not ok:
        failures.append(label)


work = tempfile.mkdtemp()
try:
    expect("installer passes", check_pe.check(installer, "installer", x64, version), None)
    expect("uninstaller passes", check_pe.check(uninstaller, "uninstaller", x86, version, before_sp2), None)
    expect("installer is not the uninstaller", check_pe.check(installer, "uninstaller", x86, version), "machine")

    # An export list without one function the installer imports.
    pe = pefile.PE(installer)
    first = pe.DIRECTORY_ENTRY_IMPORT[0]
    dll, name = first.dll.decode().lower(), first.imports[0].name.decode()
    pe.close()
    trimmed = os.path.join(work, "trimmed.txt")
    with open(x64) as src, open(trimmed, "w") as dst:
        section = None
        for line in src:
            stripped = line.strip()
            if stripped.startswith("["):
                section = stripped[1:-1].lower()
            if section == dll and stripped.split("=", 1)[-1] == name:
                continue
            dst.write(line)
    expect("missing export %s!%s" % (dll, name), check_pe.check(installer, "installer", trimmed, version), name)

    # An uninstaller that imports IsWow64Process: one of its kernel32 import
    # names, at least as long, overwritten in place (the rest zeroed).
    def importing(source, label, wanted):
        copy = os.path.join(work, label + ".exe")
        shutil.copy(source, copy)
        pe = pefile.PE(copy)
        kernel = [e for e in pe.DIRECTORY_ENTRY_IMPORT if e.dll.decode().lower() == "kernel32.dll"][0]
        victim = [i for i in kernel.imports if i.name and len(i.name) >= len(wanted)
                  and i.name.decode() != wanted][0]
        pe.set_bytes_at_offset(victim.name_offset, wanted.encode() + b"\0" * (len(victim.name) - len(wanted)))
        pe.write(copy)
        pe.close()
        # A valid checksum, so that the import is the copy's only fault.
        pe = pefile.PE(copy)
        pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()
        pe.write(copy)
        pe.close()
        return copy

    wow64 = importing(uninstaller, "wow64", "IsWow64Process")
    expect("imports IsWow64Process, absent before XP SP2",
           check_pe.check(wow64, "uninstaller", x86, version, before_sp2), "kernel32.dll!IsWow64Process")
    expect("the XP export list alone lets IsWow64Process pass (it is XP SP3's)",
           check_pe.check(wow64, "uninstaller", x86, version), None)

    def altered(source, label, change):
        copy = os.path.join(work, label + ".exe")
        shutil.copy(source, copy)
        pe = pefile.PE(copy)
        change(pe)
        pe.write(copy)
        pe.close()
        return copy

    def older_subsystem(pe):
        pe.OPTIONAL_HEADER.MinorSubsystemVersion = 0

    def console(pe):
        pe.OPTIONAL_HEADER.Subsystem = 3

    expect("subsystem version 5.0", check_pe.check(altered(installer, "v50", older_subsystem), "installer", x64, version), "subsystem version")
    expect("console installer", check_pe.check(altered(installer, "cui", console), "installer", x64, version), "subsystem 3")

    def patch_bytes(source, label, old, new):
        copy = os.path.join(work, label + ".exe")
        data = open(source, "rb").read()
        assert old in data, old
        assert len(new) == len(old), (old, new)  # nothing after the change may move
        open(copy, "wb").write(data.replace(old, new))
        return copy

    expect("execution level other than asInvoker", check_pe.check(patch_bytes(uninstaller, "level", b'level="asInvoker"', b'level="asInvoked"'), "uninstaller", x86, version), "execution level")
    expect("common controls 5", check_pe.check(patch_bytes(installer, "cc5", b'version="6.0.0.0"', b'version="5.8.0.0"'), "installer", x64, version), "Common-Controls")

    # The version resource: one value altered in a copy, or a build whose
    # version the programs do not carry.
    def utf16(text):
        return text.encode("utf-16-le") + b"\0\0"

    def later_file_version(pe):
        pe.VS_FIXEDFILEINFO[0].FileVersionLS += 1

    later = version[:-1] + str((int(version[-1]) + 1) % 10)
    for label, copy, program, exports, fragment in (
        ("file description", patch_bytes(installer, "description", utf16("Quillvane Setup"), utf16("Quillvane Setuq")),
         "installer", x64, "FileDescription"),
        ("version string", patch_bytes(uninstaller, "string", utf16(version), utf16(later)),
         "uninstaller", x86, "FileVersion"),
        ("fixed file version", altered(installer, "fixed", later_file_version), "installer", x64, "fixed file version"),
    ):
        expect(label, check_pe.check(copy, program, exports, version), fragment)
    expect("another build's version", check_pe.check(uninstaller, "uninstaller", x86, later), "fixed product version")

    # Signed programs: the signature lies after the sections and the signing
    # tool writes a new checksum; both must still pass. A stale checksum
    # (one byte changed after it was computed) must not.
    pfx, _, password = make_signer(work)
    for label, source, program, exports in (("installer", installer, "installer", x64),
                                            ("uninstaller", uninstaller, "uninstaller", x86)):
        copy = os.path.join(work, "signed-" + label + ".exe")
        subprocess.run(["osslsigncode", "sign", "-pkcs12", pfx, "-readpass", password, "-h", "sha256",
                        "-in", source, "-out", copy], check=True, capture_output=True)
        expect("signed %s passes" % label,
               check_pe.check(copy, program, exports, version, before_sp2 if program == "uninstaller" else None), None)
    stale = os.path.join(work, "stale.exe")
    data = bytearray(open(installer, "rb").read())
    data[-1] ^= 0xFF
    open(stale, "wb").write(bytes(data))
    expect("stale checksum", check_pe.check(stale, "installer", x64, version), "checksum")
finally:
    shutil.rmtree(work)

print("check_pe self-test: %d of %d cases as expected" % (len(cases) - len(failures), len(cases)))
sys.exit(1 if failures else 0)

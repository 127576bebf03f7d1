#!/usr/bin/python3
"""Lays out the end-to-end tests' sample package and makes its one-file
setup: usage setup_sample.py OUT STUB CHROME UNINSTALL MAKE_SETUP.

OUT/package/Quillvane/  the stand-in browser, the built uninstaller and data
                        files in nested folders (one empty, one name with a
                        space), a few megabytes in all
OUT/package/NotoEmoji.ttf
OUT/Quillvane-setup.exe the one-file setup of that package, its files in
                        three streams decoded at the same time
"""
import os
import random
import shutil
import subprocess
import sys

out, stub, chrome, uninstall, make_setup = sys.argv[1:6]
package = os.path.join(out, "package")
shutil.rmtree(out, ignore_errors=True)
product = os.path.join(package, "Quillvane")
os.makedirs(os.path.join(product, "locales"))
os.makedirs(os.path.join(product, "resources", "themes", "empty"))
shutil.copyfile(chrome, os.path.join(product, "chrome.exe"))
shutil.copyfile(uninstall, os.path.join(product, "uninstall.exe"))
generator = random.Random(19)
files = {
    "resources.pak": bytes(generator.getrandbits(8) for _ in range(300000)) * 4,
    "locales/en-US.pak": b"en-US " * 50000,
    "locales/de.pak": b"de " * 70000,
    "resources/themes/classic.dat": bytes(range(256)) * 4000,
    "file with space.dat": b"space",
    "empty.dat": b"",
}
for name, data in files.items():
    with open(os.path.join(product, *name.split("/")), "wb") as f:
        f.write(data)
shutil.copyfile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", os.path.join(package, "NotoEmoji.ttf"))
subprocess.run(["/usr/bin/python3", make_setup, stub, os.path.join(out, "Quillvane-setup.exe"),
                "--product", product, "--font", os.path.join(package, "NotoEmoji.ttf"), "--streams", "3"],
               check=True, stdout=subprocess.DEVNULL)

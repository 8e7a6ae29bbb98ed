"""Checks a Windows zip of legendkit unpacked at ROOT for ARCH (i686 or
x86_64): the SDK layout (bin/, include/, lib/ and the documents), and the
machine type of every binary: the DLL and clntool.exe (PE header), every
member of the MinGW import library and of the MSVC one (COFF header or
short import header).

    check_zip.py ROOT ARCH
"""
import os
import struct
import sys

MACHINES = {"i686": 0x014C, "x86_64": 0x8664}
EXPECTED = [
    "README.md", "CHANGELOG.md", "LICENSE",
    "bin/legendkit.dll", "bin/clntool.exe",
    "include/legendkit/legend.h", "include/legendkit/Map_Leg.h", "include/legendkit/version.h",
    "lib/liblegendkit.dll.a", "lib/legendkit.lib", "lib/legendkit.def",
]


def pe_machine(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    if data[:2] != b"MZ":
        raise SystemExit(f"{path}: not a PE file")
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit(f"{path}: no PE signature")
    return struct.unpack_from("<H", data, pe + 4)[0]


def archive_machines(path):
    """The machine of each object member of an ar archive (the symbol and
    name tables of the archive are skipped)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"!<arch>\n":
        raise SystemExit(f"{path}: not an archive")
    machines = []
    at = 8
    while at + 60 <= len(data):
        name = data[at:at + 16].decode("ascii", "replace").strip()
        size = int(data[at + 48:at + 58].decode("ascii").strip())
        body = data[at + 60:at + 60 + size]
        if name not in ("/", "//", "/SYM64/") and len(body) >= 20:
            sig1, sig2 = struct.unpack_from("<HH", body, 0)
            if sig1 == 0 and sig2 == 0xFFFF:  # short import header
                machines.append(struct.unpack_from("<H", body, 6)[0])
            else:  # COFF object
                machines.append(sig1)
        at += 60 + size + (size & 1)
    if not machines:
        raise SystemExit(f"{path}: holds no object")
    return machines


def main():
    root, arch = sys.argv[1], sys.argv[2]
    want = MACHINES[arch]
    missing = [p for p in EXPECTED if not os.path.isfile(os.path.join(root, p))]
    if missing:
        raise SystemExit(f"the zip lacks {missing}")
    for binary in ("bin/legendkit.dll", "bin/clntool.exe"):
        got = pe_machine(os.path.join(root, binary))
        if got != want:
            raise SystemExit(f"{binary}: machine {got:#06x}, not {want:#06x} ({arch})")
    for library in ("lib/liblegendkit.dll.a", "lib/legendkit.lib"):
        odd = {m for m in archive_machines(os.path.join(root, library)) if m != want}
        if odd:
            raise SystemExit(f"{library}: members for machine {sorted(odd)}, not {want:#06x} ({arch})")
    print(f"check_zip: {root}: layout and machine types of {arch}")


main()

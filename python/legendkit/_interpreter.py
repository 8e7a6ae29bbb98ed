"""Why the extension module does not load: a build for another interpreter."""

from __future__ import annotations

import importlib.machinery
import os
import re
import sys
from typing import Optional

# The interpreter tags of extension file names: _native.cpython-311-x86_64-
# linux-gnu.so on POSIX, _native.cp311-win_amd64.pyd on Windows.
_TAG = re.compile(r"^_native\.(?:cpython-|cp)(\d)(\d+)[-.]")


def wrong_interpreter(package_dir: str) -> Optional[str]:
    """The message for an extension built for another CPython than the
    running one, or None when that is not why it failed to load (a
    build for this interpreter is there, or none at all)."""
    try:
        names = os.listdir(package_dir)
    except OSError:
        return None
    suffixes = tuple(importlib.machinery.EXTENSION_SUFFIXES)
    built = []
    for name in sorted(names):
        if not name.startswith("_native."):
            continue
        if name.endswith(suffixes) and name[len("_native"):] in suffixes:
            return None  # a build for this interpreter: the error is another
        match = _TAG.match(name)
        if match:
            built.append(f"{match.group(1)}.{match.group(2)}")
    if not built:
        return None
    version = f"{sys.version_info[0]}.{sys.version_info[1]}"
    implementation = "CPython" if sys.implementation.name == "cpython" else sys.implementation.name
    return (
        f"legendkit was built for CPython {' and '.join(built)}; this is {implementation} {version} "
        f"({sys.executable}): install it for this interpreter "
        f"(python{version} -m pip install <legendkit source folder>)"
    )

"""Shared fixtures of the Python module's tests.

Legend files come from the C++ library itself (``clntool demo`` writes
through the library's own writer) or are laid out byte by byte by the
builders of the tool tests (``tests/tool/cln_bytes.py``), never by the
module under test.
"""
import os
import subprocess
import sys

import pytest

SOURCE_DIR = os.environ.get(
    "LEGENDKIT_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
)
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "tool"))

import cln_bytes  # noqa: E402  (the byte-level file builders)

CLNTOOL = os.environ.get("CLNTOOL")


def run_tool(*args, check=True):
    """Runs clntool; returns the finished process (stdout as text)."""
    if not CLNTOOL:
        pytest.skip("clntool is not built")
    result = subprocess.run(
        [CLNTOOL, *map(str, args)], capture_output=True, text=True, stdin=subprocess.DEVNULL
    )
    if check:
        assert result.returncode == 0, result.stderr
    return result


@pytest.fixture
def demo(tmp_path):
    """The demo legend, written by the library in UTF-8."""
    path = tmp_path / "demo.CLN"
    run_tool("demo", path, "--codepage", "UTF-8", "-q")
    return path


@pytest.fixture
def gbk_demo(tmp_path):
    """The demo legend, written by the library with its texts in GBK."""
    path = tmp_path / "legacy.CLN"
    run_tool("demo", path, "--codepage", "GBK", "-q")
    return path


@pytest.fixture
def odd(tmp_path):
    """A legend holding what no public operation sets (tails behind text
    terminators, reserved bytes, an item of another type, attribute blocks
    no structure rebuilds, repeated class numbers...), laid out as the
    library's writer lays it out."""
    cb = cln_bytes
    items = [
        cb.Item(cb.point_record(bytes(range(94))), raw_primary=cb.field(b"A\0XYZ", 128),
                raw_secondary=b"S" * 128, reserved=b"\x01\x02", code=-5, class_code=200),
        cb.Item(cb.att_block(b"abc", b"xy"), type_code=7, primary=b"\xcb\xae\xbe\xae"),
        cb.Item(b"\xaa" * 67 + cb.att_block(b"J" * 40), type_code=0, primary=b"junk structure"),
        cb.Item(b"0123456789", type_code=2, primary=b"short record"),
    ]
    classes = [
        cb.Class(7, raw_name=cb.field(b"water\0T", 33), extra=b"\x10\x20"),
        cb.Class(7, cb.att_block(), name=b"again"),
        cb.Class(3, cb.att_block(b"", b"vv"), name=b"\xcb\xae"),
        cb.Class(4, raw_name=b"U" * 32 + b"\0"),
    ]
    path = tmp_path / "odd.CLN"
    path.write_bytes(cb.legend(items, classes, head=dict(b4=9, b5=8, b6=7, b7=6, b8=5, reserved=b"\xff")))
    return path


def codes(legend):
    """The codes of the live items in position order."""
    return [item.code for item in legend.items]

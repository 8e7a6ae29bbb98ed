"""The code page of a legend's 8-bit texts."""

from __future__ import annotations

from typing import Optional

from . import _native

_default_codepage: str = _native.current_codepage()


def default_codepage() -> str:
    """The code page a legend gets when none is given: the process locale's
    at import (UTF-8 when the locale names none), or the one set with
    :func:`set_default_codepage`."""
    return _default_codepage


def set_default_codepage(name: str) -> None:
    """Sets the code page of legends opened or created without ``codepage=``
    from now on (e.g. ``"GBK"``). Legends already open keep theirs.
    Raises ValueError for a name the converter does not know."""
    global _default_codepage
    _default_codepage = _native.canonical_codepage(name)


def _is_auto(name: Optional[str]) -> bool:
    return isinstance(name, str) and name.lower() == "auto"


def _codepage(name: Optional[str], *, auto: str = "UTF-8") -> str:
    """The canonical name of ``name``; ``"auto"`` (any case) gives ``auto``:
    "auto" itself where the legend's texts will tell, else what stands in
    for them (UTF-8 for a new legend's texts)."""
    if name is None:
        return _default_codepage
    if not isinstance(name, str):
        raise TypeError("codepage must be a str such as 'GBK', 'UTF-8' or 'auto'")
    if _is_auto(name):
        return auto
    return _native.canonical_codepage(name)



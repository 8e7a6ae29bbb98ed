"""Legends of a desktop GIS suite (.CLN files) as Python objects.

Open a legend, read and change its items and classes, save it::

    import legendkit

    with legendkit.open("roads.CLN", readonly=False) as legend:
        for item in legend.items:
            print(item.type, item.primary_text, item.code)
        legend.items[0].code = 1001
        del legend.items[-1]
        legend.save()

A legend holds an ordered list of items (points, lines, regions) and a table
of classes. ``legend.items`` is a list of the live :class:`Item` objects
(deleting one moves the later ones up, as in a list), whose properties read
from and write through to the legend; ``legend.positions`` is the library's
own numbering, where a deleted item leaves a gap until the next load; ``legend.classes``
maps class numbers to :class:`LegendClass` values. ``legend.to_dict()`` and
:func:`from_dict` give and take the JSON form of ``clntool export`` and
``clntool import``.

Texts are 8-bit in a code page (``codepage=``, e.g. ``"GBK"``): ``str``
properties decode and encode through it, ``*_bytes`` properties give the
bytes as stored.

Errors are exceptions derived from :class:`LegendError`. The library's
message boxes never wait for an answer: they become :class:`LegendWarning`
warnings, or go to the callback installed with :func:`set_message_handler`.
"""

from __future__ import annotations

try:
    from . import _native
except ImportError:
    from ._interpreter import wrong_interpreter as _wrong_interpreter

    _message = _wrong_interpreter(__path__[0])
    if _message is None:
        raise
    raise ImportError(_message, name=f"{__name__}._native") from None

from ._attributes import AttributeMap
from ._classes import ClassTable, LegendClass
from ._codepages import default_codepage, set_default_codepage
from ._errors import (
    CannotOpenError,
    CannotWriteError,
    DamagedLegendError,
    DocumentError,
    FileMissingError,
    LegendError,
    LegendMemoryError,
    Message,
    NotALegendError,
    Outcome,
    OutcomeReason,
    ReadOnlyError,
    UnreachableDataError,
    UnsavedChangesError,
)
from ._fields import FIELD_TYPES, SORT_KEYS, Field
from ._items import Item, ItemList, PositionList
from ._legend import Legend, from_dict, new, open
from ._messages import LegendWarning, set_message_handler

__version__: str = _native.VERSION

__all__ = [
    "__version__",
    "open",
    "new",
    "from_dict",
    "Legend",
    "ItemList",
    "PositionList",
    "Item",
    "Field",
    "AttributeMap",
    "ClassTable",
    "LegendClass",
    "Outcome",
    "OutcomeReason",
    "Message",
    "LegendWarning",
    "LegendError",
    "FileMissingError",
    "CannotOpenError",
    "NotALegendError",
    "DamagedLegendError",
    "CannotWriteError",
    "ReadOnlyError",
    "UnreachableDataError",
    "LegendMemoryError",
    "UnsavedChangesError",
    "DocumentError",
    "set_message_handler",
    "default_codepage",
    "set_default_codepage",
    "FIELD_TYPES",
    "SORT_KEYS",
]

# The public names belong to the package, whichever module defines them:
# help(), reprs and tracebacks name them legendkit.X.
for _name in __all__:
    _value = globals()[_name]
    if getattr(_value, "__module__", "").startswith(__name__ + "._"):
        _value.__module__ = __name__
del _name, _value

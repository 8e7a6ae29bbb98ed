"""Legends of a desktop GIS suite (.CLN files) as Python objects.

Open a legend, read and change its items and classes, save it::

    import legendkit

    with legendkit.open("roads.CLN", readonly=False) as legend:
        for item in legend.items:
            print(item.type, item.primary_text, item.code)
        legend.items[0].code = 1001
        legend.save()

A legend holds an ordered list of items (points, lines, regions) and a table
of classes. ``legend.items`` is a sequence of :class:`Item` objects whose
properties read from and write through to the legend; ``legend.classes``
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

import enum
import os
import warnings
from collections.abc import Mapping, MutableMapping, Sequence
from dataclasses import dataclass, field as _dataclass_field
from typing import Any, Callable, Iterator, NamedTuple, Optional, Union

from . import _native

__version__: str = _native.VERSION

__all__ = [
    "__version__",
    "open",
    "new",
    "from_dict",
    "Legend",
    "ItemList",
    "Item",
    "Field",
    "AttributeMap",
    "ClassTable",
    "LegendClass",
    "Outcome",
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

# ---------------------------------------------------------------------------
# Outcomes, messages and errors


class Outcome(enum.IntEnum):
    """How the last load or save of a legend went (the library's outcome codes)."""

    NONE = -1
    """No load or save yet."""
    OK = 0
    """Loaded, or saved."""
    NO_FILE = 1
    """Load: no file at the path."""
    NOT_A_LEGEND = 2
    """Load: the file is not a legend file."""
    DAMAGED = 3
    """Load: loaded, but a damaged part was skipped or cannot be reached."""
    CANNOT_OPEN = 4
    """Load: the file exists but cannot be opened."""
    CANNOT_WRITE = 5
    """Save: the file could not be opened, created, written or replaced."""
    NO_MEMORY = 6
    """Load or save ran out of memory."""
    CANCELLED = 7
    """Save: the choice of a name was cancelled."""
    READ_ONLY = 8
    """Save: a legend opened read-only was saved under its own name."""
    DATA_UNREACHABLE = 9
    """Save: an item's data record cannot be read; nothing was written."""


class Message(NamedTuple):
    """One message box of the library, as it was shown to nobody."""

    id: int
    """Identifier in the library's string table (1 to 13; 0 for a free text)."""
    text: str
    """The text, in Simplified Chinese as the library words it."""
    style: int
    """Box style: 0 a notice (OK), 260 a question (Yes/No, No the default)."""

    @property
    def is_question(self) -> bool:
        """True for a Yes/No question (answered No: nobody is asked)."""
        return self.style == 260


class LegendWarning(UserWarning):
    """A message of the library that did not make an operation fail."""

    def __init__(self, message: Message) -> None:
        super().__init__(f"legendkit message {message.id}: {message.text}")
        self.message: Message = message
        """The library's message."""


class LegendError(Exception):
    """Base class of every error of legendkit.

    ``outcome`` is the library's load or save outcome (an :class:`Outcome`,
    or None when the error is not about a load or save); ``message_id`` and
    ``message`` are the identifier and text of the library's message that
    reported it (None when there was none); ``messages`` holds every
    message of the failed call; ``path`` is the file concerned, if any.
    """

    def __init__(
        self,
        text: str,
        *,
        outcome: Optional[Outcome] = None,
        messages: Sequence[Message] = (),
        path: Optional[str] = None,
    ) -> None:
        super().__init__(text)
        self.outcome: Optional[Outcome] = outcome
        self.messages: tuple[Message, ...] = tuple(messages)
        principal = self.messages[-1] if self.messages else None
        self.message_id: Optional[int] = principal.id if principal else None
        self.message: Optional[str] = principal.text if principal else None
        self.path: Optional[str] = path

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""


class FileMissingError(LegendError, FileNotFoundError):
    """There is no file at the path to open."""


class CannotOpenError(LegendError, OSError):
    """The file exists but cannot be opened (library message 1)."""


class NotALegendError(LegendError):
    """The file is not a legend file: its header test failed (library message 2)."""


class DamagedLegendError(LegendError):
    """A damaged part of a legend: skipped when loading, or an item's data
    record that cannot be read from its file."""


class CannotWriteError(LegendError, OSError):
    """A save did not take place: the file could not be opened, created,
    written or replaced (library message 3)."""


class ReadOnlyError(CannotWriteError):
    """A legend opened read-only cannot be saved under its own name (use
    ``save_as``)."""


class UnreachableDataError(DamagedLegendError, CannotWriteError):
    """A save refused: an item's data record cannot be read; nothing was written."""


class LegendMemoryError(LegendError, MemoryError):
    """The library ran out of memory."""


class UnsavedChangesError(LegendError):
    """``close()`` of a legend with unsaved changes: save it, or close it
    with ``close(discard=True)``."""


class DocumentError(LegendError, ValueError):
    """A JSON document that :func:`from_dict` refuses. ``pointer`` is the
    JSON pointer of the first bad value (``"/items/3/code"``)."""

    def __init__(self, pointer: str, reason: str) -> None:
        super().__init__(f"{pointer}: {reason}")
        self.pointer: str = pointer
        """JSON pointer of the refused value."""
        self.reason: str = reason
        """Why it was refused."""


_message_handler: Optional[Callable[[Message], Any]] = None


def set_message_handler(
    handler: Optional[Callable[[Message], Any]],
) -> Optional[Callable[[Message], Any]]:
    """Sends the library's messages to ``handler`` (called with a
    :class:`Message`) instead of the ``warnings`` module; None restores
    warnings. Returns the handler that was installed before.

    Messages reach the handler after the library call that produced them
    has returned, those that report a failure too (the exception raised
    then carries them as well; without a handler they are not also given
    as warnings). Nobody is ever asked: a question is answered No (the
    library's default), and legendkit's own calls never ask one.
    """
    global _message_handler
    previous = _message_handler
    _message_handler = handler
    return previous


def _take_messages() -> list[Message]:
    return [Message(i, t, s) for (i, t, s) in _native.take_messages()]


def _dispatch(messages: Sequence[Message], carried: bool = False) -> None:
    """Hands messages to the installed handler, else to warnings. Messages
    that an exception carries (``carried``) reach the handler only."""
    for message in messages:
        if _message_handler is not None:
            _message_handler(message)
        elif not carried:
            warnings.warn(LegendWarning(message), stacklevel=4)


def _quiet(call: Callable[..., Any], *args: Any) -> Any:
    """Runs a native call and passes on the messages it produced."""
    try:
        return call(*args)
    finally:
        messages = _take_messages()
        if messages:
            _dispatch(messages)


# ---------------------------------------------------------------------------
# Code pages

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


def _codepage(name: Optional[str]) -> str:
    if name is None:
        return _default_codepage
    if not isinstance(name, str):
        raise TypeError("codepage must be a str such as 'GBK' or 'UTF-8'")
    return _native.canonical_codepage(name)


# ---------------------------------------------------------------------------
# Item and field types

_TYPE_NAMES = {0: "line", 1: "point", 2: "region"}
_TYPE_CODES = {name: code for code, name in _TYPE_NAMES.items()}

FIELD_TYPES: tuple[str, ...] = ("string", "byte", "short", "long", "float", "double", "binary")
"""The field types of an attribute structure, in the order of their codes."""

SORT_KEYS: dict[str, int] = {"primary": 0, "secondary": 1, "type": 2, "code": 3, "class": 4}
"""The keys of :meth:`Legend.sort` and the library's key numbers."""

_FIELD_SIZES = {"byte": 1, "short": 2, "long": 4, "float": 4, "double": 8}


def _type_code(value: Union[str, int]) -> int:
    if isinstance(value, str):
        try:
            return _TYPE_CODES[value]
        except KeyError:
            raise ValueError(f"unknown item type {value!r} (point, line, region or a number)") from None
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("an item type is 'point', 'line', 'region' or a number")
    if not -128 <= value <= 127:
        raise ValueError("an item type number is -128 to 127")
    return value


def _type_name(code: int) -> Union[str, int]:
    return _TYPE_NAMES.get(code, code)


class Field(NamedTuple):
    """One field of an attribute structure."""

    name: Union[str, bytes]
    """The field name (bytes when it does not decode in the legend's code page)."""
    type: str
    """One of :data:`FIELD_TYPES`."""
    length: int
    """Byte length of the field's value (fixed for the numeric types)."""


def _field(value: Any) -> Field:
    if isinstance(value, Field):
        f = value
    else:
        try:
            name, type_, length = value
        except (TypeError, ValueError):
            raise TypeError("a field is a Field or a (name, type, length) tuple") from None
        f = Field(name, type_, length)
    if f.type not in FIELD_TYPES:
        raise ValueError(f"unknown field type {f.type!r} ({', '.join(FIELD_TYPES)})")
    if isinstance(f.length, bool) or not isinstance(f.length, int):
        raise TypeError("a field length is an int")
    if f.type in _FIELD_SIZES and f.length != _FIELD_SIZES[f.type]:
        raise ValueError(f"a {f.type} field is {_FIELD_SIZES[f.type]} bytes long, not {f.length}")
    return f


def _fields(values: Any) -> tuple[Field, ...]:
    if values is None:
        return ()
    if isinstance(values, (str, bytes)):
        raise TypeError("a structure is a sequence of fields")
    return tuple(_field(v) for v in values)


def _zero_value(f: Field) -> Any:
    if f.type == "string":
        return ""
    if f.type == "binary":
        return bytes(f.length)
    if f.type in ("float", "double"):
        return 0.0
    return 0


def _values_for(fields: Sequence[Field], given: Optional[Mapping[Any, Any]]) -> list[Any]:
    """Values in field order from a mapping of names; missing fields are zero."""
    values = [_zero_value(f) for f in fields]
    if given is None:
        return values
    index = {}
    for i, f in enumerate(fields):
        index.setdefault(f.name, i)
    for name, value in given.items():
        if name not in index:
            raise KeyError(f"no field named {name!r}")
        values[index[name]] = value
    return values


# ---------------------------------------------------------------------------
# The legend


def _load_error(outcome: Outcome, messages: list[Message], path: str) -> LegendError:
    kinds: dict[Outcome, tuple[type[LegendError], str]] = {
        Outcome.NO_FILE: (FileMissingError, "no such file"),
        Outcome.NOT_A_LEGEND: (NotALegendError, "not a legend file"),
        Outcome.DAMAGED: (DamagedLegendError, "the legend is damaged (a part was skipped)"),
        Outcome.CANNOT_OPEN: (CannotOpenError, "the file cannot be opened"),
        Outcome.NO_MEMORY: (LegendMemoryError, "out of memory while loading"),
    }
    kind, text = kinds.get(outcome, (LegendError, f"the legend did not load ({outcome.name})"))
    return kind(f"{path}: {text}", outcome=outcome, messages=messages, path=path)


def _save_error(outcome: Outcome, messages: list[Message], path: str) -> LegendError:
    kinds: dict[Outcome, tuple[type[LegendError], str]] = {
        Outcome.CANNOT_WRITE: (CannotWriteError, "the legend could not be written"),
        Outcome.READ_ONLY: (
            ReadOnlyError,
            "the legend was opened read-only: save it under another name with save_as()",
        ),
        Outcome.DATA_UNREACHABLE: (
            UnreachableDataError,
            "an item's data record cannot be read from the legend's file; nothing was written",
        ),
        Outcome.NO_MEMORY: (LegendMemoryError, "out of memory while saving"),
    }
    kind, text = kinds.get(outcome, (LegendError, f"the legend was not saved ({outcome.name})"))
    return kind(f"{path}: {text}", outcome=outcome, messages=messages, path=path)


def _library_path(path: Union[str, bytes, os.PathLike]) -> tuple[str, bytes]:
    text = os.fspath(path)
    if isinstance(text, bytes):
        text = os.fsdecode(text)
    if not isinstance(text, str):
        raise TypeError("a path is str, bytes or os.PathLike")
    text = os.path.abspath(text)
    raw = os.fsencode(text)
    if len(raw) > 259:
        raise ValueError(f"{text}: the path is {len(raw)} bytes; the library takes at most 259")
    return text, raw


def _is_unnamed_path(path: str) -> bool:
    return os.path.basename(path).upper().startswith("NONAME.CLN")


class Legend:
    """One legend document. Get one from :func:`open`, :func:`new` or
    :func:`from_dict`; use it as a context manager, or call :meth:`close`.

    Not thread-safe: use one legend from one thread at a time.
    """

    def __init__(self, native: Any) -> None:
        """Internal: use :func:`open`, :func:`new` or :func:`from_dict`."""
        if not isinstance(native, _native.Legend):
            raise TypeError("use legendkit.open(), legendkit.new() or legendkit.from_dict()")
        self._native = native
        self._items = ItemList(self)
        self._classes = ClassTable(self)

    # -- state

    def _live(self) -> Any:
        if self._native.closed():
            raise ValueError("the legend is closed")
        return self._native

    @property
    def path(self) -> Optional[str]:
        """The legend's file, or None for a legend without a name (from
        :func:`new` or :func:`from_dict`, until ``save_as``)."""
        native = self._live()
        if native.unnamed():
            return None
        return os.fsdecode(native.path())

    @property
    def readonly(self) -> bool:
        """True when the legend was opened read-only: no backup was made,
        the file is opened for reading only, edits stay in memory, and only
        ``save_as`` to another name writes."""
        return self._live().open_mode() == 1

    @property
    def changed(self) -> bool:
        """True when the legend has changes that are not saved."""
        return self._live().changed()

    @property
    def codepage(self) -> str:
        """The code page of the legend's texts."""
        return self._live().codepage()

    @property
    def outcome(self) -> Outcome:
        """How the legend's last load or save went."""
        return Outcome(self._live().outcome())

    @property
    def closed(self) -> bool:
        """True after :meth:`close`."""
        return self._native.closed()

    @property
    def items(self) -> "ItemList":
        """The items, a sequence in position order."""
        self._live()
        return self._items

    @property
    def classes(self) -> "ClassTable":
        """The class table, a mapping from class number to :class:`LegendClass`."""
        self._live()
        return self._classes

    # -- saving and closing

    def save(self) -> None:
        """Saves the legend to its own file (a crash-safe rewrite).

        Raises ReadOnlyError for a legend opened read-only, LegendError for
        a legend without a name (use :meth:`save_as`), CannotWriteError when
        the file cannot be written."""
        native = self._live()
        if native.unnamed():
            raise LegendError("the legend has no name: save it with save_as(path)")
        self._finish_save(native.save, None)

    def save_as(self, path: Union[str, bytes, os.PathLike]) -> None:
        """Saves the legend to ``path`` (replacing a file there), which
        becomes the legend's file. Allowed for a read-only legend too."""
        native = self._live()
        text, raw = _library_path(path)
        if _is_unnamed_path(text):
            raise ValueError(f"{text}: NONAME.CLN is the library's name for a legend without a name")
        self._finish_save(native.save_as, raw)

    def _finish_save(self, call: Callable[..., int], raw: Optional[bytes]) -> None:
        native = self._native
        target = os.fsdecode(raw) if raw is not None else os.fsdecode(native.path())
        try:
            outcome = Outcome(call() if raw is None else call(raw))
        finally:
            messages = _take_messages()
        if outcome != Outcome.OK:
            _dispatch(messages, carried=True)
            raise _save_error(outcome, messages, target)
        _dispatch(messages)

    def close(self, discard: bool = False) -> None:
        """Closes the legend and its file. Never asks: with unsaved changes
        it raises UnsavedChangesError (the legend stays open) unless
        ``discard`` is true, which drops them. Closing twice is allowed."""
        if self._native.closed():
            return
        if self._native.changed() and not discard:
            where = self.path or "the legend without a name"
            raise UnsavedChangesError(
                f"{where} has unsaved changes: save() it, or close(discard=True) to drop them",
                path=self.path,
            )
        _quiet(self._native.discard)

    def __enter__(self) -> "Legend":
        return self

    def __exit__(self, exc_type: Any, exc: Any, tb: Any) -> None:
        # Leaving on an exception drops what was not saved, so that the
        # exception is not hidden by another.
        self.close(discard=exc_type is not None)

    def __del__(self) -> None:
        native = getattr(self, "_native", None)
        if native is None or native.closed():
            return
        try:
            if native.changed():
                warnings.warn(
                    f"legend {self.path or '(no name)'} dropped with unsaved changes",
                    ResourceWarning,
                    stacklevel=2,
                )
        finally:
            try:
                native.discard()
                _native.take_messages()
            except Exception:  # interpreter shutdown: the module may be gone
                pass

    # -- whole-legend operations

    def sort(self, key: str = "primary", descending: bool = False) -> None:
        """Sorts the items by ``key`` (one of :data:`SORT_KEYS`: primary or
        secondary text, type, code, class code) in the library's own order:
        texts compare case-insensitively in the locale's collation, types
        go point, line, region; deleted positions go to the end."""
        if key not in SORT_KEYS:
            raise ValueError(f"unknown sort key {key!r} ({', '.join(SORT_KEYS)})")
        _quiet(self._live().sort, SORT_KEYS[key], not descending)

    def to_dict(self) -> dict[str, Any]:
        """The whole legend in the JSON form of ``clntool export``:
        ``json.dumps(legend.to_dict(), indent=2, ensure_ascii=False)`` is the
        tool's output. Raises DamagedLegendError when an item's data record
        cannot be read."""
        try:
            return _quiet(self._live().to_json)
        except _native.UnreachableRecord as e:
            raise DamagedLegendError(str(e), path=self.path) from None

    def __repr__(self) -> str:
        if self._native.closed():
            return "<legendkit.Legend closed>"
        flags = []
        if self.readonly:
            flags.append("read-only")
        if self.changed:
            flags.append("changed")
        extra = (", " + ", ".join(flags)) if flags else ""
        return (
            f"<legendkit.Legend {self.path or '(no name)'}: {self._native.live_count()} items, "
            f"{len(self._classes)} classes{extra}>"
        )


def open(  # noqa: A001 - the module's own open, as gzip.open and others
    path: Union[str, bytes, os.PathLike],
    *,
    readonly: bool = True,
    codepage: Optional[str] = None,
    allow_damaged: bool = False,
) -> Legend:
    """Opens the legend file at ``path``.

    ``readonly`` (the default) makes no backup and opens the file for
    reading only: edits stay in memory and only ``save_as`` writes. With
    ``readonly=False`` the library keeps a backup ``path~`` and the file
    open for writing, and ``save()`` rewrites it.

    ``codepage`` names the code page of the texts (default:
    :func:`default_codepage`).

    Raises FileMissingError, CannotOpenError, NotALegendError and, unless
    ``allow_damaged`` is true, DamagedLegendError (with ``allow_damaged``
    a damaged legend opens with a LegendWarning and ``outcome`` DAMAGED).
    """
    text, raw = _library_path(path)
    page = _codepage(codepage)
    if _is_unnamed_path(text):
        raise LegendError(
            f"{text}: the library does not load a file named NONAME.CLN "
            "(its name for a legend without a name); rename or copy it",
            path=text,
        )
    try:
        native = _native.Legend.load(raw, bool(readonly), page)
    finally:
        messages = _take_messages()
    outcome = Outcome(native.outcome())
    if outcome == Outcome.OK or (outcome == Outcome.DAMAGED and allow_damaged):
        legend = Legend(native)
        if outcome == Outcome.DAMAGED:
            messages = messages + [Message(0, f"{text}: the legend is damaged; a part was skipped", 0)]
        _dispatch(messages)
        return legend
    native.discard()
    _native.take_messages()
    _dispatch(messages, carried=True)
    raise _load_error(outcome, messages, text)


def new(*, codepage: Optional[str] = None) -> Legend:
    """A new, empty legend without a name; save it with ``save_as``."""
    return Legend(_quiet(_native.Legend.create, _codepage(codepage)))


def from_dict(document: Mapping[str, Any], *, codepage: Optional[str] = None) -> Legend:
    """Builds a new legend (without a name) from the JSON form of
    ``clntool export``, as ``clntool import`` does: the texts are encoded in
    ``codepage``, else in the document's ``codePage``, else in
    :func:`default_codepage`. The whole document is checked first; a refused
    value raises DocumentError naming its JSON pointer."""
    page = "" if codepage is None else _codepage(codepage)
    try:
        native = _quiet(_native.Legend.from_json, document, page, _default_codepage)
    except ValueError as e:
        text = str(e)
        pointer, _, reason = text.partition(": ")
        if pointer.startswith("/") or pointer == "document":
            raise DocumentError(pointer, reason) from None
        raise DocumentError("document", text) from None
    except TypeError as e:
        text = str(e)
        pointer, _, reason = text.partition(": ")
        raise DocumentError(pointer or "document", reason or text) from None
    return Legend(native)


# ---------------------------------------------------------------------------
# Items


def _check_index(index: Any, length: int) -> int:
    if isinstance(index, bool) or not hasattr(index, "__index__"):
        raise TypeError(f"item positions are integers, not {type(index).__name__}")
    i = index.__index__()
    if i < 0:
        i += length
    if not 0 <= i < length:
        raise IndexError("item position out of range")
    return i


class ItemList(Sequence):
    """The items of a legend in position order.

    Positions work as the library keeps them: deleting an item leaves its
    position in place (reading it gives None) and moves no other item, so
    ``len()`` counts deleted positions too; a save writes the live items
    only, and after the legend is loaded again they take positions 0 to
    n - 1. Inserting, moving, swapping and sorting reorder positions.

    An :class:`Item` follows its item wherever it moves.
    """

    def __init__(self, legend: Legend) -> None:
        self._legend = legend

    @property
    def _native(self) -> Any:
        return self._legend._live()

    def __len__(self) -> int:
        return self._native.count()

    def _at(self, position: int) -> Optional["Item"]:
        slot = self._native.slot_at(position)
        return None if slot < 0 else Item(self._legend, slot, position)

    def __getitem__(self, index: Any) -> Any:
        count = len(self)
        if isinstance(index, slice):
            return [self._at(p) for p in range(*index.indices(count))]
        return self._at(_check_index(index, count))

    def __delitem__(self, index: Any) -> None:
        native = self._native
        count = native.count()
        if isinstance(index, slice):
            for p in range(*index.indices(count)):
                native.remove(p)
            return
        p = _check_index(index, count)
        if not native.remove(p):
            raise IndexError(f"the item at position {p} is already deleted")

    def __iter__(self) -> Iterator[Optional["Item"]]:
        p = 0
        while p < len(self):
            yield self._at(p)
            p += 1

    def live(self) -> Iterator["Item"]:
        """The live items (deleted positions left out), in position order."""
        for item in self:
            if item is not None:
                yield item

    @property
    def live_count(self) -> int:
        """The number of live items."""
        return self._native.live_count()

    def append(self, item: Union[str, int, "Item", None] = None, **parts: Any) -> "Item":
        """Adds an item at the end and returns it.

        ``item`` is a type (``"point"``, ``"line"``, ``"region"``) with the
        parts as keywords -- ``primary_text``, ``secondary_text`` (str or
        bytes), ``code``, ``class_code``, ``graphic`` (bytes of the type's
        size; default the library's default block), ``structure`` (fields)
        and ``attributes`` (a mapping of field names to values); the type
        may be given as ``type=`` too -- or an
        :class:`Item` of any legend, which is copied byte for byte (header
        bytes, graphic and attribute blocks; texts are not re-encoded when
        the legends' code pages differ)."""
        return self._add(-1, item, parts)

    def insert(self, index: int, item: Union[str, int, "Item", None] = None, **parts: Any) -> "Item":
        """Adds an item before position ``index`` (as ``list.insert``:
        negative counts from the end, beyond the end appends) and returns it."""
        if isinstance(index, bool) or not hasattr(index, "__index__"):
            raise TypeError("an item position is an integer")
        count = len(self)
        i = index.__index__()
        if i < 0:
            i = max(0, i + count)
        return self._add(min(i, count), item, parts)

    def _add(self, position: int, item: Any, parts: dict[str, Any]) -> "Item":
        native = self._native
        if item is None:
            if "type" not in parts:
                raise TypeError("an item needs a type ('point', 'line', 'region') or an Item to copy")
            item = parts.pop("type")
        elif "type" in parts:
            raise TypeError("the type is given twice")
        try:
            if isinstance(item, Item):
                if parts:
                    raise TypeError("an Item is copied whole; change the copy afterwards")
                source, source_position = item._where()
                p = _quiet(native.copy_item, source, source_position, position)
            else:
                spec = self._spec(native, _type_code(item), parts)
                p = _quiet(native.add, position, *spec)
        except _native.UnreachableRecord as e:
            raise DamagedLegendError(str(e)) from None
        except RuntimeError as e:
            raise LegendError(f"the item was not added: {e}") from None
        return Item(self._legend, native.slot_at(p), p)

    def _spec(self, native: Any, type_code: int, parts: dict[str, Any]) -> tuple:
        known = {"primary_text", "secondary_text", "code", "class_code", "graphic", "structure", "attributes"}
        unknown = set(parts) - known
        if unknown:
            raise TypeError(f"unknown item part(s): {', '.join(sorted(unknown))}")
        if type_code not in _TYPE_NAMES:
            raise ValueError("new items are points, lines or regions (copy an Item for another type)")
        texts = [_text_bytes(native, parts.get(k, ""), k) for k in ("primary_text", "secondary_text")]
        code = _int_part(parts.get("code", 0), "code")
        class_code = _int_part(parts.get("class_code", 0), "class_code")
        graphic = parts.get("graphic")
        if graphic is not None:
            graphic = _bytes_part(graphic, "graphic")
        structure = parts.get("structure")
        attributes = parts.get("attributes")
        if structure is None and attributes is not None:
            raise TypeError("attributes need a structure")
        fields = None
        values = None
        if structure is not None:
            fields = _fields(structure)
            values = _values_for(fields, attributes)
        return (type_code, texts[0], texts[1], code, class_code, graphic, fields, values, None)

    def move(self, source: int, target: int) -> None:
        """Moves the item at ``source`` to position ``target``; the items
        between shift by one. Negative positions count from the end; a
        target beyond the end means the last position."""
        count = len(self)
        s = _check_index(source, count)
        if isinstance(target, bool) or not hasattr(target, "__index__"):
            raise TypeError("an item position is an integer")
        t = target.__index__()
        if t < 0:
            t = max(0, t + count)
        _quiet(self._native.move, s, min(t, count - 1))

    def swap(self, first: int, second: int) -> None:
        """Exchanges the items at two positions."""
        count = len(self)
        _quiet(self._native.swap, _check_index(first, count), _check_index(second, count))

    def __repr__(self) -> str:
        return f"<legendkit.ItemList of {len(self)} positions ({self.live_count} live)>"


def _text_bytes(native: Any, value: Any, what: str) -> bytes:
    if isinstance(value, str):
        encoded = native.encode(value)
        if encoded is None:
            raise UnicodeEncodeError(native.codepage(), value, 0, len(value), f"{what}: a character has no form in the code page")
        value = encoded
    elif isinstance(value, (bytes, bytearray, memoryview)):
        value = bytes(value)
    else:
        raise TypeError(f"{what} is a str or bytes")
    if b"\0" in value:
        raise ValueError(f"{what} holds no zero byte")
    if len(value) > 127:
        raise ValueError(f"{what} is {len(value)} bytes in the code page; an item text holds at most 127")
    return value


def _int_part(value: Any, what: str) -> int:
    if isinstance(value, bool) or not hasattr(value, "__index__"):
        raise TypeError(f"{what} is an int")
    return value.__index__()


def _bytes_part(value: Any, what: str) -> bytes:
    if not isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError(f"{what} is bytes")
    return bytes(value)


class Item:
    """One item of a legend: its texts, type, codes, graphic block and
    attributes. Setting a property writes through to the legend.

    An Item follows its item when positions change (insert, move, swap,
    sort). Once the item is deleted, ``deleted`` is True and reading or
    writing its parts raises LookupError.
    """

    __slots__ = ("_legend", "_slot", "_hint")

    def __init__(self, legend: Legend, slot: int, position: int) -> None:
        """Internal: items come from ``legend.items``."""
        self._legend = legend
        self._slot = slot
        self._hint = position

    def _where(self) -> tuple[Any, int]:
        native = self._legend._live()
        p = native.position_of(self._slot, self._hint)
        if p < 0:
            raise LookupError("the item was deleted")
        self._hint = p
        return native, p

    @property
    def position(self) -> Optional[int]:
        """The item's position, or None once it is deleted."""
        native = self._legend._live()
        p = native.position_of(self._slot, self._hint)
        if p < 0:
            return None
        self._hint = p
        return p

    @property
    def deleted(self) -> bool:
        """True once the item is deleted."""
        return self.position is None

    @property
    def legend(self) -> Legend:
        """The legend the item belongs to."""
        return self._legend

    def _head(self) -> tuple[int, bytes, bytes, int, int]:
        native, p = self._where()
        return native.head(p)

    @property
    def type(self) -> Union[str, int]:
        """``"point"``, ``"line"``, ``"region"``, or the type number of an
        item of another type. Fixed when the item is made (the graphic block
        belongs to the type): to change it, insert a new item."""
        return _type_name(self._head()[0])

    @type.setter
    def type(self, value: Any) -> None:
        raise AttributeError("an item's type is fixed; insert a new item of the other type")

    @property
    def type_code(self) -> int:
        """The type number: 0 line, 1 point, 2 region, or another."""
        return self._head()[0]

    def _text(self, which: int) -> str:
        native, p = self._where()
        raw = native.head(p)[1 + which]
        text = native.decode(raw)
        if text is None:
            raise UnicodeDecodeError(native.codepage(), raw, 0, len(raw), "does not decode in the legend's code page (read the _bytes form)")
        return text

    def _set_text(self, which: int, value: Any, what: str) -> None:
        native, p = self._where()
        native.set_text(p, which, _text_bytes(native, value, what))

    @property
    def primary_text(self) -> str:
        """The primary text, decoded from the legend's code page. Raises
        UnicodeDecodeError for bytes that do not decode (see
        ``primary_text_bytes``). Setting it takes a str (or bytes) of at
        most 127 bytes in the code page."""
        return self._text(0)

    @primary_text.setter
    def primary_text(self, value: Union[str, bytes]) -> None:
        self._set_text(0, value, "primary_text")

    @property
    def primary_text_bytes(self) -> bytes:
        """The primary text as stored, up to its terminator."""
        return self._head()[1]

    @primary_text_bytes.setter
    def primary_text_bytes(self, value: bytes) -> None:
        self._set_text(0, _bytes_part(value, "primary_text_bytes"), "primary_text_bytes")

    @property
    def secondary_text(self) -> str:
        """The secondary text, as ``primary_text``."""
        return self._text(1)

    @secondary_text.setter
    def secondary_text(self, value: Union[str, bytes]) -> None:
        self._set_text(1, value, "secondary_text")

    @property
    def secondary_text_bytes(self) -> bytes:
        """The secondary text as stored, up to its terminator."""
        return self._head()[2]

    @secondary_text_bytes.setter
    def secondary_text_bytes(self, value: bytes) -> None:
        self._set_text(1, _bytes_part(value, "secondary_text_bytes"), "secondary_text_bytes")

    @property
    def code(self) -> int:
        """The item code, a signed 32-bit number."""
        return self._head()[3]

    @code.setter
    def code(self, value: int) -> None:
        native, p = self._where()
        native.set_code(p, _int_part(value, "code"))

    @property
    def class_code(self) -> int:
        """The class code, 0 to 255."""
        return self._head()[4]

    @class_code.setter
    def class_code(self, value: int) -> None:
        native, p = self._where()
        native.set_class_code(p, _int_part(value, "class_code"))

    @property
    def graphic(self) -> bytes:
        """The graphic parameter block: 94 bytes for a point, 67 for a line,
        63 for a region, none for another type. Setting it takes bytes of
        exactly that size. Raises DamagedLegendError when the item's data
        record cannot be read from its file."""
        native, p = self._where()
        try:
            return native.graphic(p)
        except _native.UnreachableRecord as e:
            raise DamagedLegendError(str(e), path=self._legend.path) from None

    @graphic.setter
    def graphic(self, value: bytes) -> None:
        native, p = self._where()
        try:
            _quiet(native.set_graphic, p, _bytes_part(value, "graphic"))
        except _native.UnreachableRecord as e:
            raise DamagedLegendError(str(e), path=self._legend.path) from None

    def _block(self, allow_raw: bool = False) -> tuple[str, list, Optional[list], bytes, str]:
        native, p = self._where()
        try:
            block = native.attributes(p)
        except _native.UnreachableRecord as e:
            raise DamagedLegendError(str(e), path=self._legend.path) from None
        if block[0] == "raw" and not allow_raw:
            raise DamagedLegendError(
                f"the item's attribute block does not decode: {block[4]}", path=self._legend.path
            )
        return block

    def _write_block(self, fields: Sequence[Field], values: Optional[list]) -> None:
        native, p = self._where()
        try:
            _quiet(native.set_attributes, p, list(fields) if fields else None,
                   values if fields else None)
        except _native.UnreachableRecord as e:
            raise DamagedLegendError(str(e), path=self._legend.path) from None

    @property
    def structure(self) -> tuple[Field, ...]:
        """The fields of the item's attribute structure (empty without
        attributes). Setting it replaces the structure; values of fields
        that keep their name, type and length are kept, the others start at
        zero (an empty sequence removes the attributes). Setting it also
        replaces an attribute block that does not decode."""
        return tuple(Field(*f) for f in self._block()[1])

    @structure.setter
    def structure(self, value: Optional[Sequence[Any]]) -> None:
        fields = _fields(value)
        # A block that does not decode has no values worth keeping.
        _, old_fields, old_values, _, _ = self._block(allow_raw=True)
        kept: dict[Any, Any] = {}
        if old_values is not None:
            for f, v in zip((Field(*f) for f in old_fields), old_values):
                kept.setdefault(f, v)
        values = [kept.get(f, _zero_value(f)) for f in fields]
        self._write_block(fields, values)

    @property
    def attributes(self) -> "AttributeMap":
        """The attribute values, a mapping from field name to value that
        writes through: ``str`` for string fields (bytes when they do not
        decode), ``int`` for byte, short and long, ``float`` for float and
        double, ``bytes`` for binary. Assigning a mapping sets the fields it
        names; the others keep their values. Raises DamagedLegendError for
        an attribute block that does not decode."""
        return AttributeMap(self)

    @attributes.setter
    def attributes(self, value: Mapping[Any, Any]) -> None:
        if not isinstance(value, Mapping):
            raise TypeError("attributes are set from a mapping of field names to values")
        _, fields, values, _, _ = self._block()
        fields = [Field(*f) for f in fields]
        current = values if values is not None else [_zero_value(f) for f in fields]
        index: dict[Any, int] = {}
        for i, f in enumerate(fields):
            index.setdefault(f.name, i)
        new_values = list(current)
        for name, v in dict(value).items():
            if name not in index:
                raise KeyError(f"no field named {name!r}")
            new_values[index[name]] = v
        self._write_block(fields, new_values)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Item):
            return NotImplemented
        return self._legend is other._legend and self._slot == other._slot

    def __hash__(self) -> int:
        return hash((id(self._legend), self._slot))

    def __repr__(self) -> str:
        p = self.position
        if p is None:
            return "<legendkit.Item deleted>"
        try:
            text = self.primary_text
        except (UnicodeDecodeError, ValueError):
            text = self.primary_text_bytes
        return f"<legendkit.Item {p}: {self.type} {text!r} code={self.code} class={self.class_code}>"


class AttributeMap(MutableMapping):
    """The attribute values of one item, by field name, in field order.
    Reading and setting go to the legend each time; fields cannot be added
    or removed here (set ``item.structure``)."""

    __slots__ = ("_item",)

    def __init__(self, item: Item) -> None:
        self._item = item

    def _current(self) -> tuple[list[Field], list[Any]]:
        _, fields, values, _, _ = self._item._block()
        fields = [Field(*f) for f in fields]
        return fields, (values if values is not None else [None] * len(fields))

    @property
    def fields(self) -> tuple[Field, ...]:
        """The item's structure."""
        return tuple(self._current()[0])

    def __getitem__(self, name: Any) -> Any:
        fields, values = self._current()
        for f, v in zip(fields, values):
            if f.name == name:
                return v
        raise KeyError(name)

    def __setitem__(self, name: Any, value: Any) -> None:
        self._item.attributes = {name: value}

    def __delitem__(self, name: Any) -> None:
        raise TypeError("fields are removed by setting item.structure")

    def __iter__(self) -> Iterator[Any]:
        seen = set()
        for f in self._current()[0]:
            if f.name not in seen:
                seen.add(f.name)
                yield f.name

    def __len__(self) -> int:
        return len({f.name for f in self._current()[0]})

    def __repr__(self) -> str:
        return f"<legendkit.AttributeMap {dict(self)!r}>"


# ---------------------------------------------------------------------------
# Classes


@dataclass
class LegendClass:
    """One class of a legend's class table, as a value: changing it changes
    nothing until it is put back (``legend.classes[number] = cls``)."""

    name: Union[str, bytes] = ""
    """The class name: at most 32 bytes in the code page (bytes when it
    does not decode)."""
    structure: Optional[tuple[Field, ...]] = None
    """The fields of the class's attribute structure, or None for a class
    without attributes."""
    attributes: Optional[dict[Any, Any]] = None
    """The attribute values by field name (see Item.attributes), or None
    when the structure is stored without values."""
    extra: bytes = bytes(32)
    """The 32 further bytes of the class record, carried unchanged."""
    number: Optional[int] = None
    """The class number (set when read from a table)."""
    raw_block: Optional[bytes] = _dataclass_field(default=None, repr=False)
    """The attribute block as stored, when no structure rebuilds it (a
    damaged block); it is put back byte for byte."""

    def __post_init__(self) -> None:
        if self.structure is not None:
            self.structure = _fields(self.structure)


class ClassTable(MutableMapping):
    """A legend's class table: class number -> :class:`LegendClass`.

    Numbers are 1 to 2147483647. Deleting a class only marks its entry;
    :meth:`pack` removes the marked entries (a save stores live classes
    only). Iteration goes in table order.
    """

    def __init__(self, legend: Legend) -> None:
        self._legend = legend

    @property
    def _native(self) -> Any:
        return self._legend._live()

    def _index(self, number: Any) -> int:
        if isinstance(number, bool) or not isinstance(number, int):
            raise KeyError(number)
        i = self._native.class_index(number)
        if i < 0:
            raise KeyError(number)
        return i

    def __getitem__(self, number: int) -> LegendClass:
        native = self._native
        no, name, extra, block = native.class_at(self._index(number))
        decoded = native.decode(name)
        kind, fields, values, raw, _ = block
        cls = LegendClass(name=decoded if decoded is not None else name, extra=extra, number=no)
        if kind == "structured":
            cls.structure = tuple(Field(*f) for f in fields)
            if values is not None:
                cls.attributes = {}
                for f, v in zip(cls.structure, values):
                    cls.attributes.setdefault(f.name, v)
        elif kind == "raw":
            cls.raw_block = raw
        return cls

    def _put(self, index: int, number: int, cls: LegendClass) -> None:
        if not isinstance(cls, LegendClass):
            raise TypeError("a class is a LegendClass")
        native = self._native
        name = _text_bytes(native, cls.name, "name")
        if len(name) > 32:
            raise ValueError(f"a class name holds at most 32 bytes, not {len(name)}")
        extra = _bytes_part(cls.extra, "extra")
        if len(extra) > 32:
            raise ValueError("a class has 32 extra bytes")
        fields = values = raw = None
        if cls.raw_block is not None and cls.structure is None:
            raw = _bytes_part(cls.raw_block, "raw_block")
        elif cls.structure is not None:
            fields = list(_fields(cls.structure))
            if cls.attributes is not None:
                values = _values_for(fields, cls.attributes)
        elif cls.attributes is not None:
            raise TypeError("attributes need a structure")
        try:
            _quiet(native.put_class, index, number, name, extra, fields, values, raw)
        except RuntimeError as e:
            raise LegendError(f"class {number}: {e}") from None

    def __setitem__(self, number: int, cls: LegendClass) -> None:
        if isinstance(number, bool) or not isinstance(number, int):
            raise TypeError("a class number is an int")
        if not 1 <= number <= 2147483647:
            raise ValueError("a class number is 1 to 2147483647")
        i = self._native.class_index(number)
        self._put(i, number, cls)

    def add(self, cls: LegendClass, number: Optional[int] = None) -> int:
        """Adds a class under ``number`` (default ``cls.number``, else one more
        than the highest number) and returns the number. Raises KeyError when
        a class has the number already."""
        if number is None:
            number = cls.number if cls.number is not None else max(self, default=0) + 1
        if number in self:
            raise KeyError(f"class {number} exists (use replace or classes[number] = ...)")
        self[number] = cls
        return number

    def replace(self, number: int, cls: LegendClass) -> None:
        """Replaces the class ``number``; KeyError when there is none."""
        self._index(number)
        self[number] = cls

    def __delitem__(self, number: int) -> None:
        self._index(number)
        _quiet(self._native.delete_class, number)

    def delete(self, number: int) -> None:
        """Deletes the class ``number`` (as ``del classes[number]``); KeyError
        when there is none. Its entry stays in the table until :meth:`pack`."""
        del self[number]

    def pack(self) -> None:
        """Removes deleted entries from the table."""
        _quiet(self._native.pack_classes)

    def __iter__(self) -> Iterator[int]:
        seen = set()
        for _, number in self._native.class_entries():
            if number not in seen:
                seen.add(number)
                yield number

    def __len__(self) -> int:
        return len({number for _, number in self._native.class_entries()})

    def __contains__(self, number: object) -> bool:
        if isinstance(number, bool) or not isinstance(number, int):
            return False
        return self._native.class_index(number) >= 0

    def __repr__(self) -> str:
        return f"<legendkit.ClassTable {list(self)!r}>"

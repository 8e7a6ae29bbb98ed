"""The legend: opening, creating, saving and closing it."""

from __future__ import annotations

import os
import warnings
from collections.abc import Mapping
from typing import Any, Callable, Iterator, Optional, Union

from . import _native
from ._classes import ClassTable
from ._codepages import _codepage, default_codepage
from ._errors import (
    DamagedLegendError,
    DocumentError,
    LegendError,
    NOTICE_REASONS,
    Message,
    Outcome,
    OutcomeReason,
    UnsavedChangesError,
    _Damage,
    _load_error,
    _save_error,
)
from ._fields import SORT_KEYS
from ._items import Item, ItemList, PositionList
from ._messages import _dispatch, _quiet, _take_messages


def _library_path(path: Union[str, bytes, os.PathLike]) -> tuple[str, bytes]:
    text = os.fspath(path)
    if isinstance(text, bytes):
        text = os.fsdecode(text)
    if not isinstance(text, str):
        raise TypeError("a path is str, bytes or os.PathLike")
    given = text
    text = os.path.abspath(text)
    raw = os.fsencode(text)
    if len(raw) > 259:
        # Deep in a folder tree, a file named relatively reaches the
        # library by that name (see Legend._check_folder).
        if not os.path.isabs(given) and len(os.fsencode(given)) <= 259:
            return given, os.fsencode(given)
        raise _PathTooLongError(f"{text}: the path is {len(raw)} bytes; the library takes at most 259",
                                path=text)
    return text, raw


class _PathTooLongError(LegendError, ValueError):
    """A path longer than the library's 259 bytes, also as named."""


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
        # A legend named relatively (its absolute path too long for the
        # library) is saved relative to the folder it was opened from.
        path = native.path()
        self._folder: Optional[str] = None if not path or os.path.isabs(os.fsdecode(path)) else os.getcwd()
        self._box = native.box()
        self._items = ItemList(self)
        self._positions = PositionList(self)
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
    def outcome_reason(self) -> OutcomeReason:
        """Why the legend's last load or save failed, as the system told it
        (NONE after a success); after a load or save that went well,
        NO_BACKUP, JOURNAL_RESTORED or OTHER_VERSION_KEPT tell what it did
        besides, as its LegendWarning says."""
        return OutcomeReason(self._live().reason())

    @property
    def closed(self) -> bool:
        """True after :meth:`close`."""
        return self._native.closed()

    @property
    def items(self) -> ItemList:
        """The live items in position order, a mutable sequence that
        behaves as a list of :class:`Item` (see :class:`ItemList`)."""
        self._live()
        return self._items

    @property
    def positions(self) -> PositionList:
        """The library's item positions, deleted ones included (they read
        None), read-only (see :class:`PositionList`)."""
        self._live()
        return self._positions

    @property
    def classes(self) -> ClassTable:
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
        self._folder = None if os.path.isabs(text) else os.getcwd()

    def _finish_save(self, call: Callable[..., int], raw: Optional[bytes]) -> None:
        native = self._native
        target = os.fsdecode(raw) if raw is not None else os.fsdecode(native.path())
        if raw is None and self._folder is not None and os.getcwd() != self._folder:
            raise LegendError(f"{target}: the legend was opened by this relative name from {self._folder}, "
                              f"and the current folder is now {os.getcwd()}: save it with save_as()",
                              path=target)
        over = native.suite_limit_note()
        if over:
            # Written all the same: the library has no such limit.
            _dispatch([Message(0, f"{target}: {over}", 0)])
        try:
            outcome = Outcome(call() if raw is None else call(raw))
        finally:
            messages = _take_messages()
        reason = OutcomeReason(native.reason())
        if outcome != Outcome.OK:
            _dispatch(messages, carried=True)
            raise _save_error(outcome, reason, messages, target)
        if reason in NOTICE_REASONS:
            messages = messages + [Message(0, f"{target}: saved; {reason.text}", 0)]
        _dispatch(messages)

    def close(self, discard: bool = False) -> None:
        """Closes the legend and its file. Never asks: with unsaved changes
        it raises UnsavedChangesError (the legend stays open) unless
        ``discard`` is true, which drops them. Closing twice is allowed."""
        if self._native.closed():
            return
        if self._native.changed() and not discard:
            where = self.path or "the legend without a name"
            if self.readonly:
                advice = ("it was opened read-only: save_as() it under another name, "
                          "or close(discard=True) to drop them")
            elif self.path is None:
                advice = "save_as() it, or close(discard=True) to drop them"
            else:
                advice = "save() it, or close(discard=True) to drop them"
            raise UnsavedChangesError(f"{where} has unsaved changes: {advice}", path=self.path)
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

    def __len__(self) -> int:
        """The number of live items, as ``len(legend.items)``."""
        return len(self.items)

    def __iter__(self) -> Iterator[Item]:
        """The live items in position order, as ``iter(legend.items)``."""
        return iter(self.items)

    def sort(self, key: Union[str, Callable[[Item], Any]] = "primary", descending: bool = False) -> None:
        """Sorts the items by ``key`` (one of :data:`SORT_KEYS`: primary or
        secondary text, type, code, class code) in the library's own order:
        texts compare case-insensitively in the locale's collation, types
        go point, line, region; deleted positions go to the end. A callable
        ``key`` sorts as ``legend.items.sort(key=key)``."""
        if callable(key):
            self.items.sort(key=key, reverse=descending)
            return
        if key not in SORT_KEYS:
            raise ValueError(f"unknown sort key {key!r} ({', '.join(SORT_KEYS)})")
        _quiet(self._live().sort, SORT_KEYS[key], not descending)

    def to_records(self) -> list[dict[str, Any]]:
        """The items as flat records, one dict per live item, in order:
        ``position``, ``type``, ``primary_text``, ``secondary_text``,
        ``code``, ``class_code``, then the item's attribute values by field
        name (a name that is one of those columns becomes
        ``"attribute:NAME"``; fields whose names do not decode are left
        out, see ``item.attributes.undecodable``). ``pandas.DataFrame``
        takes the list as it is. Raises DamagedLegendError for an item whose
        record or attribute block cannot be read."""
        records: list[dict[str, Any]] = []
        for item in self.items:
            record: dict[str, Any] = {
                "position": item.position,
                "type": item.type,
                "primary_text": item.primary_text,
                "secondary_text": item.secondary_text,
                "code": item.code,
                "class_code": item.class_code,
            }
            for name, value in item.attributes.items():
                record["attribute:" + name if name in _RECORD_COLUMNS else name] = value
            records.append(record)
        return records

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


_RECORD_COLUMNS = frozenset(("position", "type", "primary_text", "secondary_text", "code", "class_code"))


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
    :func:`default_codepage`); ``"auto"`` reads them in the code page they
    are in, judged from every text (item texts, class names, attribute
    field names and values): UTF-8 when at least 9 in 10 of the texts that
    are not plain ASCII are valid UTF-8, else GBK. ``legend.codepage`` then
    names it, and a LegendWarning names the texts that do not decode in it.

    Raises FileMissingError, CannotOpenError (its ``outcome_reason`` and
    message say why: permission denied, is a directory, ...), NotALegendError
    and, unless ``allow_damaged`` is true, DamagedLegendError, which names
    what was left out (with ``allow_damaged`` a damaged legend opens with a
    LegendWarning saying the same and ``outcome`` DAMAGED). A legend of
    which no backup could be made, or that an interrupted save had left
    damaged and that was put back first, opens with a LegendWarning and
    ``outcome_reason`` NO_BACKUP or JOURNAL_RESTORED.
    """
    text, raw = _library_path(path)
    page = _codepage(codepage, auto="auto")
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
    reason = OutcomeReason(native.reason())
    damage = _Damage(*native.damage()) if outcome == Outcome.DAMAGED else None
    if outcome == Outcome.OK or (damage is not None and allow_damaged):
        legend = Legend(native)
        if native.codepage_note():
            messages = messages + [Message(0, f"{text}: {native.codepage_note()}", 0)]
        if damage is not None:
            messages = messages + [Message(0, f"{text}: the legend is damaged: {damage.describe()}", 0)]
        if reason == OutcomeReason.NO_BACKUP:
            messages = messages + [Message(
                0, f"{text}: loaded, but no backup copy {text}~ could be written", 0)]
        elif reason in NOTICE_REASONS:
            messages = messages + [Message(0, f"{text}: loaded; {reason.text}", 0)]
        _dispatch(messages)
        return legend
    native.discard()
    _native.take_messages()
    _dispatch(messages, carried=True)
    detail = _native.not_a_legend_reason(raw) if outcome == Outcome.NOT_A_LEGEND else ""
    raise _load_error(outcome, reason, messages, text, damage, detail)


def new(*, codepage: Optional[str] = None) -> Legend:
    """A new, empty legend without a name; save it with ``save_as``."""
    return Legend(_quiet(_native.Legend.create, _codepage(codepage)))


def from_dict(document: Mapping[str, Any], *, codepage: Optional[str] = None) -> Legend:
    """Builds a new legend (without a name) from the JSON form of
    ``clntool export``, as ``clntool import`` does: the texts are encoded in
    ``codepage``, else in the document's ``codePage``, else in
    :func:`default_codepage`. The whole document is checked first; a refused
    value raises DocumentError naming its JSON pointer."""
    page = "" if codepage is None else _codepage(codepage, auto="")
    try:
        native = _quiet(_native.Legend.from_json, document, page, default_codepage())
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



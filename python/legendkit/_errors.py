"""Outcomes of loads and saves, and the exceptions of legendkit."""

from __future__ import annotations

import enum
import errno
from collections.abc import Sequence
from typing import NamedTuple, Optional

from . import _native


class _NamedIntEnum(enum.IntEnum):
    # Printed and formatted by name (Outcome.DAMAGED), not as the bare
    # number an IntEnum gives from Python 3.11 on; a format spec formats
    # the number.
    def __str__(self) -> str:
        return f"{type(self).__name__}.{self.name}"

    def __format__(self, spec: str) -> str:
        return str(self) if not spec else format(int(self), spec)


class Outcome(_NamedIntEnum):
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
    NO_BACKUP = 10
    """Not reported: a load that cannot make its backup copy reports OK
    with the reason ``OutcomeReason.NO_BACKUP``."""


class OutcomeReason(_NamedIntEnum):
    """Why the last load or save failed, as the system told it (the
    library's outcome reasons); NONE after a success and for an outcome
    that is its own reason."""

    NONE = 0
    """No reason beside the outcome."""
    OTHER = 1
    """A failure the system gave no usable cause for."""
    DISK_FULL = 2
    """No space left on the device (or over quota)."""
    NO_PERMISSION = 3
    """The file or its folder may not be read or written."""
    NO_SUCH_FOLDER = 4
    """A folder of the path does not exist."""
    READ_ONLY_MEDIA = 5
    """The file system or the medium is read-only."""
    NOT_A_REGULAR_FILE = 6
    """A FIFO, a device, a socket or a loop of symbolic links stands at the path."""
    IS_A_DIRECTORY = 7
    """A directory stands at the path."""
    LOCKED = 8
    """Another program or legend holds a lock on the file."""
    NO_BACKUP = 9
    """Load, with outcome OK: loaded, but the backup copy (``path~``) could
    not be written; an earlier one stays as it was."""
    JOURNAL_RESTORED = 10
    """Load or save, with outcome OK: a save in place of the file had been
    interrupted; the version before it was put back first."""
    OTHER_VERSION_KEPT = 11
    """Save, with outcome OK: another program had put another version of
    the file in place since it was read; that version was kept beside it
    (``path.other~``)."""

    @property
    def text(self) -> str:
        """The reason in words, as the messages of the errors give it."""
        return _REASON_TEXTS.get(self, self.name.lower().replace("_", " "))


# The words of reasons and outcomes are the native module's, the same in
# every front end.
_REASON_TEXTS = {reason: _native.reason_words(int(reason)) for reason in OutcomeReason
                 if _native.reason_words(int(reason))}


def _outcome_words(outcome: Outcome) -> str:
    return str(_native.outcome_words(int(outcome)))


# Why a save can meet a lock at all: only a file rewritten in place waits.
_IN_PLACE_WAITS = str(_native.in_place_waits)

# The reasons that tell what a load or save that went well did besides.
NOTICE_REASONS = (OutcomeReason.NO_BACKUP, OutcomeReason.JOURNAL_RESTORED,
                  OutcomeReason.OTHER_VERSION_KEPT)

# The errno an OSError of each reason carries.
_REASON_ERRNO = {
    OutcomeReason.DISK_FULL: errno.ENOSPC,
    OutcomeReason.NO_PERMISSION: errno.EACCES,
    OutcomeReason.NO_SUCH_FOLDER: errno.ENOENT,
    OutcomeReason.READ_ONLY_MEDIA: errno.EROFS,
    OutcomeReason.IS_A_DIRECTORY: errno.EISDIR,
    OutcomeReason.LOCKED: errno.EBUSY,
}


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


class LegendError(Exception):
    """Base class of every error of legendkit.

    ``outcome`` is the library's load or save outcome (an :class:`Outcome`,
    or None when the error is not about a load or save) and
    ``outcome_reason`` why it failed (an :class:`OutcomeReason`, NONE when
    the outcome says it all, None without an outcome); ``message_id`` and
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
        outcome_reason: Optional[OutcomeReason] = None,
    ) -> None:
        super().__init__(text)
        self.outcome: Optional[Outcome] = outcome
        if outcome_reason is None and outcome is not None:
            outcome_reason = OutcomeReason.NONE
        self.outcome_reason: Optional[OutcomeReason] = outcome_reason
        if isinstance(self, OSError) and outcome_reason in _REASON_ERRNO:
            self.errno = _REASON_ERRNO[outcome_reason]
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
    record that cannot be read from its file.

    After a load, ``damaged_items`` holds the positions of the items whose
    data cannot be read, ``damaged_classes`` the numbers of the classes
    whose attribute block was left out, and ``class_section_lost`` is True
    when the whole class table was; the message gives the first problem
    found in the file, worded as clntool and the GDAL driver word it."""

    damaged_items: tuple[int, ...] = ()
    """Positions (as loaded) of the items whose data cannot be read."""
    damaged_classes: tuple[int, ...] = ()
    """Numbers of the classes loaded without their attribute block."""
    class_section_lost: bool = False
    """True when the class section did not load (the legend has no classes)."""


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




class _Damage(NamedTuple):
    items: tuple[int, ...]
    classes: tuple[int, ...]
    class_section_lost: bool
    summary: str

    def describe(self) -> str:
        return self.summary


def _with_reason(text: str, reason: OutcomeReason) -> str:
    return text if reason in (OutcomeReason.NONE,) else f"{text}: {reason.text}"


class _TextDecodeError(UnicodeDecodeError):
    """A text of a legend that does not decode in its code page: a
    UnicodeDecodeError whose text names the file, the item and the code
    page the legend's texts look like."""

    def __init__(self, encoding: str, data: bytes, text: str, path: Optional[str]) -> None:
        super().__init__(encoding, data, 0, len(data), text)
        self.path = path

    def __str__(self) -> str:
        return self.reason


def _load_error(outcome: Outcome, reason: OutcomeReason, messages: list[Message], path: str,
                damage: Optional[_Damage] = None, detail: str = "") -> LegendError:
    kinds: dict[Outcome, tuple[type[LegendError], str]] = {
        Outcome.NO_FILE: (FileMissingError, _outcome_words(Outcome.NO_FILE)),
        Outcome.NOT_A_LEGEND: (NotALegendError, _outcome_words(Outcome.NOT_A_LEGEND)),
        Outcome.DAMAGED: (DamagedLegendError, _outcome_words(Outcome.DAMAGED)),
        Outcome.CANNOT_OPEN: (CannotOpenError, _outcome_words(Outcome.CANNOT_OPEN)),
        Outcome.NO_MEMORY: (LegendMemoryError, f"{_outcome_words(Outcome.NO_MEMORY)} while loading"),
    }
    kind, text = kinds.get(outcome, (LegendError, f"the legend did not load ({outcome.name})"))
    if damage is not None:
        text = f"{text}: {damage.describe()}"
    if detail:
        text = f"{text}: {detail}"
    error = kind(f"{path}: {_with_reason(text, reason)}", outcome=outcome, messages=messages,
                 path=path, outcome_reason=reason)
    if damage is not None and isinstance(error, DamagedLegendError):
        error.damaged_items = damage.items
        error.damaged_classes = damage.classes
        error.class_section_lost = damage.class_section_lost
    return error


def _save_error(outcome: Outcome, reason: OutcomeReason, messages: list[Message],
                path: str) -> LegendError:
    kinds: dict[Outcome, tuple[type[LegendError], str]] = {
        Outcome.CANNOT_WRITE: (CannotWriteError, _outcome_words(Outcome.CANNOT_WRITE)),
        Outcome.READ_ONLY: (
            ReadOnlyError,
            f"{_outcome_words(Outcome.READ_ONLY)}: save it under another name with save_as()",
        ),
        Outcome.DATA_UNREACHABLE: (
            UnreachableDataError,
            f"{_outcome_words(Outcome.DATA_UNREACHABLE)}; nothing was written",
        ),
        Outcome.NO_MEMORY: (LegendMemoryError, f"{_outcome_words(Outcome.NO_MEMORY)} while saving"),
    }
    kind, text = kinds.get(outcome, (LegendError, f"the legend was not saved ({outcome.name})"))
    text = _with_reason(text, reason)
    if reason == OutcomeReason.LOCKED:
        text += f" ({_IN_PLACE_WAITS})"
    return kind(f"{path}: {text}", outcome=outcome, messages=messages, path=path,
                outcome_reason=reason)

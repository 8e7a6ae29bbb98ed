"""Outcomes of loads and saves, and the exceptions of legendkit."""

from __future__ import annotations

import enum
from collections.abc import Sequence
from typing import NamedTuple, Optional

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

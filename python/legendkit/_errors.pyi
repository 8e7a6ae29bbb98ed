"""Outcomes of loads and saves, and the exceptions of legendkit."""

import enum
from collections.abc import Sequence
from typing import NamedTuple, Optional

class _NamedIntEnum(enum.IntEnum): ...

class Outcome(_NamedIntEnum):
    """How the last load or save of a legend went."""

    NONE = -1
    OK = 0
    NO_FILE = 1
    NOT_A_LEGEND = 2
    DAMAGED = 3
    CANNOT_OPEN = 4
    CANNOT_WRITE = 5
    NO_MEMORY = 6
    CANCELLED = 7
    READ_ONLY = 8
    DATA_UNREACHABLE = 9
    NO_BACKUP = 10

class OutcomeReason(_NamedIntEnum):
    """Why the last load or save failed, as the system told it."""

    NONE = 0
    OTHER = 1
    DISK_FULL = 2
    NO_PERMISSION = 3
    NO_SUCH_FOLDER = 4
    READ_ONLY_MEDIA = 5
    NOT_A_REGULAR_FILE = 6
    IS_A_DIRECTORY = 7
    LOCKED = 8
    NO_BACKUP = 9
    JOURNAL_RESTORED = 10
    OTHER_VERSION_KEPT = 11
    @property
    def text(self) -> str:
        """The reason in words."""

NOTICE_REASONS: tuple[OutcomeReason, ...]

class Message(NamedTuple):
    """One message box of the library, as it was shown to nobody."""

    id: int
    text: str
    style: int
    @property
    def is_question(self) -> bool:
        """True for a Yes/No question (answered No)."""

class LegendError(Exception):
    """Base class of every error of legendkit."""

    outcome: Optional[Outcome]
    outcome_reason: Optional[OutcomeReason]
    messages: tuple[Message, ...]
    message_id: Optional[int]
    message: Optional[str]
    path: Optional[str]
    def __init__(
        self,
        text: str,
        *,
        outcome: Optional[Outcome] = ...,
        messages: Sequence[Message] = ...,
        path: Optional[str] = ...,
        outcome_reason: Optional[OutcomeReason] = ...,
    ) -> None: ...

class FileMissingError(LegendError, FileNotFoundError):
    """There is no file at the path to open."""

class CannotOpenError(LegendError, OSError):
    """The file exists but cannot be opened (library message 1)."""

class NotALegendError(LegendError):
    """The file is not a legend file (library message 2)."""

class DamagedLegendError(LegendError):
    """A damaged part of a legend; after a load, what was left out."""

    damaged_items: tuple[int, ...]
    damaged_classes: tuple[int, ...]
    class_section_lost: bool

class CannotWriteError(LegendError, OSError):
    """A save did not take place (library message 3)."""

class ReadOnlyError(CannotWriteError):
    """A legend opened read-only cannot be saved under its own name."""

class UnreachableDataError(DamagedLegendError, CannotWriteError):
    """A save refused because an item's data record cannot be read."""

class LegendMemoryError(LegendError, MemoryError):
    """The library ran out of memory."""

class UnsavedChangesError(LegendError):
    """close() of a legend with unsaved changes."""

class DocumentError(LegendError, ValueError):
    """A JSON document that from_dict refuses."""

    pointer: str
    reason: str
    def __init__(self, pointer: str, reason: str) -> None: ...


"""The legend: opening, creating, saving and closing it."""

import os
from collections.abc import Mapping
from typing import Any, Callable, Iterator, Optional, Union

from ._classes import ClassTable
from ._errors import Outcome, OutcomeReason
from ._items import Item, ItemList, PositionList

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

class Legend:
    """One legend document."""

    def __init__(self, native: Any) -> None: ...
    @property
    def path(self) -> Optional[str]:
        """The legend's file, or None for a legend without a name."""
    @property
    def readonly(self) -> bool:
        """True when the legend was opened read-only."""
    @property
    def changed(self) -> bool:
        """True when the legend has unsaved changes."""
    @property
    def codepage(self) -> str:
        """The code page of the legend's texts."""
    @property
    def outcome(self) -> Outcome:
        """How the legend's last load or save went."""
    @property
    def outcome_reason(self) -> OutcomeReason:
        """Why the legend's last load or save failed (NONE after a success)."""
    @property
    def closed(self) -> bool:
        """True after close()."""
    @property
    def items(self) -> ItemList:
        """The live items in position order, a list of Item."""
    @property
    def positions(self) -> PositionList:
        """The library's item positions, deleted ones reading None."""
    @property
    def classes(self) -> ClassTable:
        """The class table."""
    def save(self) -> None:
        """Saves the legend to its own file."""
    def save_as(self, path: _Path) -> None:
        """Saves the legend to path, which becomes its file."""
    def close(self, discard: bool = ...) -> None:
        """Closes the legend; raises UnsavedChangesError unless discard."""
    def __enter__(self) -> Legend: ...
    def __exit__(self, exc_type: Any, exc: Any, tb: Any) -> None: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[Item]: ...
    def sort(self, key: Union[str, Callable[[Item], Any]] = ..., descending: bool = ...) -> None:
        """Sorts the items in the library's order, or by a callable key."""
    def to_records(self) -> list[dict[str, Any]]:
        """The items as flat records: one dict per item, attribute values as columns."""
    def to_dict(self) -> dict[str, Any]:
        """The whole legend in the JSON form of clntool export."""

def open(
    path: _Path,
    *,
    readonly: bool = ...,
    codepage: Optional[str] = ...,
    allow_damaged: bool = ...,
) -> Legend:
    """Opens the legend file at path (read-only by default)."""

def new(*, codepage: Optional[str] = ...) -> Legend:
    """A new, empty legend without a name."""

def from_dict(document: Mapping[str, Any], *, codepage: Optional[str] = ...) -> Legend:
    """Builds a new legend from the JSON form of clntool export."""


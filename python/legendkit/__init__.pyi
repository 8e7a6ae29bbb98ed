"""Type stubs of legendkit: legends of a desktop GIS suite (.CLN files) as Python objects."""

import enum
import os
from collections.abc import Mapping, MutableMapping, Sequence
from typing import Any, Callable, Iterator, NamedTuple, Optional, Union, overload

__version__: str
__all__: list[str]

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_ItemType = Union[str, int]
_Value = Union[str, bytes, int, float]

FIELD_TYPES: tuple[str, ...]
SORT_KEYS: dict[str, int]

class Outcome(enum.IntEnum):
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

class Message(NamedTuple):
    """One message box of the library, as it was shown to nobody."""

    id: int
    text: str
    style: int
    @property
    def is_question(self) -> bool:
        """True for a Yes/No question (answered No)."""

class LegendWarning(UserWarning):
    """A message of the library that did not make an operation fail."""

    message: Message
    def __init__(self, message: Message) -> None: ...

class LegendError(Exception):
    """Base class of every error of legendkit."""

    outcome: Optional[Outcome]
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
    ) -> None: ...

class FileMissingError(LegendError, FileNotFoundError):
    """There is no file at the path to open."""

class CannotOpenError(LegendError, OSError):
    """The file exists but cannot be opened (library message 1)."""

class NotALegendError(LegendError):
    """The file is not a legend file (library message 2)."""

class DamagedLegendError(LegendError):
    """A damaged part of a legend."""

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

def set_message_handler(
    handler: Optional[Callable[[Message], Any]],
) -> Optional[Callable[[Message], Any]]:
    """Sends the library's messages to handler instead of warnings; returns the previous one."""

def default_codepage() -> str:
    """The code page a legend gets when none is given."""

def set_default_codepage(name: str) -> None:
    """Sets the code page of legends opened or created without codepage=."""

class Field(NamedTuple):
    """One field of an attribute structure."""

    name: Union[str, bytes]
    type: str
    length: int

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
    def closed(self) -> bool:
        """True after close()."""
    @property
    def items(self) -> ItemList:
        """The items, a sequence in position order."""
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
    def sort(self, key: str = ..., descending: bool = ...) -> None:
        """Sorts the items in the library's order."""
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

class ItemList(Sequence[Optional[Item]]):
    """The items of a legend in position order (deleted positions read None)."""

    def __init__(self, legend: Legend) -> None: ...
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, index: int) -> Optional[Item]: ...
    @overload
    def __getitem__(self, index: slice) -> list[Optional[Item]]: ...
    def __delitem__(self, index: Union[int, slice]) -> None: ...
    def __iter__(self) -> Iterator[Optional[Item]]: ...
    def live(self) -> Iterator[Item]:
        """The live items, in position order."""
    @property
    def live_count(self) -> int:
        """The number of live items."""
    def append(self, item: Union[_ItemType, Item, None] = ..., **parts: Any) -> Item:
        """Adds an item at the end and returns it."""
    def insert(self, index: int, item: Union[_ItemType, Item, None] = ..., **parts: Any) -> Item:
        """Adds an item before position index and returns it."""
    def move(self, source: int, target: int) -> None:
        """Moves the item at source to position target."""
    def swap(self, first: int, second: int) -> None:
        """Exchanges the items at two positions."""

class Item:
    """One item of a legend; setting a property writes through."""

    def __init__(self, legend: Legend, slot: int, position: int) -> None: ...
    @property
    def position(self) -> Optional[int]:
        """The item's position, or None once it is deleted."""
    @property
    def deleted(self) -> bool:
        """True once the item is deleted."""
    @property
    def legend(self) -> Legend:
        """The legend the item belongs to."""
    @property
    def type(self) -> _ItemType:
        """"point", "line", "region", or the type number of another type."""
    @property
    def type_code(self) -> int:
        """The type number."""
    @property
    def primary_text(self) -> str:
        """The primary text, decoded from the legend's code page."""
    @primary_text.setter
    def primary_text(self, value: Union[str, bytes]) -> None: ...
    @property
    def primary_text_bytes(self) -> bytes:
        """The primary text as stored."""
    @primary_text_bytes.setter
    def primary_text_bytes(self, value: bytes) -> None: ...
    @property
    def secondary_text(self) -> str:
        """The secondary text, decoded from the legend's code page."""
    @secondary_text.setter
    def secondary_text(self, value: Union[str, bytes]) -> None: ...
    @property
    def secondary_text_bytes(self) -> bytes:
        """The secondary text as stored."""
    @secondary_text_bytes.setter
    def secondary_text_bytes(self, value: bytes) -> None: ...
    @property
    def code(self) -> int:
        """The item code, a signed 32-bit number."""
    @code.setter
    def code(self, value: int) -> None: ...
    @property
    def class_code(self) -> int:
        """The class code, 0 to 255."""
    @class_code.setter
    def class_code(self, value: int) -> None: ...
    @property
    def graphic(self) -> bytes:
        """The graphic parameter block (94, 67 or 63 bytes)."""
    @graphic.setter
    def graphic(self, value: bytes) -> None: ...
    @property
    def structure(self) -> tuple[Field, ...]:
        """The fields of the item's attribute structure."""
    @structure.setter
    def structure(self, value: Optional[Sequence[Union[Field, tuple[Union[str, bytes], str, int]]]]) -> None: ...
    @property
    def attributes(self) -> AttributeMap:
        """The attribute values by field name."""
    @attributes.setter
    def attributes(self, value: Mapping[Union[str, bytes], Any]) -> None: ...

class AttributeMap(MutableMapping[Union[str, bytes], Any]):
    """The attribute values of one item, by field name."""

    def __init__(self, item: Item) -> None: ...
    @property
    def fields(self) -> tuple[Field, ...]:
        """The item's structure."""
    def __getitem__(self, name: Union[str, bytes]) -> Any: ...
    def __setitem__(self, name: Union[str, bytes], value: Any) -> None: ...
    def __delitem__(self, name: Union[str, bytes]) -> None: ...
    def __iter__(self) -> Iterator[Union[str, bytes]]: ...
    def __len__(self) -> int: ...

class LegendClass:
    """One class of a legend's class table, as a value."""

    name: Union[str, bytes]
    structure: Optional[tuple[Field, ...]]
    attributes: Optional[dict[Any, Any]]
    extra: bytes
    number: Optional[int]
    raw_block: Optional[bytes]
    def __init__(
        self,
        name: Union[str, bytes] = ...,
        structure: Optional[Sequence[Union[Field, tuple[Union[str, bytes], str, int]]]] = ...,
        attributes: Optional[dict[Any, Any]] = ...,
        extra: bytes = ...,
        number: Optional[int] = ...,
        raw_block: Optional[bytes] = ...,
    ) -> None: ...

class ClassTable(MutableMapping[int, LegendClass]):
    """A legend's class table: class number -> LegendClass."""

    def __init__(self, legend: Legend) -> None: ...
    def __getitem__(self, number: int) -> LegendClass: ...
    def __setitem__(self, number: int, cls: LegendClass) -> None: ...
    def __delitem__(self, number: int) -> None: ...
    def __iter__(self) -> Iterator[int]: ...
    def __len__(self) -> int: ...
    def add(self, cls: LegendClass, number: Optional[int] = ...) -> int:
        """Adds a class and returns its number."""
    def replace(self, number: int, cls: LegendClass) -> None:
        """Replaces the class number."""
    def delete(self, number: int) -> None:
        """Deletes the class number."""
    def pack(self) -> None:
        """Removes deleted entries from the table."""

"""The items of a legend: the list of live items, the library's positions,
and one item."""

from collections.abc import Iterable, Mapping, MutableSequence, Sequence
from typing import Any, Callable, Iterator, Optional, Union, overload

from ._attributes import AttributeMap
from ._fields import Field
from ._legend import Legend

_ItemType = Union[str, int]

class ItemList(MutableSequence[Item]):
    """The live items of a legend in position order, as a list behaves."""

    def __init__(self, legend: Legend) -> None: ...
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, index: int) -> Item: ...
    @overload
    def __getitem__(self, index: slice) -> list[Item]: ...
    @overload
    def __setitem__(self, index: int, value: Item) -> None: ...
    @overload
    def __setitem__(self, index: slice, value: Iterable[Item]) -> None: ...
    def __delitem__(self, index: Union[int, slice]) -> None: ...
    def __iter__(self) -> Iterator[Item]: ...
    def __contains__(self, value: object) -> bool: ...
    def index(self, value: Any, start: int = ..., stop: Optional[int] = ...) -> int:
        """The index of an Item; ValueError when it is not here."""
    def count(self, value: Any) -> int:
        """1 when the Item is one of the items, else 0."""
    def live(self) -> Iterator[Item]:
        """The items, as iterating over the list."""
    @property
    def live_count(self) -> int:
        """The number of items, as len()."""
    # A list's append and insert, which also make new items from their parts.
    def append(  # type: ignore[override]
        self, item: Union[_ItemType, Item, Mapping[str, Any], None] = ..., **parts: Any
    ) -> Item:
        """Adds an item at the end and returns it."""
    def sort(
        self, *, key: Union[Callable[[Item], Any], str, None] = ..., reverse: bool = ...
    ) -> None:
        """Sorts the items in place by key(item), as list.sort does."""
    def insert(  # type: ignore[override]
        self, index: int, item: Union[_ItemType, Item, None] = ..., **parts: Any
    ) -> Item:
        """Adds an item before the item at index and returns it."""
    def extend(self, values: Iterable[Any]) -> None:
        """Appends a copy of each Item (or a new item of each type name)."""
    def clear(self) -> None:
        """Deletes every item."""
    def reverse(self) -> None:
        """Reverses the order of the items."""
    def move(self, source: int, target: int) -> None:
        """Moves the item at index source so that it ends at index target."""
    def swap(self, first: int, second: int) -> None:
        """Exchanges the items at two indices."""

class PositionList(Sequence[Optional[Item]]):
    """The library's item positions, read-only; deleted positions read None."""

    def __init__(self, legend: Legend) -> None: ...
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, index: int) -> Optional[Item]: ...
    @overload
    def __getitem__(self, index: slice) -> list[Optional[Item]]: ...
    def __iter__(self) -> Iterator[Optional[Item]]: ...
    def live(self) -> Iterator[Item]:
        """The live items, in position order."""
    @property
    def live_count(self) -> int:
        """The number of live items."""

class Item:
    """One item of a legend; setting a property writes through."""

    def __init__(self, legend: Legend, slot: int, position: int) -> None: ...
    @property
    def position(self) -> Optional[int]:
        """The library's position of the item, or None once it is deleted."""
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


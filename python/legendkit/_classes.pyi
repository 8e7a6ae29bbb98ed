"""A legend's class table and its classes."""

from collections.abc import MutableMapping, Sequence
from typing import Any, Iterator, Optional, Union

from ._fields import Field
from ._legend import Legend

class LegendClass:
    """One class of a legend's class table, as a value."""

    name: Union[str, bytes]
    structure: Optional[tuple[Field, ...]]
    attributes: Optional[dict[Any, Any]]
    extra: bytes
    number: Optional[int]
    raw_block: Optional[bytes]
    __match_args__ = ("name", "structure", "attributes", "extra", "number", "raw_block")
    def __init__(
        self,
        name: Union[str, bytes] = ...,
        structure: Optional[Sequence[Union[Field, tuple[Union[str, bytes], str, int]]]] = ...,
        attributes: Optional[dict[Any, Any]] = ...,
        extra: bytes = ...,
        number: Optional[int] = ...,
        raw_block: Optional[bytes] = ...,
    ) -> None: ...
    def __post_init__(self) -> None: ...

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

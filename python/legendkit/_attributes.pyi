"""The attribute values of one item, as a mapping that writes through."""

from collections.abc import KeysView, MutableMapping
from typing import Any, Iterator, Union

from ._fields import Field
from ._items import Item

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
    def keys(self) -> KeysView[Union[str, bytes]]:
        """The field names, in field order."""


"""The attribute values of one item, as a mapping that writes through."""

from collections.abc import KeysView, MutableMapping
from typing import Any, Iterator, Union

from ._fields import Field
from ._items import Item

class AttributeMap(MutableMapping[str, Any]):
    """The attribute values of one item, by field name (str); the fields
    whose names do not decode are in ``undecodable``."""

    def __init__(self, item: Item) -> None: ...
    @property
    def fields(self) -> tuple[Field, ...]:
        """The item's structure."""
    @property
    def undecodable(self) -> dict[bytes, Any]:
        """The values of the fields whose names do not decode, by their bytes."""
    def __getitem__(self, name: Union[str, bytes]) -> Any: ...
    def __setitem__(self, name: Union[str, bytes], value: Any) -> None: ...
    def __delitem__(self, name: Union[str, bytes]) -> None: ...
    def __iter__(self) -> Iterator[str]: ...
    def __len__(self) -> int: ...
    def keys(self) -> KeysView[str]:
        """The field names that decode, in field order."""


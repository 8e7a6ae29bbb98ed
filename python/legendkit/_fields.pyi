"""Item types, attribute fields and the checks of values given for them."""

from typing import NamedTuple, Union

FIELD_TYPES: tuple[str, ...]
SORT_KEYS: dict[str, int]

class Field(NamedTuple):
    """One field of an attribute structure."""

    name: Union[str, bytes]
    type: str
    length: int


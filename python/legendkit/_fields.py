"""Item types, attribute fields and the checks of values given for them."""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import Any, NamedTuple, Optional, Union

from . import _native

# The type names come from the native module, which reads them by the rule
# of every front end: written in lower case, read in any case.
_TYPE_NAMES: dict[int, str] = dict(_native.item_type_names())

FIELD_TYPES: tuple[str, ...] = tuple(_native.field_type_names())
"""The field types of an attribute structure, in the order of their codes."""

SORT_KEYS: dict[str, int] = {"primary": 0, "secondary": 1, "type": 2, "code": 3, "class": 4}
"""The keys of :meth:`Legend.sort` and the library's key numbers."""

_FIELD_SIZES = {"byte": 1, "short": 2, "long": 4, "float": 4, "double": 8}


def _type_code(value: Union[str, int]) -> int:
    if isinstance(value, str):
        return int(_native.item_type_from_text(value))
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("an item type is 'point', 'line', 'region' or a number")
    if not -128 <= value <= 127:
        raise ValueError("an item type number is -128 to 127")
    return value


def _type_name(code: int) -> Union[str, int]:
    return _TYPE_NAMES.get(code, code)


class Field(NamedTuple):
    """One field of an attribute structure."""

    name: Union[str, bytes]
    """The field name (bytes when it does not decode in the legend's code page)."""
    type: str
    """One of :data:`FIELD_TYPES`."""
    length: int
    """Byte length of the field's value (fixed for the numeric types)."""


def _field(value: Any) -> Field:
    if isinstance(value, Field):
        f = value
    else:
        try:
            name, type_, length = value
        except (TypeError, ValueError):
            raise TypeError("a field is a Field or a (name, type, length) tuple") from None
        f = Field(name, type_, length)
    if not isinstance(f.type, str):
        raise ValueError(f"unknown field type {f.type!r} ({', '.join(FIELD_TYPES)})")
    f = f._replace(type=_native.field_type_from_name(f.type))
    if isinstance(f.length, bool) or not isinstance(f.length, int):
        raise TypeError("a field length is an int")
    if f.type in _FIELD_SIZES and f.length != _FIELD_SIZES[f.type]:
        raise ValueError(f"a {f.type} field is {_FIELD_SIZES[f.type]} bytes long, not {f.length}")
    return f


def _fields(values: Any) -> tuple[Field, ...]:
    if values is None:
        return ()
    if isinstance(values, (str, bytes)):
        raise TypeError("a structure is a sequence of fields")
    return tuple(_field(v) for v in values)


def _zero_value(f: Field) -> Any:
    if f.type == "string":
        return ""
    if f.type == "binary":
        return bytes(f.length)
    if f.type in ("float", "double"):
        return 0.0
    return 0


def _values_for(fields: Sequence[Field], given: Optional[Mapping[Any, Any]]) -> list[Any]:
    """Values in field order from a mapping of names; missing fields are zero."""
    values = [_zero_value(f) for f in fields]
    if given is None:
        return values
    index = {}
    for i, f in enumerate(fields):
        index.setdefault(f.name, i)
    for name, value in given.items():
        if name not in index:
            raise KeyError(f"no field named {name!r}")
        values[index[name]] = value
    return values



def _text_bytes(native: Any, value: Any, what: str) -> bytes:
    if isinstance(value, str):
        encoded = native.encode(value)
        if encoded is None:
            raise UnicodeEncodeError(native.codepage(), value, 0, len(value), f"{what}: a character has no form in the code page")
        value = encoded
    elif isinstance(value, (bytes, bytearray, memoryview)):
        value = bytes(value)
    else:
        raise TypeError(f"{what} is a str or bytes")
    if b"\0" in value:
        raise ValueError(f"{what} holds no zero byte")
    if len(value) > 127:
        raise ValueError(f"{what} is {len(value)} bytes in the code page; an item text holds at most 127")
    return value


def _int_part(value: Any, what: str) -> int:
    if isinstance(value, bool) or not hasattr(value, "__index__"):
        raise TypeError(f"{what} is an int")
    return value.__index__()


def _bytes_part(value: Any, what: str) -> bytes:
    if not isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError(f"{what} is bytes")
    return bytes(value)

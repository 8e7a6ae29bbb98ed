"""A legend's class table and its classes."""

from __future__ import annotations

from collections.abc import MutableMapping
from dataclasses import dataclass, field as _dataclass_field
from typing import TYPE_CHECKING, Any, Iterator, Optional, Union

from ._errors import LegendError
from ._fields import Field, _bytes_part, _fields, _text_bytes, _values_for
from ._messages import _quiet

if TYPE_CHECKING:
    from ._legend import Legend


@dataclass
class LegendClass:
    """One class of a legend's class table, as a value: changing it changes
    nothing until it is put back (``legend.classes[number] = cls``)."""

    name: Union[str, bytes] = ""
    """The class name: at most 32 bytes in the code page (bytes when it
    does not decode)."""
    structure: Optional[tuple[Field, ...]] = None
    """The fields of the class's attribute structure, or None for a class
    without attributes."""
    attributes: Optional[dict[Any, Any]] = None
    """The attribute values by field name (see Item.attributes), or None
    when the structure is stored without values."""
    extra: bytes = bytes(32)
    """The 32 further bytes of the class record, carried unchanged."""
    number: Optional[int] = None
    """The class number (set when read from a table)."""
    raw_block: Optional[bytes] = _dataclass_field(default=None, repr=False)
    """The attribute block as stored, when no structure rebuilds it (a
    damaged block); it is put back byte for byte."""

    def __post_init__(self) -> None:
        if self.structure is not None:
            self.structure = _fields(self.structure)


class ClassTable(MutableMapping):
    """A legend's class table: class number -> :class:`LegendClass`.

    Numbers are 1 to 2147483647. Deleting a class only marks its entry;
    :meth:`pack` removes the marked entries (a save stores live classes
    only). Iteration goes in table order.
    """

    def __init__(self, legend: Legend) -> None:
        self._legend = legend

    @property
    def _native(self) -> Any:
        return self._legend._live()

    def _index(self, number: Any) -> int:
        if isinstance(number, bool) or not isinstance(number, int):
            raise KeyError(number)
        i = self._native.class_index(number)
        if i < 0:
            raise KeyError(number)
        return i

    def __getitem__(self, number: int) -> LegendClass:
        native = self._native
        no, name, extra, block = native.class_at(self._index(number))
        decoded = native.decode(name)
        kind, fields, values, raw, _ = block
        cls = LegendClass(name=decoded if decoded is not None else name, extra=extra, number=no)
        if kind == "structured":
            cls.structure = tuple(Field(*f) for f in fields)
            if values is not None:
                cls.attributes = {}
                for f, v in zip(cls.structure, values):
                    cls.attributes.setdefault(f.name, v)
        elif kind == "raw":
            cls.raw_block = raw
        return cls

    def _put(self, index: int, number: int, cls: LegendClass) -> None:
        if not isinstance(cls, LegendClass):
            raise TypeError("a class is a LegendClass")
        native = self._native
        name = _text_bytes(native, cls.name, "name")
        if len(name) > 32:
            raise ValueError(f"a class name holds at most 32 bytes, not {len(name)}")
        extra = _bytes_part(cls.extra, "extra")
        if len(extra) > 32:
            raise ValueError("a class has 32 extra bytes")
        fields = values = raw = None
        if cls.raw_block is not None and cls.structure is None:
            raw = _bytes_part(cls.raw_block, "raw_block")
        elif cls.structure is not None:
            fields = list(_fields(cls.structure))
            if cls.attributes is not None:
                values = _values_for(fields, cls.attributes)
        elif cls.attributes is not None:
            raise TypeError("attributes need a structure")
        try:
            _quiet(native.put_class, index, number, name, extra, fields, values, raw)
        except RuntimeError as e:
            raise LegendError(f"class {number}: {e}") from None

    def __setitem__(self, number: int, cls: LegendClass) -> None:
        if isinstance(number, bool) or not isinstance(number, int):
            raise TypeError("a class number is an int")
        if not 1 <= number <= 2147483647:
            raise ValueError("a class number is 1 to 2147483647")
        i = self._native.class_index(number)
        self._put(i, number, cls)

    def add(self, cls: LegendClass, number: Optional[int] = None) -> int:
        """Adds a class under ``number`` (default ``cls.number``, else one more
        than the highest number) and returns the number. Raises KeyError when
        a class has the number already."""
        if number is None:
            number = cls.number if cls.number is not None else max(self, default=0) + 1
        if number in self:
            raise KeyError(f"class {number} exists (use replace or classes[number] = ...)")
        self[number] = cls
        return number

    def replace(self, number: int, cls: LegendClass) -> None:
        """Replaces the class ``number``; KeyError when there is none."""
        self._index(number)
        self[number] = cls

    def __delitem__(self, number: int) -> None:
        self._index(number)
        _quiet(self._native.delete_class, number)

    def delete(self, number: int) -> None:
        """Deletes the class ``number`` (as ``del classes[number]``); KeyError
        when there is none. Its entry stays in the table until :meth:`pack`."""
        del self[number]

    def pack(self) -> None:
        """Removes deleted entries from the table."""
        _quiet(self._native.pack_classes)

    def __iter__(self) -> Iterator[int]:
        seen = set()
        for _, number in self._native.class_entries():
            if number not in seen:
                seen.add(number)
                yield number

    def __len__(self) -> int:
        return len({number for _, number in self._native.class_entries()})

    def __contains__(self, number: object) -> bool:
        if isinstance(number, bool) or not isinstance(number, int):
            return False
        return self._native.class_index(number) >= 0

    def __repr__(self) -> str:
        return f"<legendkit.ClassTable {list(self)!r}>"

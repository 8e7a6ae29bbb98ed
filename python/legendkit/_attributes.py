"""The attribute values of one item, as a mapping that writes through."""

from __future__ import annotations

from collections.abc import KeysView, MutableMapping
from typing import TYPE_CHECKING, Any, Iterator

from . import _native
from ._fields import Field

if TYPE_CHECKING:
    from ._items import Item


class AttributeMap(MutableMapping):
    """The attribute values of one item, by field name (``str``), in field
    order. Reading and setting go to the legend each time; fields cannot be
    added or removed here (set ``item.structure``).

    A field whose name does not decode in the legend's code page is not
    among the keys (so that the mapping is one of ``str``, as
    ``row.update(item.attributes)`` wants it): :attr:`undecodable` holds
    those values by the names' bytes, and ``attributes[b"..."]`` reads and
    sets them."""

    __slots__ = ("_item", "_box", "_seen", "_values")

    def __init__(self, item: Item) -> None:
        self._item = item
        self._box = item._box
        self._seen = -1
        self._values: dict[Any, Any] = {}

    def _current(self) -> dict[Any, Any]:
        # The values are decoded once, and again after any change of the
        # legend (its change counter, box[0], has moved).
        if self._seen == self._box[0]:
            return self._values
        item = self._item
        seen = self._box[0]
        try:
            position, values = item._n.values(item._slot, item._hint)
        except _native.UnreachableRecord as e:
            raise item._damaged(str(e)) from None
        item._hint = position
        if not isinstance(values, dict):
            raise item._damaged(f"the item's attribute block does not decode: {values}")
        self._values = values
        self._seen = seen
        return values

    @property
    def fields(self) -> tuple[Field, ...]:
        """The item's structure."""
        return self._item.structure

    def __getitem__(self, name: Any) -> Any:
        values = self._values if self._seen == self._box[0] else self._current()
        return values[name]

    def __setitem__(self, name: Any, value: Any) -> None:
        self._item.attributes = {name: value}

    def __delitem__(self, name: Any) -> None:
        raise TypeError("fields are removed by setting item.structure")

    def __iter__(self) -> Iterator[Any]:
        return iter([name for name in self._current() if isinstance(name, str)])

    def __len__(self) -> int:
        return sum(1 for name in self._current() if isinstance(name, str))

    def __contains__(self, name: object) -> bool:
        return name in self._current()

    def keys(self) -> KeysView[Any]:
        """The field names that decode, in field order."""
        return dict.fromkeys(name for name in self._current() if isinstance(name, str)).keys()

    @property
    def undecodable(self) -> dict[bytes, Any]:
        """The values of the fields whose names do not decode in the
        legend's code page, by the names' bytes (a copy)."""
        return {name: v for name, v in self._current().items() if isinstance(name, bytes)}

    def __repr__(self) -> str:
        return f"<legendkit.AttributeMap {dict(self)!r}>"

"""The attribute values of one item, as a mapping that writes through."""

from __future__ import annotations

from collections.abc import MutableMapping
from typing import TYPE_CHECKING, Any

from . import _native
from ._fields import Field

if TYPE_CHECKING:
    from ._items import Item


class AttributeMap(_native.AttributeValues, MutableMapping):
    """The attribute values of one item, by field name (``str``), in field
    order. Reading and setting go to the legend each time; fields cannot be
    added or removed here (set ``item.structure``).

    A field whose name does not decode in the legend's code page is not
    among the keys (so that the mapping is one of ``str``, as
    ``row.update(item.attributes)`` wants it): :attr:`undecodable` holds
    those values by the names' bytes, and ``attributes[b"..."]`` reads and
    sets them."""

    # AttributeMap(item): lookups, len(), iteration and keys() are the
    # native base's, on the values decoded once, and again after any change
    # of the legend (its change counter, box[0], has moved); _read_values
    # reads them.
    __slots__ = ()

    def _read_values(self) -> dict[Any, Any]:
        item = self._item
        try:
            position, values = item._n.values(item._slot, item._hint)
        except _native.UnreachableRecord as e:
            raise item._damaged(str(e)) from None
        item._hint = position
        if not isinstance(values, dict):
            raise item._damaged(f"the item's attribute block does not decode: {values}")
        return values

    @property
    def fields(self) -> tuple[Field, ...]:
        """The item's structure."""
        return self._item.structure

    def __setitem__(self, name: Any, value: Any) -> None:
        self._item.attributes = {name: value}

    def __delitem__(self, name: Any) -> None:
        raise TypeError("fields are removed by setting item.structure")

    @property
    def undecodable(self) -> dict[bytes, Any]:
        """The values of the fields whose names do not decode in the
        legend's code page, by the names' bytes (a copy)."""
        return {name: v for name, v in self._current().items() if isinstance(name, bytes)}

    def __repr__(self) -> str:
        return f"<legendkit.AttributeMap {dict(self)!r}>"

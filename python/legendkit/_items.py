"""The items of a legend: the list of live items, the library's positions,
and one item."""

from __future__ import annotations

from collections.abc import Mapping, MutableSequence, Sequence
from typing import TYPE_CHECKING, Any, Callable, Iterable, Iterator, Optional, Union, overload

from . import _native
from ._attributes import AttributeMap
from ._errors import DamagedLegendError, LegendError, _TextDecodeError
from ._fields import (
    _TYPE_NAMES,
    Field,
    _bytes_part,
    _fields,
    _int_part,
    _text_bytes,
    _type_code,
    _type_name,
    _values_for,
    _zero_value,
)
from ._messages import _quiet

if TYPE_CHECKING:
    from ._legend import Legend


def _integer(index: Any, what: str = "item indices") -> int:
    if isinstance(index, bool) or not hasattr(index, "__index__"):
        raise TypeError(f"{what} are integers, not {type(index).__name__}")
    return int(index.__index__())


def _check_index(index: Any, length: int, what: str = "item indices") -> int:
    i = _integer(index, what)
    if i < 0:
        i += length
    if not 0 <= i < length:
        raise IndexError(f"{what[:-1] if what.endswith('s') else what} out of range")
    return i


def _clamp(index: Any, length: int) -> int:
    """An insertion index as ``list.insert`` reads it."""
    i = _integer(index)
    if i < 0:
        i = max(0, i + length)
    return min(i, length)


_PARTS = {"primary_text", "secondary_text", "code", "class_code", "graphic", "structure", "attributes"}


class ItemList(MutableSequence):
    """The live items of a legend in position order, as a list behaves.

    ``len()`` counts the live items; ``items[i]`` is the i-th of them (an
    :class:`Item`, never None; negative indices and slices as for a list);
    ``del items[i]`` deletes the item and the later ones move up an index;
    ``insert(i, ...)`` adds an item before the i-th; ``append``, ``extend``,
    ``pop``, ``remove``, ``index``, ``clear``, ``reverse``, ``move`` and
    ``swap`` work on the same indices. Assigning ``items[i] = other``
    puts a copy of the Item ``other`` in place of the i-th item.

    An :class:`Item` follows its item wherever it moves. The library's own
    positions, where deleted items keep their place until the legend is
    saved and loaded again, are ``legend.positions``.
    """

    __slots__ = ("_legend",)

    def __init__(self, legend: Legend) -> None:
        self._legend = legend

    @property
    def _native(self) -> Any:
        return self._legend._live()

    def __len__(self) -> int:
        return self._native.live_count()

    def _item(self, native: Any, index: int) -> Item:
        slot, position = native.live_at(index)
        return Item(self._legend, slot, position)

    def _position(self, native: Any, index: int) -> int:
        return native.live_at(index)[1]

    @overload
    def __getitem__(self, index: int) -> Item: ...
    @overload
    def __getitem__(self, index: slice) -> list[Item]: ...
    def __getitem__(self, index: Any) -> Any:
        native = self._native
        count = native.live_count()
        if isinstance(index, slice):
            return [self._item(native, i) for i in range(*index.indices(count))]
        return self._item(native, _check_index(index, count))

    def __setitem__(self, index: Any, value: Any) -> None:
        if isinstance(index, slice):
            raise TypeError("items are replaced one at a time (items[i] = item)")
        if not isinstance(value, Item):
            raise TypeError("an item is replaced by an Item, which is copied")
        native = self._native
        i = _check_index(index, native.live_count())
        if value == self._item(native, i):
            return
        self._add(self._position(native, i), value, {})
        del self[i + 1]

    def __delitem__(self, index: Any) -> None:
        native = self._native
        count = native.live_count()
        if isinstance(index, slice):
            # Deleting moves no other item: every position is found first.
            positions = [self._position(native, i) for i in range(*index.indices(count))]
        else:
            positions = [self._position(native, _check_index(index, count))]
        for p in positions:
            _quiet(native.remove, p)

    def __iter__(self) -> Iterator[Item]:
        # As a list's iterator: by index, so that an item deleted or added
        # during the loop moves the later ones. The live items are read in
        # runs, each with its header and attribute values, and read again
        # after any change of positions (box[1]); an item whose legend has
        # changed since its run was read (box[0]) reads itself again.
        native = self._native
        legend = self._legend
        box = legend._box
        reader = _native.RunReader(native)
        new = object.__new__
        i = 0
        while True:
            reorders = box[1]
            seen = box[0]
            run = reader.read(i, 256)
            if not run:
                return
            for slot, head, values in run:
                if box[1] != reorders:
                    break
                item = new(Item)
                item._legend = legend
                item._n = native
                item._box = box
                item._slot = slot
                item._hint = head[0]
                item._seen = seen
                item._head = head
                item._values = values
                yield item
                i += 1

    def __contains__(self, value: object) -> bool:
        return isinstance(value, Item) and value._legend is self._legend and not value.deleted

    def index(self, value: Any, start: int = 0, stop: Optional[int] = None) -> int:
        """The index of the Item ``value``; ValueError when it is not here
        (deleted, of another legend, or outside ``start:stop``)."""
        found = -1
        if isinstance(value, Item) and value._legend is self._legend:
            p = value.position
            if p is not None:
                found = self._native.live_index(p)
        count = len(self)
        begin, end, _ = slice(start, stop).indices(count)
        if found < 0 or not begin <= found < end:
            raise ValueError(f"{value!r} is not in the legend's items")
        return found

    def count(self, value: Any) -> int:
        """1 when the Item ``value`` is one of the items, else 0."""
        return 1 if value in self else 0

    def live(self) -> Iterator[Item]:
        """The items (as iterating over the list): kept for scripts written
        when ``legend.items`` held deleted positions too."""
        return iter(self)

    @property
    def live_count(self) -> int:
        """The number of items, as ``len()``."""
        return len(self)

    def append(self, item: Union[str, int, Item, Mapping[str, Any], None] = None, **parts: Any) -> Item:
        """Adds an item at the end and returns it.

        ``item`` is a type (``"point"``, ``"line"``, ``"region"``) with the
        parts as keywords -- ``primary_text``, ``secondary_text`` (str or
        bytes), ``code``, ``class_code``, ``graphic`` (bytes of the type's
        size; default the library's default block), ``structure`` (fields)
        and ``attributes`` (a mapping of field names to values); the type
        may be given as ``type=`` too -- or a mapping of the same parts
        (``items.append({"type": "point", "code": 7})``, as ``**d``), or an
        :class:`Item` of any legend, which is copied byte for byte (header
        bytes, graphic and attribute blocks; texts are not re-encoded when
        the legends' code pages differ)."""
        return self._add(-1, item, parts)

    def sort(self, *, key: Union[Callable[[Item], Any], str, None] = None, reverse: bool = False) -> None:
        """Sorts the items in place, as ``list.sort`` does: by ``key(item)``
        (stable; ``reverse`` keeps equal items in their order). A ``key``
        that is one of :data:`SORT_KEYS` sorts in the library's own order,
        as :meth:`Legend.sort`. Items do not compare themselves: a key is
        needed."""
        if key is None:
            raise TypeError("items do not compare: give key= (a callable, or one of SORT_KEYS)")
        if isinstance(key, str):
            self._legend.sort(key, descending=reverse)
            return
        if not callable(key):
            raise TypeError("key must be a callable or one of SORT_KEYS")
        native = self._native
        current = list(self)
        keys = [key(item) for item in current]
        order = sorted(range(len(current)), key=keys.__getitem__, reverse=reverse)
        # Each item in turn is moved to its place; those before it are done.
        for target, source in enumerate(order):
            position = current[source].position
            wanted = self._position(native, target)
            if position != wanted:
                _quiet(native.move, position, wanted)

    def insert(self, index: int, item: Union[str, int, Item, None] = None, **parts: Any) -> Item:
        """Adds an item before the item at ``index`` (as ``list.insert``:
        negative counts from the end, beyond the end appends) and returns
        it; takes what :meth:`append` takes."""
        native = self._native
        count = native.live_count()
        i = _clamp(index, count)
        return self._add(-1 if i == count else self._position(native, i), item, parts)

    def extend(self, values: Iterable[Any]) -> None:
        """Appends a copy of each Item of ``values`` (or a new item of each
        type name given)."""
        if values is self:
            values = list(values)
        for value in values:
            self.append(value)

    def clear(self) -> None:
        """Deletes every item."""
        del self[:]

    def reverse(self) -> None:
        """Reverses the order of the items."""
        native = self._native
        count = native.live_count()
        for i in range(count // 2):
            _quiet(native.swap, self._position(native, i), self._position(native, count - 1 - i))

    def _add(self, position: int, item: Any, parts: dict[str, Any]) -> Item:
        native = self._native
        if isinstance(item, Mapping):
            if parts:
                raise TypeError("an item is given as a mapping or as keywords, not both")
            parts = dict(item)
            item = None
        if item is None:
            if "type" not in parts:
                raise TypeError("an item needs a type ('point', 'line', 'region') or an Item to copy")
            item = parts.pop("type")
        elif "type" in parts:
            raise TypeError("the type is given twice")
        try:
            if isinstance(item, Item):
                if parts:
                    raise TypeError("an Item is copied whole; change the copy afterwards")
                source, source_position = item._where()
                p = _quiet(native.copy_item, source, source_position, position)
            else:
                spec = self._spec(native, _type_code(item), parts)
                p = _quiet(native.add, position, *spec)
        except _native.UnreachableRecord as e:
            raise DamagedLegendError(str(e)) from None
        except RuntimeError as e:
            raise LegendError(f"the item was not added: {e}") from None
        return Item(self._legend, native.slot_at(p), p)

    def _spec(self, native: Any, type_code: int, parts: dict[str, Any]) -> tuple:
        unknown = set(parts) - _PARTS
        if unknown:
            raise TypeError(f"unknown item part(s): {', '.join(sorted(unknown))}")
        if type_code not in _TYPE_NAMES:
            raise ValueError("new items are points, lines or regions (copy an Item for another type)")
        texts = [_text_bytes(native, parts.get(k, ""), k) for k in ("primary_text", "secondary_text")]
        code = _int_part(parts.get("code", 0), "code")
        class_code = _int_part(parts.get("class_code", 0), "class_code")
        graphic = parts.get("graphic")
        if graphic is not None:
            graphic = _bytes_part(graphic, "graphic")
        structure = parts.get("structure")
        attributes = parts.get("attributes")
        if structure is None and attributes is not None:
            raise TypeError("attributes need a structure")
        fields = None
        values = None
        if structure is not None:
            fields = _fields(structure)
            values = _values_for(fields, attributes)
        return (type_code, texts[0], texts[1], code, class_code, graphic, fields, values, None)

    def move(self, source: int, target: int) -> None:
        """Moves the item at ``source`` so that it ends at index ``target``
        (as ``items.insert(target, items.pop(source))`` would, but the item
        stays the same item). Negative indices count from the end; a target
        beyond the end means the last index."""
        native = self._native
        count = native.live_count()
        s = _check_index(source, count)
        t = _integer(target)
        if t < 0:
            t = max(0, t + count)
        t = min(t, count - 1)
        _quiet(native.move, self._position(native, s), self._position(native, t))

    def swap(self, first: int, second: int) -> None:
        """Exchanges the items at two indices."""
        native = self._native
        count = native.live_count()
        a = self._position(native, _check_index(first, count))
        b = self._position(native, _check_index(second, count))
        _quiet(native.swap, a, b)

    def __eq__(self, other: object) -> bool:
        if isinstance(other, ItemList):
            return list(self) == list(other)
        if isinstance(other, list):
            return list(self) == other
        return NotImplemented

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return f"<legendkit.ItemList of {len(self)} items>"


class PositionList(Sequence):
    """The library's item positions, read-only: deleting an item leaves its
    position in place (reading it gives None) and moves no other item, so
    ``len()`` counts deleted positions too; a save writes the live items
    only, and after the legend is loaded again they take positions 0 to
    n - 1. ``item.position`` is an item's index here."""

    __slots__ = ("_legend",)

    def __init__(self, legend: Legend) -> None:
        self._legend = legend

    @property
    def _native(self) -> Any:
        return self._legend._live()

    def __len__(self) -> int:
        return self._native.count()

    def _at(self, position: int) -> Optional[Item]:
        slot = self._native.slot_at(position)
        return None if slot < 0 else Item(self._legend, slot, position)

    @overload
    def __getitem__(self, index: int) -> Optional[Item]: ...
    @overload
    def __getitem__(self, index: slice) -> list[Optional[Item]]: ...
    def __getitem__(self, index: Any) -> Any:
        count = len(self)
        if isinstance(index, slice):
            return [self._at(p) for p in range(*index.indices(count))]
        return self._at(_check_index(index, count, "item positions"))

    def __iter__(self) -> Iterator[Optional[Item]]:
        p = 0
        while p < len(self):
            yield self._at(p)
            p += 1

    def live(self) -> Iterator[Item]:
        """The live items (deleted positions left out), in position order."""
        for item in self:
            if item is not None:
                yield item

    @property
    def live_count(self) -> int:
        """The number of live items."""
        return self._native.live_count()

    def __repr__(self) -> str:
        return f"<legendkit.PositionList of {len(self)} positions ({self.live_count} live)>"


class Item:
    """One item of a legend: its texts, type, codes, graphic block and
    attributes. Setting a property writes through to the legend.

    An Item follows its item when positions change (insert, move, swap,
    sort). Once the item is deleted, ``deleted`` is True and reading or
    writing its parts raises LookupError.
    """

    __slots__ = ("_legend", "_n", "_box", "_slot", "_hint", "_seen", "_head", "_values")

    def __init__(self, legend: Legend, slot: int, position: int) -> None:
        """Internal: items come from ``legend.items``."""
        self._legend = legend
        self._n = legend._native
        self._box = legend._box
        self._slot = slot
        self._hint = position
        self._seen = -1
        self._head: tuple = ()
        # The attribute values read with the header (by a loop over the
        # items), a dict while they are current; else None.
        self._values: Any = None

    # The item's header is read once, and again after any change of the
    # legend (its change counter, box[0], has moved).
    def _fetch(self) -> tuple:
        head = self._n.head_of(self._slot, self._hint)
        self._hint = head[0]
        self._seen = self._box[0]
        self._head = head
        self._values = None
        return head

    def _where(self) -> tuple[Any, int]:
        native = self._legend._live()
        p = native.position_of(self._slot, self._hint)
        if p < 0:
            raise LookupError("the item was deleted")
        self._hint = p
        return native, p

    def _part(self, which: int) -> Any:
        head = self._head if self._seen == self._box[0] else self._fetch()
        return head[which + 1]

    @property
    def position(self) -> Optional[int]:
        """The library's position of the item (deleted positions count, see
        ``legend.positions``), or None once it is deleted. The item's index
        in ``legend.items`` is ``legend.items.index(item)``."""
        native = self._legend._live()
        p = native.position_of(self._slot, self._hint)
        if p < 0:
            return None
        self._hint = p
        return p

    @property
    def deleted(self) -> bool:
        """True once the item is deleted."""
        return self.position is None

    @property
    def legend(self) -> Legend:
        """The legend the item belongs to."""
        return self._legend

    @property
    def type(self) -> Union[str, int]:
        """``"point"``, ``"line"``, ``"region"``, or the type number of an
        item of another type. Fixed when the item is made (the graphic block
        belongs to the type): to change it, insert a new item."""
        head = self._head if self._seen == self._box[0] else self._fetch()
        return _type_name(head[1])

    @type.setter
    def type(self, value: Any) -> None:
        raise AttributeError("an item's type is fixed; insert a new item of the other type")

    @property
    def type_code(self) -> int:
        """The type number: 0 line, 1 point, 2 region, or another."""
        return self._part(0)

    def _text(self, which: int) -> str:
        head = self._head if self._seen == self._box[0] else self._fetch()
        text = head[2 + which]
        if text is None:
            raw = head[6 + which]
            raise self._undecodable(raw, ("primary", "secondary")[which] + " text")
        return text

    def _damaged(self, text: str) -> DamagedLegendError:
        """A DamagedLegendError that names the file and the item."""
        return DamagedLegendError(f"{self._legend.path or '(no name)'}: item {self.position}: {text}",
                                  path=self._legend.path)

    def _undecodable(self, raw: bytes, what: str) -> UnicodeDecodeError:
        native = self._n
        page = native.codepage()
        found = native.detected_codepage()
        hint = (f"the legend's texts look like {found}: open it with codepage={found!r} or "
                "codepage='auto'" if found != page else "the other texts decode: a stray byte")
        attr = what.replace(" ", "_") + "_bytes"
        return _TextDecodeError(
            page, raw, f"{self._legend.path or '(no name)'}: item {self.position}: the {what} does not "
            f"decode in code page {page} ({hint}; item.{attr} gives the bytes)", self._legend.path)

    def _set_text(self, which: int, value: Any, what: str) -> None:
        native, p = self._where()
        native.set_text(p, which, _text_bytes(native, value, what))

    @property
    def primary_text(self) -> str:
        """The primary text, decoded from the legend's code page. Raises
        UnicodeDecodeError for bytes that do not decode (see
        ``primary_text_bytes``). Setting it takes a str (or bytes) of at
        most 127 bytes in the code page."""
        head = self._head if self._seen == self._box[0] else self._fetch()
        text = head[2]
        return text if text is not None else self._text(0)

    @primary_text.setter
    def primary_text(self, value: Union[str, bytes]) -> None:
        self._set_text(0, value, "primary_text")

    @property
    def primary_text_bytes(self) -> bytes:
        """The primary text as stored, up to its terminator."""
        return self._part(5)

    @primary_text_bytes.setter
    def primary_text_bytes(self, value: bytes) -> None:
        self._set_text(0, _bytes_part(value, "primary_text_bytes"), "primary_text_bytes")

    @property
    def secondary_text(self) -> str:
        """The secondary text, as ``primary_text``."""
        head = self._head if self._seen == self._box[0] else self._fetch()
        text = head[3]
        return text if text is not None else self._text(1)

    @secondary_text.setter
    def secondary_text(self, value: Union[str, bytes]) -> None:
        self._set_text(1, value, "secondary_text")

    @property
    def secondary_text_bytes(self) -> bytes:
        """The secondary text as stored, up to its terminator."""
        return self._part(6)

    @secondary_text_bytes.setter
    def secondary_text_bytes(self, value: bytes) -> None:
        self._set_text(1, _bytes_part(value, "secondary_text_bytes"), "secondary_text_bytes")

    @property
    def code(self) -> int:
        """The item code, a signed 32-bit number."""
        head = self._head if self._seen == self._box[0] else self._fetch()
        return head[4]

    @code.setter
    def code(self, value: int) -> None:
        native, p = self._where()
        native.set_code(p, _int_part(value, "code"))

    @property
    def class_code(self) -> int:
        """The class code, 0 to 255."""
        head = self._head if self._seen == self._box[0] else self._fetch()
        return head[5]

    @class_code.setter
    def class_code(self, value: int) -> None:
        native, p = self._where()
        native.set_class_code(p, _int_part(value, "class_code"))

    @property
    def graphic(self) -> bytes:
        """The graphic parameter block: 94 bytes for a point, 67 for a line,
        63 for a region, none for another type. Setting it takes bytes of
        exactly that size. Raises DamagedLegendError when the item's data
        record cannot be read from its file."""
        native, p = self._where()
        try:
            return native.graphic(p)
        except _native.UnreachableRecord as e:
            raise self._damaged(str(e)) from None

    @graphic.setter
    def graphic(self, value: bytes) -> None:
        native, p = self._where()
        try:
            _quiet(native.set_graphic, p, _bytes_part(value, "graphic"))
        except _native.UnreachableRecord as e:
            raise self._damaged(str(e)) from None

    def _block(self, allow_raw: bool = False) -> tuple[str, list, Optional[list], bytes, str]:
        native, p = self._where()
        try:
            block = native.attributes(p)
        except _native.UnreachableRecord as e:
            raise self._damaged(str(e)) from None
        if block[0] == "raw" and not allow_raw:
            raise self._damaged(f"the item's attribute block does not decode: {block[4]}")
        return block

    def _write_block(self, fields: Sequence[Field], values: Optional[list]) -> None:
        native, p = self._where()
        try:
            _quiet(native.set_attributes, p, list(fields) if fields else None,
                   values if fields else None)
        except _native.UnreachableRecord as e:
            raise self._damaged(str(e)) from None

    @property
    def structure(self) -> tuple[Field, ...]:
        """The fields of the item's attribute structure (empty without
        attributes). Setting it replaces the structure; values of fields
        that keep their name, type and length are kept, the others start at
        zero (an empty sequence removes the attributes). Setting it also
        replaces an attribute block that does not decode."""
        return tuple(Field(*f) for f in self._block()[1])

    @structure.setter
    def structure(self, value: Optional[Sequence[Any]]) -> None:
        fields = _fields(value)
        # A block that does not decode has no values worth keeping.
        _, old_fields, old_values, _, _ = self._block(allow_raw=True)
        kept: dict[Any, Any] = {}
        if old_values is not None:
            for f, v in zip((Field(*f) for f in old_fields), old_values):
                kept.setdefault(f, v)
        values = [kept.get(f, _zero_value(f)) for f in fields]
        self._write_block(fields, values)

    @property
    def attributes(self) -> "AttributeMap":
        """The attribute values, a mapping from field name to value that
        writes through: ``str`` for string fields (bytes when they do not
        decode), ``int`` for byte, short and long, ``float`` for float and
        double, ``bytes`` for binary. Assigning a mapping sets the fields it
        names; the others keep their values. Raises DamagedLegendError for
        an attribute block that does not decode."""
        return AttributeMap(self)

    @attributes.setter
    def attributes(self, value: Mapping[Any, Any]) -> None:
        if not isinstance(value, Mapping):
            raise TypeError("attributes are set from a mapping of field names to values")
        _, fields, values, _, _ = self._block()
        fields = [Field(*f) for f in fields]
        current = values if values is not None else [_zero_value(f) for f in fields]
        index: dict[Any, int] = {}
        for i, f in enumerate(fields):
            index.setdefault(f.name, i)
        new_values = list(current)
        for name, v in dict(value).items():
            if name not in index:
                raise KeyError(f"no field named {name!r}")
            new_values[index[name]] = v
        self._write_block(fields, new_values)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Item):
            return NotImplemented
        return self._legend is other._legend and self._slot == other._slot

    def __hash__(self) -> int:
        return hash((id(self._legend), self._slot))

    def __repr__(self) -> str:
        p = self.position
        if p is None:
            return "<legendkit.Item deleted>"
        try:
            text = self.primary_text
        except (UnicodeDecodeError, ValueError):
            text = self.primary_text_bytes
        return f"<legendkit.Item {p}: {self.type} {text!r} code={self.code} class={self.class_code}>"



"""Typed attribute values of every field type, for items and classes."""
import math
import struct

import pytest

import legendkit
from legendkit import Field

# (field type, length, value written, value read back, bytes stored)
VALUES = [
    ("string", 8, "abc", "abc", b"abc\0\0\0\0\0"),
    ("string", 4, "full", "full", b"full"),
    ("string", 6, "水井", "水井", "水井".encode("utf-8")),
    ("string", 4, b"\xff\x00\x01\x02", b"\xff\x00\x01\x02", b"\xff\x00\x01\x02"),
    ("byte", 1, 255, 255, b"\xff"),
    ("short", 2, -32768, -32768, struct.pack("<h", -32768)),
    ("long", 4, 2**31 - 1, 2**31 - 1, struct.pack("<i", 2**31 - 1)),
    ("long", 4, -7, -7, struct.pack("<i", -7)),
    ("float", 4, 0.1, 0.1, struct.pack("<f", 0.1)),
    ("float", 4, 3, 3.0, struct.pack("<f", 3.0)),
    ("float", 4, -math.inf, -math.inf, struct.pack("<f", -math.inf)),
    ("double", 8, 1 / 3, 1 / 3, struct.pack("<d", 1 / 3)),
    ("binary", 3, b"\x00\x01\x02", b"\x00\x01\x02", b"\x00\x01\x02"),
    ("binary", 2, bytearray(b"ab"), b"ab", b"ab"),
]


@pytest.mark.parametrize("type_, length, written, read, stored", VALUES)
def test_values_of_every_field_type(type_, length, written, read, stored, tmp_path):
    legend = legendkit.new(codepage="UTF-8")
    item = legend.items.append("line", structure=[("F", type_, length), ("N", "long", 4)],
                               attributes={"F": written, "N": 1})
    value = item.attributes["F"]
    assert value == read and type(value) is type(read)
    record = legend.to_dict()["items"][0]["attributes"]
    assert record["fields"][0] == {"name": "F", "type": type_, "length": length}
    legend.save_as(tmp_path / "a.CLN")
    legend.close()
    with open(tmp_path / "a.CLN", "rb") as f:
        assert stored + struct.pack("<i", 1) in f.read()
    with legendkit.open(tmp_path / "a.CLN") as again:
        assert again.items[0].attributes["F"] == read
        assert again.items[0].attributes["N"] == 1


@pytest.mark.parametrize(
    "type_, length, value, error",
    [
        ("string", 3, "abcd", ValueError),
        ("string", 4, "水井", ValueError),  # 6 bytes in UTF-8
        ("string", 4, 12, TypeError),
        ("byte", 1, 256, ValueError),
        ("byte", 1, -1, ValueError),
        ("short", 2, 40000, ValueError),
        ("long", 4, 2**31, ValueError),
        ("long", 4, 2**70, ValueError),
        ("long", 4, 1.5, TypeError),
        ("long", 4, True, TypeError),
        ("float", 4, 1e39, ValueError),
        ("float", 4, "1.0", TypeError),
        ("double", 8, None, TypeError),
        ("binary", 3, b"ab", ValueError),
        ("binary", 3, "abc", TypeError),
    ],
)
def test_refused_values_change_nothing(type_, length, value, error):
    legend = legendkit.new(codepage="UTF-8")
    item = legend.items.append("point", structure=[("F", type_, length)])
    before = dict(item.attributes)
    with pytest.raises(error):
        item.attributes["F"] = value
    assert dict(item.attributes) == before
    with pytest.raises(error):
        legend.items.append("point", structure=[("F", type_, length)], attributes={"F": value})
    assert len(legend.items) == 1
    legend.close(discard=True)


def test_attribute_map_writes_through_and_keeps_field_order(demo):
    with legendkit.open(demo) as legend:
        item = legend.items[3]  # Motorway: 名称, WIDTH..., see the demo
        names = list(item.attributes)
        assert names == [f.name for f in item.structure]
        first = names[0]
        item.attributes[first] = "改"
        assert item.attributes[first] == "改"
        item.attributes = {first: "再改"}
        assert legend.items[3].attributes[first] == "再改"
        with pytest.raises(KeyError):
            item.attributes["no such field"] = 1
        with pytest.raises(KeyError):
            item.attributes["no such field"]
        with pytest.raises(TypeError):
            del item.attributes[first]
        legend.close(discard=True)


def test_structure_changes_keep_matching_values():
    legend = legendkit.new(codepage="UTF-8")
    item = legend.items.append("region", structure=[("A", "long", 4), ("B", "string", 4)],
                               attributes={"A": 5, "B": "x"})
    item.structure = [Field("B", "string", 4), Field("C", "double", 8), ("A", "long", 4)]
    assert dict(item.attributes) == {"B": "x", "C": 0.0, "A": 5}
    item.structure = [("A", "short", 2)]  # another type: starts at zero
    assert dict(item.attributes) == {"A": 0}
    item.structure = []
    assert item.structure == () and dict(item.attributes) == {}
    assert legend.to_dict()["items"][0]["attributes"] is None
    for bad, error in [([("A", "long", 3)], ValueError), ([("A", "colour", 4)], ValueError),
                       ([("A", "binary", 2**31 - 1)], ValueError),
                       ([("", "long", 4)], ValueError), (["A"], TypeError), ("AB", TypeError)]:
        with pytest.raises(error):
            item.structure = bad
    legend.close(discard=True)


def test_structure_without_values():
    """A structure stored without a values record reads None for every
    field; setting one field writes a record of zeros and that value."""
    document = {
        "format": "legendkit-cln", "version": 1, "codePage": "UTF-8",
        "items": [{"type": "point", "attributes": {"fields": [
            {"name": "A", "type": "long", "length": 4}, {"name": "B", "type": "byte", "length": 1}]}}],
        "classes": [],
    }
    legend = legendkit.from_dict(document)
    item = legend.items[0]
    assert dict(item.attributes) == {"A": None, "B": None}
    item.attributes["B"] = 7
    assert dict(item.attributes) == {"A": 0, "B": 7}
    legend.close(discard=True)


def test_damaged_attribute_block_is_an_error_not_a_guess(odd):
    with legendkit.open(odd) as legend:
        junk = legend.items[2]  # an attribute block no structure rebuilds
        assert junk.primary_text == "junk structure"
        with pytest.raises(legendkit.DamagedLegendError):
            junk.attributes["x"]
        with pytest.raises(legendkit.DamagedLegendError):
            junk.structure
        junk.structure = [("NEW", "long", 4)]  # replacing it is allowed
        assert dict(junk.attributes) == {"NEW": 0}
        legend.close(discard=True)


# ---- Classes

def test_class_table_as_a_mapping(demo, tmp_path):
    with legendkit.open(demo) as legend:
        classes = legend.classes
        assert list(classes) == [1, 2, 3, 4, 5] and len(classes) == 5
        water = classes[4]
        assert water.number == 4 and water.name == "水系"
        assert [f.name for f in water.structure] == ["DESC", "LEVEL"]
        assert set(water.attributes) == {"DESC", "LEVEL"}
        assert 4 in classes and 6 not in classes and "4" not in classes
        with pytest.raises(KeyError):
            classes[6]

        number = classes.add(legendkit.LegendClass(
            name="道路", structure=[("W", "float", 4)], attributes={"W": 7.5}, extra=b"\x01" * 32))
        assert number == 6 and classes[6].attributes == {"W": 7.5}
        assert classes.add(legendkit.LegendClass(name="x"), number=9) == 9
        with pytest.raises(KeyError):
            classes.add(legendkit.LegendClass(name="again"), number=9)

        water.name = "Water"
        water.attributes["LEVEL"] = 3
        classes.replace(4, water)
        assert classes[4].name == "Water" and classes[4].attributes["LEVEL"] == 3
        with pytest.raises(KeyError):
            classes.replace(99, water)

        del classes[2]
        assert 2 not in classes and list(classes) == [1, 3, 4, 5, 6, 9]
        with pytest.raises(KeyError):
            del classes[2]
        classes.delete(9)
        assert 9 not in classes
        classes[9] = legendkit.LegendClass(name="x")
        classes.pack()
        assert list(classes) == [1, 3, 4, 5, 6, 9]
        classes[2] = legendkit.LegendClass(name="back")  # setting adds too
        assert list(classes)[-1] == 2

        for bad, error in [(legendkit.LegendClass(name="n" * 33), ValueError),
                           (legendkit.LegendClass(name="n", extra=b"\0" * 33), ValueError),
                           (legendkit.LegendClass(attributes={"A": 1}), TypeError),
                           ("not a class", TypeError)]:
            with pytest.raises(error):
                classes[50] = bad
        assert 50 not in classes
        for bad_number in (0, -1, 2**31):
            with pytest.raises(ValueError):
                classes[bad_number] = legendkit.LegendClass(name="n")
        legend.save_as(tmp_path / "classes.CLN")

    with legendkit.open(tmp_path / "classes.CLN") as again:
        assert list(again.classes) == [1, 3, 4, 5, 6, 9, 2]
        assert again.classes[9].name == "x"
        assert again.classes[6] == legendkit.LegendClass(
            name="道路", structure=(Field("W", "float", 4),), attributes={"W": 7.5}, extra=b"\x01" * 32,
            number=6)

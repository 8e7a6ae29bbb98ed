"""legend.items as a sequence, and the parts of an Item."""
import pytest

import legendkit
from conftest import codes, run_tool


def legend_of(*entries):
    """A new legend with one point per entry: a code, or a (code, text) pair."""
    legend = legendkit.new(codepage="UTF-8")
    for entry in entries:
        code, text = entry if isinstance(entry, tuple) else (entry, f"item {entry}")
        legend.items.append("point", primary_text=text, code=code)
    return legend


def test_indices_slices_and_iteration():
    legend = legend_of(10, 11, 12, 13)
    items = legend.items
    assert len(items) == 4
    assert items[-1].code == 13 and items[-4].code == 10
    assert [i.code for i in items[1:3]] == [11, 12]
    assert [i.code for i in items[::-2]] == [13, 11]
    assert items[5:] == []
    assert [i.code for i in items] == [10, 11, 12, 13]
    assert items.index(items[2]) == 2 and items[2] in items
    for bad in (4, -5):
        with pytest.raises(IndexError):
            items[bad]
    with pytest.raises(TypeError):
        items["0"]
    legend.close(discard=True)


def test_items_behave_as_a_list_of_the_live_items(tmp_path):
    legend = legend_of(10, 11, 12, 13, 14)
    items = legend.items
    kept = items[2]
    del items[1]
    assert len(items) == 4 and [i.code for i in items] == [10, 12, 13, 14]
    assert items[1] == kept and items.index(kept) == 1 and kept.code == 12
    assert all(isinstance(i, legendkit.Item) for i in items)
    del items[-1]
    del items[1:2]
    assert [i.code for i in items] == [10, 13]
    # insert(i) goes before the i-th live item, whatever lies in between.
    items.insert(1, "line", code=99)
    assert [i.code for i in items] == [10, 99, 13]
    assert items.pop(0).deleted and [i.code for i in items] == [99, 13]
    items.remove(items[1])
    assert [i.code for i in items] == [99]
    with pytest.raises(ValueError):
        items.index(kept)  # deleted
    with pytest.raises(IndexError):
        del items[1]
    items.extend([items[0], "region"])
    items[2] = items[0]  # a copy in place of the region
    assert [(i.type, i.code) for i in items] == [("line", 99), ("line", 99), ("line", 99)]
    items.clear()
    assert len(items) == 0 and list(items) == []
    legend.close(discard=True)


def test_positions_keep_deleted_places_as_the_library_does(tmp_path):
    legend = legend_of(10, 11, 12, 13)
    kept = legend.items[2]
    del legend.items[1]
    positions = legend.positions
    assert len(positions) == 4 and positions.live_count == 3 and len(legend.items) == 3
    assert positions[1] is None
    assert positions[2] == kept and kept.position == 2 and kept.code == 12
    assert [i and i.code for i in positions] == [10, None, 12, 13]
    assert [i.code for i in positions.live()] == [10, 12, 13]
    with pytest.raises(TypeError):
        del positions[0]  # read-only
    # A save writes the live items; loaded again they take positions 0..n-1.
    legend.save_as(tmp_path / "kept.CLN")
    legend.close()
    with legendkit.open(tmp_path / "kept.CLN") as again:
        assert [i and i.code for i in again.positions] == [10, 12, 13]


def test_indices_skip_deleted_positions_in_every_operation():
    # Positions 0..5 with 1 and 3 deleted: live indices 0..3 are 10, 12, 14, 15.
    def fresh():
        legend = legend_of(10, 11, 12, 13, 14, 15)
        legend.items.remove(legend.positions[3])
        legend.items.remove(legend.positions[1])
        return legend
    cases = [
        (lambda items: items.move(0, 2), [12, 14, 10, 15]),
        (lambda items: items.move(3, 1), [10, 15, 12, 14]),
        (lambda items: items.swap(0, -1), [15, 12, 14, 10]),
        (lambda items: items.insert(2, "line", code=99), [10, 12, 99, 14, 15]),
        (lambda items: items.reverse(), [15, 14, 12, 10]),
        (lambda items: items.__delitem__(slice(1, 3)), [10, 15]),
    ]
    for operation, expected in cases:
        legend = fresh()
        operation(legend.items)
        assert codes(legend) == expected
        legend.close(discard=True)


@pytest.mark.parametrize(
    "operation, expected",
    [
        (lambda items: items.move(2, 0), [12, 10, 11, 13]),
        (lambda items: items.move(0, 2), [11, 12, 10, 13]),
        (lambda items: items.move(1, 99), [10, 12, 13, 11]),
        (lambda items: items.move(-1, 0), [13, 10, 11, 12]),
        (lambda items: items.move(3, -2), [10, 11, 13, 12]),
        (lambda items: items.swap(0, 3), [13, 11, 12, 10]),
        (lambda items: items.swap(-1, 1), [10, 13, 12, 11]),
        (lambda items: items.insert(0, "line", code=99), [99, 10, 11, 12, 13]),
        (lambda items: items.insert(2, "region", code=99), [10, 11, 99, 12, 13]),
        (lambda items: items.insert(-1, "line", code=99), [10, 11, 12, 99, 13]),
        (lambda items: items.insert(50, "line", code=99), [10, 11, 12, 13, 99]),
        (lambda items: items.insert(-50, "line", code=99), [99, 10, 11, 12, 13]),
        (lambda items: items.append("region", code=99), [10, 11, 12, 13, 99]),
        (lambda items: items.append(type="line", code=99), [10, 11, 12, 13, 99]),
        (lambda items: items.insert(1, type="line", code=99), [10, 99, 11, 12, 13]),
    ],
)
def test_reordering(operation, expected):
    legend = legend_of(10, 11, 12, 13)
    operation(legend.items)
    assert codes(legend) == expected
    assert legend.changed
    legend.close(discard=True)


@pytest.mark.parametrize(
    "operation",
    [lambda i: i.move(4, 0), lambda i: i.move(-5, 0), lambda i: i.swap(0, 4), lambda i: i.swap(-5, 1)],
)
def test_reordering_refuses_bad_positions(operation):
    legend = legend_of(10, 11, 12, 13)
    with pytest.raises(IndexError):
        operation(legend.items)
    assert codes(legend) == [10, 11, 12, 13]
    legend.close(discard=True)


def test_an_item_follows_its_item():
    legend = legend_of(10, 11, 12, 13)
    item = legend.items[0]
    legend.items.insert(0, "line", code=5)
    assert item.position == 1 and item.code == 10
    legend.sort(key="code", descending=True)
    assert item.position == 3 and item.code == 10
    item.code = 100
    assert legend.items[3].code == 100
    del legend.items[3]
    assert item.deleted and item.position is None
    with pytest.raises(LookupError):
        item.code
    with pytest.raises(LookupError):
        item.code = 1
    legend.close(discard=True)


def sort_via_library(path, tmp_path, key, descending, codepage):
    """The order clntool's sort (the library's sSortCLN) gives."""
    out = tmp_path / f"sorted-{key}-{descending}.CLN"
    run_tool("sort", path, "--key", key, *(["--descending"] if descending else []), "-o", out,
             "--codepage", codepage, "-q")
    with legendkit.open(out, codepage=codepage) as legend:
        return [(i.primary_text_bytes, i.secondary_text_bytes, i.code) for i in legend.items]


@pytest.mark.parametrize("key", sorted(legendkit.SORT_KEYS))
@pytest.mark.parametrize("descending", [False, True])
def test_sort_order_is_the_library_order(key, descending, tmp_path):
    # Ties, case differences, accents and every type, so that the order of
    # equal keys (the library's sort is not stable) shows too.
    legend = legendkit.new(codepage="UTF-8")
    rows = [
        ("line", "beta", "Zeta", 3, 2), ("point", "Alpha", "eta", -1, 200), ("region", "alpha", "Eta", 3, 2),
        ("point", "été", "b", 7, 0), ("line", "Beta", "a", 0, 255), ("region", "水井", "B", -1, 2),
        ("point", "ABC", "abc", 3, 9), ("line", "abc", "ABC", 5, 9),
    ]
    for t, p, s, c, k in rows:
        legend.items.append(t, primary_text=p, secondary_text=s, code=c, class_code=k)
    path = tmp_path / "unsorted.CLN"
    legend.save_as(path)
    legend.sort(key=key, descending=descending)
    mine = [(i.primary_text_bytes, i.secondary_text_bytes, i.code) for i in legend.items]
    assert mine == sort_via_library(path, tmp_path, key, descending, "UTF-8")
    legend.close(discard=True)


def test_sort_puts_deleted_positions_last_and_refuses_unknown_keys():
    legend = legend_of(3, 1, 2)
    del legend.items[0]
    legend.sort(key="code")
    assert [i and i.code for i in legend.positions] == [1, 2, None]
    with pytest.raises(ValueError):
        legend.sort(key="colour")
    legend.close(discard=True)


GRAPHIC_SIZES = {"point": 94, "line": 67, "region": 63}


@pytest.mark.parametrize("kind", sorted(GRAPHIC_SIZES))
def test_graphic_blocks_have_their_exact_size_and_write_through(kind, tmp_path):
    size = GRAPHIC_SIZES[kind]
    legend = legendkit.new()
    item = legend.items.append(kind)
    assert len(item.graphic) == size and item.type == kind
    block = bytes((i * 7) % 256 for i in range(size))
    item.graphic = block
    for wrong in (block[:-1], block + b"\0", b""):
        with pytest.raises(ValueError):
            item.graphic = wrong
    with pytest.raises(TypeError):
        item.graphic = "text"
    with pytest.raises(ValueError):
        legend.items.append(kind, graphic=block[:-1])
    legend.save_as(tmp_path / "g.CLN")
    legend.close()
    with legendkit.open(tmp_path / "g.CLN") as again:
        assert again.items[0].graphic == block


@pytest.mark.parametrize(
    "part, good, bad, error",
    [
        ("code", [-2**31, 2**31 - 1, 0], [2**31, -2**31 - 1], ValueError),
        ("class_code", [0, 255], [256, -1], ValueError),
        ("code", [], [1.5, "1", True], TypeError),
    ],
)
def test_codes_and_their_ranges(part, good, bad, error):
    legend = legend_of(1)
    item = legend.items[0]
    for value in good:
        setattr(item, part, value)
        assert getattr(item, part) == value
    before = getattr(item, part)
    for value in bad:
        with pytest.raises(error):
            setattr(item, part, value)
        assert getattr(item, part) == before
    legend.close(discard=True)


def test_type_is_fixed():
    legend = legend_of(1)
    with pytest.raises(AttributeError):
        legend.items[0].type = "line"
    with pytest.raises(ValueError):
        legend.items.append("square")
    with pytest.raises(ValueError):
        legend.items.append(7)  # the library makes points, lines and regions only
    for bad in [dict(colour=3), dict(), dict(type="point", item="line")]:
        with pytest.raises(TypeError):
            legend.items.append(**bad)
    assert len(legend.items) == 1
    legend.close(discard=True)


# ---- Texts in a code page

@pytest.mark.parametrize(
    "codepage, text, stored",
    [
        ("UTF-8", "水井", "水井".encode("utf-8")),
        ("GBK", "水井", "水井".encode("gbk")),
        ("GBK", "Well", b"Well"),
        ("UTF-8", "Ünïcødé €", "Ünïcødé €".encode("utf-8")),
    ],
)
def test_texts_through_the_code_page(codepage, text, stored, tmp_path):
    legend = legendkit.new(codepage=codepage)
    item = legend.items.append("point", primary_text=text)
    item.secondary_text = text
    assert item.primary_text_bytes == item.secondary_text_bytes == stored
    assert item.primary_text == item.secondary_text == text
    legend.save_as(tmp_path / "t.CLN")
    legend.close()
    with legendkit.open(tmp_path / "t.CLN", codepage=codepage) as again:
        assert again.items[0].primary_text == text
        assert again.items[0].primary_text_bytes == stored


def test_setting_one_text_leaves_the_other_and_no_stale_bytes(odd):
    with legendkit.open(odd) as legend:
        item = legend.items[0]  # primary "A" with bytes behind it, secondary unterminated
        secondary = item.secondary_text_bytes
        assert len(secondary) == 128
        item.primary_text = "Motorway"
        item.primary_text = "Road"
        assert legend.to_dict()["items"][0]["primaryText"] == "Road"
        assert item.secondary_text_bytes == secondary
        legend.close(discard=True)


def test_gbk_file_written_by_the_library_reads_as_text(gbk_demo):
    with legendkit.open(gbk_demo, codepage="GBK") as legend:
        assert legend.items[0].primary_text == "水井"
        assert legend.items[0].primary_text_bytes == "水井".encode("gbk")
        assert legend.items[0].attributes["名称"] == "水井"
    # Read in the wrong code page, the GBK bytes are no UTF-8 text.
    with legendkit.open(gbk_demo, codepage="UTF-8") as legend:
        with pytest.raises(UnicodeDecodeError):
            legend.items[0].primary_text
        assert legend.items[0].primary_text_bytes == "水井".encode("gbk")


def test_text_limits_and_refusals():
    legend = legendkit.new(codepage="GBK")
    item = legend.items.append("point", primary_text="x")
    item.primary_text = "水" * 63  # 126 bytes in GBK
    item.primary_text = "a" * 127
    for bad, error in [("a" * 128, ValueError), ("水" * 64, ValueError), ("smile 😀", UnicodeEncodeError),
                       ("a\0b", ValueError), (12, TypeError)]:
        with pytest.raises(error):
            item.primary_text = bad
    assert item.primary_text == "a" * 127
    item.primary_text_bytes = b"\xff\xfe"
    assert item.primary_text_bytes == b"\xff\xfe"
    with pytest.raises(UnicodeDecodeError):
        item.primary_text
    legend.close(discard=True)
    utf8 = legendkit.new(codepage="UTF-8")
    with pytest.raises(ValueError):
        utf8.items.append("point", primary_text="水" * 43)  # 129 bytes in UTF-8
    assert len(utf8.items) == 0
    utf8.close()


def test_unknown_code_page_is_refused(demo):
    with pytest.raises(ValueError):
        legendkit.open(demo, codepage="no-such-page")
    with pytest.raises(ValueError):
        legendkit.new(codepage="no-such-page")


def test_an_item_read_before_reads_again_after_any_change():
    # Values are read once and kept while the legend does not change: an
    # edit through another Item, a deletion or a sort must show.
    legend = legend_of(10, 11, 12)
    first, again = legend.items[0], legend.items[0]
    assert (first.code, first.primary_text) == (10, "item 10")
    values = first.attributes
    assert dict(values) == {}
    again.code = 99
    again.primary_text = "changed"
    again.structure = [("A", "long", 4)]
    assert (first.code, first.primary_text) == (99, "changed")
    assert dict(values) == {"A": 0} and values["A"] == 0
    again.attributes = {"A": 7}
    assert values["A"] == 7 and dict(first.attributes) == {"A": 7}
    legend.sort(key="code", descending=True)
    assert first.position == 0 and legend.items[0].code == 99
    del legend.items[0]
    with pytest.raises(LookupError):
        first.code
    with pytest.raises(LookupError):
        values["A"]
    legend.close(discard=True)
    with pytest.raises(ValueError):
        again.code  # the legend is closed

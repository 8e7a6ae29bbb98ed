"""A loop over legend.items reads the items in runs (headers and attribute
values together); reading one item by its index reads it alone. Both give
the same, and a write between reads is seen by both."""
import os
import shutil
import subprocess
import sys

import pytest

import legendkit
from conftest import cln_bytes as cb
from test_errors import damaged_file

STRUCTURES = [
    [("NAME", "string", 12), ("N", "long", 4), ("F", "float", 4)],
    [("ROAD", "string", 8), ("LANES", "byte", 1), ("D", "double", 8), ("S", "short", 2)],
    [("A", "long", 4), ("A", "short", 2), ("BIN", "binary", 3)],  # a repeated name
    [],
]


def outcome(read):
    try:
        return ("ok", read())
    except (LookupError, ValueError, legendkit.LegendError) as e:
        # A text that does not decode is told by its kind, whichever
        # subclass names the file and item.
        kind = "UnicodeDecodeError" if isinstance(e, UnicodeDecodeError) else type(e).__name__
        return (kind, str(e))


def snapshot(item):
    """Everything a script reads of an item, errors included."""
    return (
        item.type, item.code, item.class_code, item.primary_text_bytes, item.secondary_text_bytes,
        outcome(lambda: item.primary_text), outcome(lambda: item.secondary_text),
        outcome(lambda: dict(item.attributes)), outcome(lambda: len(item.attributes)),
        outcome(lambda: list(item.attributes.keys())),
    )


def per_item(legend):
    return [snapshot(legend.items[i]) for i in range(len(legend.items))]


def looped(legend):
    return [snapshot(item) for item in legend.items]


@pytest.fixture
def mixed(tmp_path):
    """600 items (more than one run) of four structures, some deleted, some
    texts and string values that do not decode in UTF-8."""
    legend = legendkit.new(codepage="UTF-8")
    for i in range(600):
        fields = STRUCTURES[i % 4]
        values = {}
        if fields == STRUCTURES[0]:
            values = {"NAME": "名前" if i % 3 else b"\xff\xfe", "N": -i, "F": i / 8}
        elif fields == STRUCTURES[1]:
            values = {"ROAD": f"r{i}", "LANES": i % 256, "D": i * 1.5, "S": -i}
        elif fields == STRUCTURES[2]:
            values = {"A": i, "BIN": bytes([i % 256, 0, 1])}
        legend.items.append(("point", "line", "region")[i % 3],
                            primary_text=f"item {i}" if i % 7 else b"bad \xc3",
                            secondary_text=b"\xe9t\xe9" if i % 11 == 0 else "ok",
                            code=i * 1000, class_code=i % 256, structure=fields or None,
                            attributes=values or None)
    path = tmp_path / "mixed.CLN"
    legend.save_as(path)
    legend.close()
    return path


@pytest.mark.parametrize("readonly", [True, False])
def test_loop_and_single_reads_agree(mixed, readonly):
    with legendkit.open(mixed, readonly=readonly, codepage="UTF-8") as legend:
        if not readonly:
            del legend.items[250:270]  # deleted positions inside a run
            del legend.items[0]
        one = per_item(legend)
        assert looped(legend) == one
        assert len(one) == (600 if readonly else 579)
        kinds = {s[7][0] for s in one}
        names = {tuple(s[9][1]) for s in one}
        assert kinds == {"ok"} and ("A", "BIN") in names and () in names
        assert any(s[5][0] == "UnicodeDecodeError" for s in one)
        assert any(s[7][1].get("NAME") == b"\xff\xfe" + bytes(10) for s in one)
        if not readonly:
            legend.close(discard=True)


def without_values(path):
    """Points whose structure is stored without a values record, between
    points with values."""
    fields = [{"name": "A", "type": "long", "length": 4}, {"name": "B", "type": "byte", "length": 1}]
    items = [{"type": "point", "attributes": {"fields": fields}},
             {"type": "point", "attributes": {"fields": fields, "values": [5, 6]}}] * 3
    legend = legendkit.from_dict({"format": "legendkit-cln", "version": 1, "codePage": "UTF-8",
                                  "items": items, "classes": []})
    legend.save_as(path)
    legend.close()
    return path


@pytest.mark.parametrize("make", ["odd", "damaged", "gbk", "without values"])
def test_loop_and_single_reads_agree_on_odd_files(make, odd, gbk_demo, tmp_path):
    if make == "without values":
        path, page, options = without_values(tmp_path / "novalues.CLN"), "UTF-8", {}
    elif make == "odd":
        path, page, options = odd, None, {}
    elif make == "damaged":
        path, page, options = damaged_file(tmp_path / "damaged.CLN"), None, {"allow_damaged": True}
    else:
        path, page, options = gbk_demo, "GBK", {}
    previous = legendkit.set_message_handler(lambda message: None)
    try:
        legend = legendkit.open(path, codepage=page, **options)
    finally:
        legendkit.set_message_handler(previous)
    with legend:
        one = per_item(legend)
        assert looped(legend) == one
        errors = [s[7] for s in one if s[7][0] != "ok"]
        if make in ("odd", "damaged"):
            assert errors and all(kind == "DamagedLegendError" for kind, _ in errors)
        if make == "without values":
            assert [s[7][1] for s in one[:2]] == [{"A": None, "B": None}, {"A": 5, "B": 6}]


def test_writes_during_a_loop_are_seen(mixed):
    with legendkit.open(mixed, readonly=False, codepage="UTF-8") as legend:
        items = legend.items
        held = items[5].attributes  # read before the writes
        assert held["ROAD"] == "r5"
        seen = {}
        for i, item in enumerate(items):
            if i == 1:
                items[4].code = 7  # later in this run
                items[300].primary_text = "renamed"  # in a later run
                items[4].attributes = {"N": 99}
                items[5].attributes = {"ROAD": "new"}
            if i in (4, 5, 300):
                seen[i] = (item.code, item.primary_text, dict(item.attributes))
            if i == 8:
                item.attributes["N"] = 123  # a write through the map of this very item
                seen[8] = dict(item.attributes)
        assert seen[4] == (7, "item 4", {"NAME": "名前", "N": 99, "F": 0.5})
        assert seen[5][2] == {"ROAD": "new", "LANES": 5, "D": 7.5, "S": -5}
        assert seen[300][1] == "renamed"
        assert seen[8]["N"] == 123
        assert held["ROAD"] == "new" and dict(held)["ROAD"] == "new" and len(held) == 4
        assert "ROAD" in held and list(held) == ["ROAD", "LANES", "D", "S"]
        legend.close(discard=True)


def test_a_deletion_during_a_loop_moves_the_later_items(mixed):
    with legendkit.open(mixed, readonly=False, codepage="UTF-8") as legend:
        codes = []
        for i, item in enumerate(legend.items):
            codes.append(item.code)
            if i == 2:
                del legend.items[3]
        assert codes[:4] == [0, 1000, 2000, 4000] and len(codes) == 599
        deleted = legend.items[0]
        attributes = deleted.attributes
        del legend.items[0]
        with pytest.raises(LookupError):
            dict(attributes)
        legend.close(discard=True)


LOCALE_READ = r"""
import locale, sys
import legendkit
locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
assert locale.localeconv()["decimal_point"] == ","
with legendkit.open(sys.argv[1], codepage="UTF-8") as legend:
    print(repr([dict(item.attributes) for item in legend.items] + [dict(legend.items[0].attributes)]))
"""


def test_float_values_do_not_depend_on_the_locale(tmp_path):
    # A host may set a locale whose decimal mark is a comma; the values read
    # are the same as in the C locale.
    source = "/usr/share/i18n/locales/de_DE"
    if not os.path.exists(source) or shutil.which("localedef") is None:
        pytest.skip("no de_DE locale to build")
    locales = tmp_path / "locales"
    locales.mkdir()
    subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", str(locales / "de_DE.UTF-8")],
                   check=False, capture_output=True)
    if not (locales / "de_DE.UTF-8").exists():
        pytest.skip("localedef made no de_DE locale")
    legend = legendkit.new(codepage="UTF-8")
    legend.items.append("point", structure=[("F", "float", 4), ("D", "double", 8)],
                        attributes={"F": 3.14159, "D": 2.5})
    path = tmp_path / "floats.CLN"
    legend.save_as(path)
    legend.close()
    env = dict(os.environ, LOCPATH=str(locales))
    out = subprocess.run([sys.executable, "-c", LOCALE_READ, str(path)], env=env, check=True,
                         capture_output=True, text=True).stdout
    assert out.strip() == repr([{"F": 3.14159, "D": 2.5}] * 2)

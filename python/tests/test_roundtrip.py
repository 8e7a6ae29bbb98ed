"""Saves through the module against files the C++ library and clntool wrote,
and the JSON form against clntool export."""
import json
import os

import pytest

import legendkit
from conftest import run_tool


def export_text(path, *extra):
    return run_tool("export", path, *extra).stdout


def dumped(document):
    """The dict in clntool's layout of the JSON text."""
    return json.dumps(document, indent=2, ensure_ascii=False) + "\n"


@pytest.mark.parametrize("source", ["demo", "gbk_demo", "odd"])
def test_open_and_save_as_is_byte_identical(source, request, tmp_path):
    path = request.getfixturevalue(source)
    codepage = "GBK" if source == "gbk_demo" else "UTF-8"
    out = tmp_path / "copy.CLN"
    with legendkit.open(path, codepage=codepage) as legend:
        legend.save_as(out)
        assert legend.path == str(out)
    assert out.read_bytes() == path.read_bytes()


def test_the_same_file_from_clntool_import_saves_identically(demo, tmp_path):
    exported = tmp_path / "demo.json"
    run_tool("export", demo, "-o", exported, "-q")
    imported = tmp_path / "imported.CLN"
    run_tool("import", exported, "-o", imported, "-q")
    from_module = tmp_path / "module.CLN"
    with legendkit.open(imported) as legend:
        legend.save_as(from_module)
    assert from_module.read_bytes() == imported.read_bytes() == demo.read_bytes()


@pytest.mark.parametrize(
    "source, codepage", [("demo", "UTF-8"), ("gbk_demo", "GBK"), ("odd", "UTF-8"), ("odd", "GBK")]
)
def test_to_dict_is_clntool_export(source, codepage, request):
    path = request.getfixturevalue(source)
    with legendkit.open(path, codepage=codepage) as legend:
        document = legend.to_dict()
    text = export_text(path, "--codepage", codepage)
    assert json.loads(text) == document
    assert dumped(document) == text


@pytest.mark.parametrize("source", ["demo", "gbk_demo", "odd"])
def test_from_dict_builds_the_file_clntool_import_builds(source, request, tmp_path):
    path = request.getfixturevalue(source)
    codepage = "GBK" if source == "gbk_demo" else "UTF-8"
    document = json.loads(export_text(path, "--codepage", codepage))
    out = tmp_path / "built.CLN"
    with legendkit.from_dict(document) as legend:
        assert legend.codepage == codepage
        assert legend.path is None and legend.changed
        legend.save_as(out)
        assert not legend.changed
    assert out.read_bytes() == path.read_bytes()


def test_edits_through_the_module_match_an_edited_export(demo, tmp_path):
    """Changing an item through its properties gives the file that clntool
    import builds from the same change made in the JSON form."""
    document = json.loads(export_text(demo))
    first = document["items"][0]
    first["code"] = 77
    first["primaryText"] = "井"  # shorter than the text it replaces
    first["secondaryText"] = "Deep well"
    first["attributes"]["values"][2] = 9
    document["classes"][1]["name"] = "Public"
    edited_json = tmp_path / "edited.json"
    edited_json.write_text(json.dumps(document, ensure_ascii=False), encoding="utf-8")
    expected = tmp_path / "expected.CLN"
    run_tool("import", edited_json, "-o", expected, "-q")

    out = tmp_path / "edited.CLN"
    with legendkit.open(demo) as legend:
        item = legend.items[0]
        item.code = 77
        item.primary_text = "井"
        item.secondary_text = "Deep well"
        item.attributes["COUNT"] = 9
        cls = legend.classes[2]
        cls.name = "Public"
        legend.classes[2] = cls
        legend.save_as(out)
    assert out.read_bytes() == expected.read_bytes()


def test_copying_items_and_classes_carries_every_byte(odd, tmp_path):
    """Items of any type, with tails behind their texts, reserved bytes and
    blocks that no structure rebuilds, are copied byte for byte. Classes
    are copied as values: number, name text, extra bytes and attribute
    block (the first of two with the same number is the one a lookup
    finds)."""
    out = tmp_path / "copy.CLN"
    with legendkit.open(odd) as source, legendkit.new() as target:
        for item in source.items.live():
            target.items.append(item)
        for number in source.classes:
            target.classes[number] = source.classes[number]
        expected = source.to_dict()
        assert target.to_dict()["items"] == expected["items"]
        assert [target.classes[n] for n in target.classes] == [source.classes[n] for n in (7, 3, 4)]
        assert target.classes[3].raw_block == source.classes[3].raw_block is not None
        expected = target.to_dict()
        with pytest.raises(legendkit.DamagedLegendError):
            target.items[3].graphic  # a record shorter than its graphic block
        target.save_as(out)
    with legendkit.open(out) as copy:
        assert copy.to_dict() == expected


def test_readonly_open_leaves_the_file_alone(demo, tmp_path):
    before = demo.read_bytes()
    stat = os.stat(demo)
    with legendkit.open(demo) as legend:
        assert legend.readonly
        legend.items[0].code = 5
        legend.close(discard=True)
    assert demo.read_bytes() == before
    assert os.stat(demo).st_mtime_ns == stat.st_mtime_ns
    assert sorted(os.listdir(tmp_path)) == ["demo.CLN"]


def test_readwrite_open_keeps_a_backup_and_saves_in_place(demo, tmp_path):
    before = demo.read_bytes()
    with legendkit.open(demo, readonly=False) as legend:
        assert not legend.readonly
        legend.items[2].code = -12
        legend.save()
        assert legend.outcome == legendkit.Outcome.OK
    assert (tmp_path / "demo.CLN~").read_bytes() == before
    with legendkit.open(demo) as again:
        assert again.items[2].code == -12

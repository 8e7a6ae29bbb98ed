"""What a script writer expects of Python's data libraries: list.sort with
a key, items from dicts, len() and iteration over a legend, flat records,
an attribute mapping of str that type-checks, and items of every type."""
import json
import warnings
import os
import re
import subprocess
import sys

import pytest

import legendkit
from conftest import SOURCE_DIR, run_tool


def legend_of(items):
    legend = legendkit.new(codepage="UTF-8")
    for parts in items:
        legend.items.append("point", **parts)
    return legend


def test_items_sort_with_a_key_as_list_sort():
    parts = [{"primary_text": t, "code": c} for t, c in (("c", 3), ("a1", 1), ("b", 2), ("a2", 1), ("d", 0))]
    legend = legend_of(parts)
    held = list(legend.items)
    cases = [
        (lambda item: item.code, False),
        (lambda item: item.code, True),
        (lambda item: item.primary_text[-1], False),
    ]
    for key, reverse in cases:
        expected = sorted(legend.items, key=key, reverse=reverse)
        expected_texts = [item.primary_text for item in expected]
        legend.items.sort(key=key, reverse=reverse)
        assert [item.primary_text for item in legend.items] == expected_texts
        # Items follow their item: those held before now stand where the
        # sort put them.
        assert [legend.items.index(item) for item in expected] == list(range(len(held)))
    legend.sort(lambda item: -item.code)
    assert [item.code for item in legend] == [3, 2, 1, 1, 0]
    legend.items.sort(key="code")
    assert [item.code for item in legend.items] == [0, 1, 1, 2, 3]
    with pytest.raises(TypeError):
        legend.items.sort()
    with pytest.raises(ValueError):
        legend.items.sort(key="colour")


def test_items_follow_their_item_through_a_sort():
    legend = legend_of([{"primary_text": t, "code": c} for t, c in (("z", 9), ("y", 8), ("x", 7))])
    first = legend.items[0]
    legend.items.sort(key=lambda item: item.code)
    assert (first.primary_text, first.code, legend.items.index(first)) == ("z", 9, 2)


def test_append_takes_a_mapping_as_keywords():
    a = legendkit.new(codepage="UTF-8")
    b = legendkit.new(codepage="UTF-8")
    parts = {"type": "line", "primary_text": "路", "code": 7, "structure": [("W", "double", 8)],
             "attributes": {"W": 2.5}}
    made = a.items.append(parts)
    b.items.append(**parts)
    assert (made.type, made.primary_text, made.code, dict(made.attributes)) == ("line", "路", 7, {"W": 2.5})
    assert a.to_dict() == b.to_dict()
    with pytest.raises(TypeError):
        a.items.append({"type": "point"}, code=1)
    with pytest.raises(TypeError):
        a.items.append({"primary_text": "no type"})


def test_len_iteration_and_records(demo):
    with legendkit.open(demo, codepage="UTF-8") as legend:
        assert len(legend) == len(legend.items) == 9
        assert list(legend) == list(legend.items)
        records = legend.to_records()
        doc = legend.to_dict()
    assert len(records) == 9
    first = records[0]
    assert {k: first[k] for k in ("position", "type", "primary_text", "secondary_text", "code")} == \
        {"position": 0, "type": "point", "primary_text": "水井", "secondary_text": "Well", "code": 1001}
    fields = doc["items"][0]["attributes"]["fields"]
    assert [first[f["name"]] for f in fields] == doc["items"][0]["attributes"]["values"]
    # Flat: every value is a scalar a data frame takes as a cell.
    assert all(isinstance(v, (str, int, float, bytes)) for r in records for v in r.values())


def test_records_keep_an_attribute_named_as_a_column():
    legend = legend_of([{"code": 4, "structure": [("code", "long", 4)], "attributes": {"code": 99}}])
    assert legend.to_records() == [{"position": 0, "type": "point", "primary_text": "", "secondary_text": "",
                                    "code": 4, "class_code": 0, "attribute:code": 99}]


def test_attribute_names_that_do_not_decode_are_kept_apart(tmp_path):
    doc = {"format": "legendkit-cln", "version": 1, "codePage": "UTF-8", "items": [
        {"type": "point", "attributes": {"fields": [{"name": "OK", "type": "long", "length": 4},
                                                    {"nameHex": "c3ff", "type": "long", "length": 4}],
                                         "values": [1, 2]}}]}
    (tmp_path / "d.json").write_text(json.dumps(doc), encoding="utf-8")
    run_tool("import", tmp_path / "d.json", "-o", tmp_path / "d.CLN", "-q")
    with legendkit.open(tmp_path / "d.CLN", codepage="UTF-8") as legend:
        attributes = legend.items[0].attributes
        row = {}
        row.update(attributes)
        assert row == {"OK": 1}
        assert attributes.undecodable == {b"\xc3\xff": 2}
        assert attributes[b"\xc3\xff"] == 2


def test_items_of_every_type_code_read(tmp_path):
    doc = {"format": "legendkit-cln", "version": 1, "items": [
        {"type": t, "primaryText": str(t), "attributes": {"fields": [{"name": "N", "type": "long", "length": 4}],
                                                          "values": [t]}} for t in (-1, -128, 7, 127)]}
    (tmp_path / "t.json").write_text(json.dumps(doc), encoding="utf-8")
    run_tool("import", tmp_path / "t.json", "-o", tmp_path / "t.CLN", "-q")
    with legendkit.open(tmp_path / "t.CLN") as legend:
        for item, t in zip(legend.items, (-1, -128, 7, 127)):
            assert (item.type, item.graphic, item.structure[0].name, dict(item.attributes)) == \
                (t, b"", "N", {"N": t})
            assert item.primary_text == str(t)


def test_readme_folder_example_runs_as_shown(tmp_path):
    text = open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8").read()
    section = text[text.index("A folder of legends in several code pages"):]
    code, shown = re.search(r"```python\n(.*?)```\n\n```\n(.*?)```", section, re.S).groups()
    run_tool("demo", tmp_path / "demo.CLN", "--codepage", "UTF-8", "-q")
    run_tool("demo", tmp_path / "legacy.CLN", "--codepage", "GBK", "-q")
    result = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert (result.stdout, result.stderr) == (shown, "")
    # Both copies hold the same UTF-8 legend.
    assert (tmp_path / "utf8-demo.CLN").read_bytes() == (tmp_path / "utf8-legacy.CLN").read_bytes()


def test_saving_beyond_the_suite_limit_warns(tmp_path):
    doc = {"format": "legendkit-cln", "version": 1, "items": [{"type": "point", "code": i} for i in range(32768)]}
    legend = legendkit.from_dict(doc)
    with pytest.warns(legendkit.LegendWarning) as caught:
        legend.save_as(tmp_path / "big.CLN")
    texts = [w.message.message.text for w in caught]
    assert texts == [f"{tmp_path / 'big.CLN'}: the desktop suite reads at most 32,767 items and 32,767 classes; "
                     "this legend holds 32768 items"]
    del legend.items[-1]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        legend.save()  # within the limit: no warning
    assert legendkit.open(tmp_path / "big.CLN").items.live_count == 32767


def test_a_deep_file_named_relatively(tmp_path, demo, monkeypatch):
    relative = os.path.join(*["d" * 40] * 6, "deep.CLN")
    (tmp_path / os.path.dirname(relative)).mkdir(parents=True)
    (tmp_path / relative).write_bytes(demo.read_bytes())
    monkeypatch.chdir(tmp_path)
    assert len(os.path.abspath(relative)) > 259
    with legendkit.open(relative, readonly=False) as legend:
        assert len(legend) == 9
        legend.items[0].code = 5
        legend.save()
        os.chdir(demo.parent.parent)
        legend.items[0].code = 6
        with pytest.raises(legendkit.LegendError) as caught:
            legend.save()  # another folder: another file of that name
        assert "the current folder is now" in str(caught.value)
        legend.close(discard=True)
    os.chdir(tmp_path)
    assert legendkit.open(relative).items[0].code == 5
    deeper = os.path.join(tmp_path, *["d" * 40] * 6, "e" * 10, "deep.CLN")
    with pytest.raises(legendkit.LegendError) as caught:
        legendkit.open(deeper)
    assert isinstance(caught.value, ValueError)
    assert "the library takes at most 259" in str(caught.value)

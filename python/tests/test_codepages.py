"""Legends of several code pages: codepage="auto" reads each in its own."""
import json
import warnings

import pytest

import legendkit
from conftest import cln_bytes as cb, run_tool

GBK_FIELDS = [{"name": "名称", "type": "string", "length": 32}]


def imported(tmp_path, name, items, codepage="UTF-8"):
    doc = {"format": "legendkit-cln", "version": 1, "codePage": codepage, "items": items}
    source = tmp_path / (name + ".json")
    source.write_text(json.dumps(doc, ensure_ascii=False), encoding="utf-8")
    path = tmp_path / name
    run_tool("import", source, "-o", path, "-q")
    return path


def test_auto_reads_each_legend_in_its_code_page(tmp_path, demo, gbk_demo):
    stray = imported(tmp_path, "stray.CLN", [{"type": "point", "primaryText": "水井%d" % i} for i in range(19)]
                     + [{"type": "point", "primaryText": {"hex": "626164ff"}}])
    gbk_attributes = imported(
        tmp_path, "att.CLN",
        [{"type": "point", "primaryText": "A%d" % i, "attributes": {"fields": GBK_FIELDS, "values": ["河流"]}}
         for i in range(3)], codepage="GBK")
    # path, code page found, what item 0 reads as, a warning expected
    cases = [
        (demo, "UTF-8", lambda legend: legend.items[0].primary_text == "水井", False),
        (gbk_demo, "GBK", lambda legend: legend.items[0].primary_text == "水井", False),
        (stray, "UTF-8", lambda legend: legend.items[18].primary_text == "水井18", True),
        (gbk_attributes, "GBK", lambda legend: dict(legend.items[2].attributes) == {"名称": "河流"}, False),
    ]
    for path, codepage, reads, warned in cases:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            with legendkit.open(path, codepage="auto") as legend:
                assert legend.codepage == codepage, path
                assert reads(legend), path
        notes = [w.message.message.text for w in caught if issubclass(w.category, legendkit.LegendWarning)]
        if warned:
            assert notes == [f"{path}: read as UTF-8, although 1 of its 20 texts does not decode in it: "
                             "item 19: primary text"], notes
        else:
            assert notes == [], (path, notes)


def test_auto_then_save_as_utf8_brings_a_legacy_legend_over(tmp_path, demo, gbk_demo):
    with legendkit.open(gbk_demo, codepage="Auto") as legend:
        recoded = legendkit.from_dict(legend.to_dict(), codepage="UTF-8")
    recoded.save_as(tmp_path / "new.CLN")
    assert (tmp_path / "new.CLN").read_bytes() == demo.read_bytes()


def test_auto_is_no_name_for_a_code_page_of_the_process():
    with pytest.raises(ValueError):
        legendkit.set_default_codepage("auto")
    assert legendkit.new(codepage="auto").codepage == "UTF-8"

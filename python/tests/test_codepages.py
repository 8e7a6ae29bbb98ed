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


def test_errors_name_the_file_the_item_and_the_reason(tmp_path, gbk_demo):
    with legendkit.open(gbk_demo, codepage="UTF-8") as legend:
        with pytest.raises(UnicodeDecodeError) as caught:
            legend.items[3].primary_text
    text = str(caught.value)
    assert text.startswith(f"{gbk_demo}: item 3: the primary text does not decode in code page UTF-8 "
                           "(the legend's texts look like GBK: open it with codepage='GBK' or codepage='auto'")
    assert caught.value.object == "高速公路".encode("gbk")

    # Not a legend: the scanner's reason, in the words clntool uses.
    cut = tmp_path / "cut.CLN"
    cut.write_bytes(gbk_demo.read_bytes()[:1000])
    with pytest.raises(legendkit.NotALegendError) as caught:
        legendkit.open(cut)
    said = run_tool("info", cut, check=False).stderr.strip()
    reason = said.split(": not a legend file: ", 1)[1]
    assert "needs an item header table" in reason
    assert str(caught.value) == f"{cut}: not a legend file: {reason}"

    # A damaged attribute block: the file and the item.
    bad = tmp_path / "bad.CLN"
    bad.write_bytes(cb.legend([cb.Item(cb.point_record()), cb.Item(cb.point_record(block=cb.att_block(b"\x07" * 40)))]))
    with legendkit.open(bad, allow_damaged=True) as legend:
        with pytest.raises(legendkit.DamagedLegendError) as caught:
            dict(legend.items[1].attributes)
    assert str(caught.value).startswith(f"{bad}: item 1: the item's attribute block does not decode")

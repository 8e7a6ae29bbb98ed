"""clntool, the Python module and the GDAL driver describe the same legend
alike: the same damage, the same reason in the same words, the same type
names read by the same rule.

Run with the build tree's Python module on PYTHONPATH, CLNTOOL naming the
tool and CLN_PLUGIN the driver.
"""
import json
import os
import re
import shutil
import subprocess
import sys

import pytest
from osgeo import gdal, ogr

sys.path.insert(0, os.path.join(os.environ["LEGENDKIT_SOURCE_DIR"], "tests", "tool"))
import cln_bytes as cb  # noqa: E402  (the byte-level file builders)
import legendkit  # noqa: E402

CLNTOOL = os.environ["CLNTOOL"]
gdal.SetConfigOption("GDAL_DRIVER_PATH", os.path.dirname(os.environ["CLN_PLUGIN"]))
gdal.AllRegister()
gdal.UseExceptions()


class GdalErrors:
    """GDAL's error and warning messages while it is active."""

    def __enter__(self):
        self.messages = []
        gdal.PushErrorHandler(lambda cls, no, msg: self.messages.append(msg))
        return self

    def __exit__(self, *exc):
        gdal.PopErrorHandler()

    def text(self):
        return "\n".join(self.messages)


def tool(*args):
    return subprocess.run([CLNTOOL, *map(str, args)], capture_output=True, text=True)


def damaged(path, kind):
    """A legend whose second item's record lies outside the file, or whose
    last class's attribute block runs past its end."""
    if kind == "item record":
        items = [cb.Item(cb.point_record(), primary=b"ok", code=1),
                 cb.Item(cb.point_record(), primary=b"lost", code=2, data_offset=4000)]
        path.write_bytes(cb.legend(items))
    else:
        data = cb.legend([cb.Item(cb.point_record(), primary=b"ok", code=1)],
                         [cb.Class(5, cb.att_block(b"", b"aa")), cb.Class(6, cb.att_block(b"", b"bb"))])
        path.write_bytes(data[:-3])
    return path


@pytest.mark.parametrize("kind, problem", [("item record", "item-record-out-of-bounds"),
                                           ("class block", "class-block-past-end")])
def test_the_same_damage_is_described_alike(kind, problem, tmp_path):
    path = damaged(tmp_path / "damaged.CLN", kind)

    said = tool("info", path).stderr
    found = re.search(r"damaged, not all of it is shown or kept: (.*); see 'clntool check", said)
    assert found, said
    summary = found.group(1)
    assert summary.startswith(problem + " at offset "), summary

    with pytest.raises(legendkit.DamagedLegendError) as caught:
        legendkit.open(path)
    assert str(caught.value) == f"{path}: the legend is damaged: {summary}"

    with GdalErrors() as errors:
        ds = gdal.OpenEx(str(path), gdal.OF_VECTOR)
    assert ds is not None
    assert f"damaged, not all of it is shown: {summary};" in errors.text(), errors.text()
    assert ds.GetMetadataItem("DAMAGED", "CLN") == summary
    ds = None


def test_a_missing_folder_is_worded_alike(tmp_path):
    words = "no such folder"
    demo = tmp_path / "demo.CLN"
    assert tool("demo", demo, "-q").returncode == 0
    document = tmp_path / "demo.json"
    document.write_text(tool("export", demo).stdout, encoding="utf-8")

    result = tool("import", document, "-o", tmp_path / "gone" / "x.CLN")
    assert result.returncode != 0
    assert result.stderr.rstrip().endswith(f"cannot be written: {words}"), result.stderr

    with legendkit.open(demo) as legend:
        with pytest.raises(legendkit.CannotWriteError) as caught:
            legend.save_as(tmp_path / "gone" / "x.CLN")
    assert caught.value.outcome_reason == legendkit.OutcomeReason.NO_SUCH_FOLDER
    assert str(caught.value).endswith(f"the legend could not be written: {words}")
    assert legendkit.OutcomeReason.NO_SUCH_FOLDER.text == words

    folder = tmp_path / "vanishing"
    folder.mkdir()
    shutil.copyfile(demo, folder / "demo.CLN")
    ds = gdal.OpenEx(str(folder / "demo.CLN"), gdal.OF_VECTOR | gdal.OF_UPDATE)
    items = ds.GetLayer("items")
    f = items.GetFeature(0)
    f.SetField("code", 5)
    assert items.SetFeature(f) == 0
    shutil.rmtree(folder)
    gdal.DontUseExceptions()
    try:
        with GdalErrors() as errors:
            assert items.SyncToDisk() != 0
            ds = None
    finally:
        gdal.UseExceptions()
    assert f"the changes were not saved: the legend could not be written: {words}" in errors.text()


@pytest.mark.parametrize("given, code", [("point", 1), ("POINT", 1), ("Line", 0),
                                         ("region", 2), ("7", 7), ("-128", -128)])
def test_item_type_names_follow_one_rule(given, code, tmp_path):
    path = tmp_path / "types.CLN"
    assert tool("demo", path, "-q").returncode == 0

    named = {0: "line", 1: "point", 2: "region"}
    legend = legendkit.new()
    try:
        if code in named:
            assert legend.items.append(given).type == named[code]
        else:
            # New items of other types are copies of items, by their number.
            with pytest.raises(ValueError, match="new items are points, lines or regions"):
                legend.items.append(given)
    finally:
        legend.close(discard=True)

    ds = gdal.OpenEx(str(path), gdal.OF_VECTOR | gdal.OF_UPDATE)
    items = ds.GetLayer("items")
    f = ogr.Feature(items.GetLayerDefn())
    f.SetField("type", given)
    if code not in (0, 1, 2):
        f.SetFieldBinaryFromHexString("graphic", "")
    assert items.CreateFeature(f) == 0
    assert items.GetFeature(f.GetFID()).GetField("type_code") == code
    ds = None

    document = {"format": "legendkit-cln", "version": 1, "items": [{"type": given}]}
    source = tmp_path / "types.json"
    source.write_text(json.dumps(document), encoding="utf-8")
    result = tool("import", source, "-o", tmp_path / "imported.CLN", "-q")
    assert result.returncode == 0, result.stderr
    exported = json.loads(tool("export", tmp_path / "imported.CLN").stdout)
    assert exported["items"][0]["type"] == named.get(code, code)


@pytest.mark.parametrize("given", ["pointe", "", "128", "1.0", " point"])
def test_an_item_type_that_names_none_is_refused_alike(given, tmp_path):
    words = f"'{given}' is not point, line, region or a type code from -128 to 127"
    path = tmp_path / "types.CLN"
    assert tool("demo", path, "-q").returncode == 0
    legend = legendkit.new()
    try:
        with pytest.raises(ValueError) as caught:
            legend.items.append(given)
        assert words in str(caught.value)
    finally:
        legend.close(discard=True)

    ds = gdal.OpenEx(str(path), gdal.OF_VECTOR | gdal.OF_UPDATE)
    items = ds.GetLayer("items")
    f = ogr.Feature(items.GetLayerDefn())
    f.SetField("type", given)
    gdal.DontUseExceptions()
    try:
        with GdalErrors() as errors:
            assert items.CreateFeature(f) != 0
    finally:
        gdal.UseExceptions()
    assert words in errors.text(), errors.text()
    ds = None


@pytest.mark.parametrize("given", ["string", "STRING", "Double"])
def test_field_type_names_follow_one_rule(given, tmp_path):
    length = 8
    legend = legendkit.new()
    try:
        item = legend.items.append("point", structure=[("F", given, length)])
        assert item.structure[0].type == given.lower()
    finally:
        legend.close(discard=True)

    document = {"format": "legendkit-cln", "version": 1, "items": [
        {"type": "point", "attributes": {"fields": [{"name": "F", "type": given, "length": length}]}}]}
    source = tmp_path / "fields.json"
    source.write_text(json.dumps(document), encoding="utf-8")
    result = tool("import", source, "-o", tmp_path / "fields.CLN", "-q")
    assert result.returncode == 0, result.stderr
    exported = json.loads(tool("export", tmp_path / "fields.CLN").stdout)
    assert exported["items"][0]["attributes"]["fields"][0]["type"] == given.lower()
    assert legendkit.FIELD_TYPES == ("string", "byte", "short", "long", "float", "double", "binary")

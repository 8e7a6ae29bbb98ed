"""The CLN driver through GDAL's own programs and Python's osgeo.

Legends are written by the library (clntool demo) and by clntool import, in
UTF-8 and in GBK; every result is checked against clntool export of the same
file.
"""
import json
import os
import re
import shutil
import struct
import subprocess
import threading

import pytest
from osgeo import gdal, ogr

CLNTOOL = os.environ["CLNTOOL"]
PLUGIN = os.environ["CLN_PLUGIN"]
gdal.SetConfigOption("GDAL_DRIVER_PATH", os.path.dirname(PLUGIN))
gdal.AllRegister()


def run(*args, ok=True, env=None):
    result = subprocess.run(list(args), capture_output=True, text=True, env=env)
    if ok:
        assert result.returncode == 0, f"{args}: {result.stdout}\n{result.stderr}"
    return result


def export(path, codepage):
    return json.loads(run(CLNTOOL, "export", "--codepage", codepage, str(path)).stdout)


def import_legend(doc, path, codepage):
    source = str(path) + ".json"
    with open(source, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False)
    run(CLNTOOL, "import", "--codepage", codepage, source, "-o", str(path), "-q")
    os.remove(source)


EMPTY = {"format": "legendkit-cln", "version": 1}

# What a legend may hold that a plain text field cannot: bytes that do not
# decode, bytes behind a terminator, a text that reads as an object, an
# item of another type, an attribute block no structure rebuilds, class
# extra bytes.
HARD_ITEMS = [
    {"type": "point", "primaryText": {"hex": "b0ff81"}, "secondaryText": "水井",
     "code": -5, "classCode": 255,
     "attributes": {"fields": [{"name": "名称", "type": "string", "length": 8},
                               {"name": "H", "type": "double", "length": 8},
                               {"name": "B", "type": "binary", "length": 2}],
                    "values": ["井", 1.5, {"hex": "00ff"}]}},
    {"type": "line", "primaryText": {"text": "路", "tail": "01"},
     "secondaryText": '{"a": 1}', "code": 2147483647, "classCode": 1},
    {"type": 7, "primaryText": "other", "code": 7,
     "attributes": {"fields": [{"name": "N", "type": "long", "length": 4}], "values": [9]}},
    {"type": "region", "primaryText": "raw", "attributes": {"hex": "ffffffff"}},
]
HARD_CLASSES = [
    {"number": 3, "name": "类一", "extra": "0102"},
    {"number": 9, "name": {"hex": "c0ff"},
     "attributes": {"fields": [{"name": "D", "type": "string", "length": 4}], "values": ["x"]}},
]


@pytest.fixture(scope="module")
def legends(tmp_path_factory):
    """name -> (path, code page) of legends to read; copies are made for edits."""
    root = tmp_path_factory.mktemp("legends")
    demo = root / "demo.CLN"
    run(CLNTOOL, "demo", "--codepage", "UTF-8", str(demo), "-q")
    doc = export(demo, "UTF-8")
    gbk = root / "gbk.CLN"
    import_legend(doc, gbk, "GBK")
    hard = root / "hard.CLN"
    import_legend(dict(EMPTY, items=HARD_ITEMS, classes=HARD_CLASSES), hard, "GBK")
    hard8 = root / "hard8.CLN"
    import_legend(dict(EMPTY, items=HARD_ITEMS[1:], classes=HARD_CLASSES[:1]), hard8, "UTF-8")
    return {"demo": (demo, "UTF-8"), "gbk": (gbk, "GBK"), "hard": (hard, "GBK"),
            "hard8": (hard8, "UTF-8")}


def copy(legends, name, tmp_path):
    path, codepage = legends[name]
    target = tmp_path / path.name
    shutil.copyfile(path, target)
    return target, codepage


# ---- ogrinfo, field by field against clntool export.

FIELD = re.compile(r"^  (\S+) \((.+?)\) = (.*)$")


def ogrinfo_features(path, *extra):
    """{layer: {fid: {field: text}}} from ogrinfo -ro -al."""
    out = run("ogrinfo", "-ro", "-al", "-q", *extra, str(path), env=gdal_env()).stdout
    layers, current = {}, None
    for line in out.splitlines():
        m = re.match(r"^OGRFeature\((\w+)\):(\d+)$", line)
        if m:
            current = layers.setdefault(m.group(1), {}).setdefault(int(m.group(2)), {})
            continue
        m = FIELD.match(line)
        if m and current is not None:
            current[m.group(1)] = m.group(3)
    return layers


def gdal_env(**extra):
    env = dict(os.environ, GDAL_DRIVER_PATH=os.path.dirname(PLUGIN))
    env.update(extra)
    return env


def text_of(value):
    """What the driver shows for a text of the JSON form."""
    if isinstance(value, str):
        if value.startswith("{"):
            try:
                if isinstance(json.loads(value), dict):
                    return {"text": value}
            except ValueError:
                pass
        return value
    return value


def shown_text(shown):
    if shown.startswith("{"):
        return json.loads(shown)
    return shown


def attributes_of(shown):
    return None if shown == "(null)" else json.loads(shown)


@pytest.mark.parametrize("name", ["demo", "gbk", "hard", "hard8"])
def test_ogrinfo_shows_every_field_as_export_has_it(legends, name):
    path, codepage = legends[name]
    doc = export(path, codepage)
    layers = ogrinfo_features(path)
    items = layers["items"]
    assert sorted(items) == list(range(len(doc["items"])))
    for position, item in enumerate(doc["items"]):
        shown = items[position]
        assert int(shown["position"]) == position
        type_code = {"line": 0, "point": 1, "region": 2}.get(item["type"], item["type"])
        assert shown["type"] == str(item["type"])
        assert int(shown["type_code"]) == type_code
        assert shown_text(shown["primary_text"]) == text_of(item.get("primaryText", ""))
        assert shown_text(shown["secondary_text"]) == text_of(item.get("secondaryText", ""))
        assert int(shown["code"]) == item.get("code", 0)
        assert int(shown["class_code"]) == item.get("classCode", 0)
        graphic = item.get("graphic", {}).get("hex")
        assert shown["graphic"] == (graphic.upper() if graphic else "(null)")
        assert attributes_of(shown["attributes"]) == item.get("attributes")
    classes = layers.get("classes", {})
    assert sorted(classes) == list(range(len(doc["classes"])))
    for index, cls in enumerate(doc["classes"]):
        shown = classes[index]
        assert int(shown["number"]) == cls["number"]
        assert shown_text(shown["name"]) == text_of(cls.get("name", ""))
        assert shown["extra"] == cls.get("extra", "").upper().ljust(64, "0")
        assert attributes_of(shown["attributes"]) == cls.get("attributes")


def test_the_code_page_is_said_in_its_own_metadata_domain(legends):
    for name, expected, source in [("demo", "UTF-8", "detected"), ("gbk", "GBK", "detected")]:
        ds = gdal.OpenEx(str(legends[name][0]), gdal.OF_VECTOR)
        assert ds.GetMetadata("CLN") == {"ENCODING": expected, "ENCODING_SOURCE": source}
        assert ds.GetMetadata() == {}
        ds = None
    # The open option wins over the texts, the configuration option applies
    # when there is none.
    ds = gdal.OpenEx(str(legends["gbk"][0]), gdal.OF_VECTOR, open_options=["ENCODING=GB18030"])
    assert ds.GetMetadataItem("ENCODING", "CLN") == "GB18030"
    assert ds.GetLayer(0).GetFeature(0).GetField("primary_text") == "水井"
    ds = None
    result = run("ogrinfo", "-ro", "-q", "-fid", "0", str(legends["gbk"][0]), "items",
                 env=gdal_env(CLN_ENCODING="UTF-8"))
    assert '"hex"' in result.stdout  # GBK bytes shown as the JSON form shows them
    result = run("ogrinfo", "-ro", "-so", str(legends["demo"][0]), ok=False,
                 env=gdal_env(CLN_ENCODING="NO-SUCH-CODE-PAGE"))
    assert result.returncode != 0 and "unknown encoding 'NO-SUCH-CODE-PAGE'" in result.stderr


def test_the_code_page_is_judged_from_every_text(tmp_path):
    # 99 UTF-8 texts and a stray byte: UTF-8, the stray text in hex, one warning.
    stray = tmp_path / "stray.CLN"
    import_legend(dict(EMPTY, items=[{"type": "point", "primaryText": "水井%d" % i} for i in range(99)]
                       + [{"type": "point", "primaryText": {"hex": "626164ff"}}]), stray, "UTF-8")
    # ASCII item texts, GBK attribute names and values: GBK.
    gbk = tmp_path / "att.CLN"
    import_legend(dict(EMPTY, items=[{"type": "point", "primaryText": "A%d" % i, "attributes": {
        "fields": [{"name": "名称", "type": "string", "length": 8}], "values": ["河流"]}} for i in range(3)]),
        gbk, "GBK")
    cases = [(stray, [], "UTF-8", ["stray.CLN: read as UTF-8, although 1 of its 100 texts does not decode "
                                   "in it: item 99: primary text"]),
             (gbk, [], "GBK", []),
             (gbk, ["ENCODING=auto"], "GBK", [])]
    for path, options, expected, warnings in cases:
        with Errors() as errors:
            ds = gdal.OpenEx(str(path), gdal.OF_VECTOR, open_options=options)
        assert ds.GetMetadata("CLN") == {"ENCODING": expected, "ENCODING_SOURCE": "detected"}
        assert [m.split(os.sep)[-1] for c, m in errors.messages if c == gdal.CE_Warning] == warnings
        layer = ds.GetLayer("items")
        if path == stray:
            assert layer.GetFeature(98).GetField("primary_text") == "水井98"
            assert "626164ff" in layer.GetFeature(99).GetField("primary_text")
        else:
            assert json.loads(layer.GetFeature(2).GetField("attributes"))["values"] == ["河流"]
        ds = None


# ---- ogr2ogr and back.

@pytest.mark.parametrize("name", ["gbk", "hard", "hard8"])
@pytest.mark.parametrize("form", ["CSV", "GPKG"])
def test_ogr2ogr_there_and_back_gives_the_same_legend(legends, tmp_path, name, form):
    path, codepage = legends[name]
    out = tmp_path / ("out.gpkg" if form == "GPKG" else "csv")
    run("ogr2ogr", "-f", form, str(out), str(path), env=gdal_env())
    back = tmp_path / "back.CLN"
    import_legend(EMPTY, back, "UTF-8")
    options = ["-doo", f"ENCODING={codepage}"]
    if form == "CSV":
        options += ["-doo", "BINARY_AS_HEX=YES"]  # CSV holds binary fields as hex
    run("ogr2ogr", "-append", *options, str(back), str(out), env=gdal_env())
    diff = run(CLNTOOL, "diff", "--codepage", codepage, str(path), str(back), ok=False)
    assert diff.returncode == 0, diff.stdout + diff.stderr
    # The hard legend's raw attribute block is short by design: check finds
    # in the copy exactly what it finds in the original.
    assert check_report(back, codepage) == check_report(path, codepage)


def check_report(path, codepage):
    result = run(CLNTOOL, "check", "--codepage", codepage, str(path), ok=False)
    return result.returncode, result.stdout.replace(str(path), "FILE")


# ---- SQL through the SQLite dialect.

def test_sqlite_update_and_delete_reach_the_file(legends, tmp_path):
    path, codepage = copy(legends, "gbk", tmp_path)
    run("ogrinfo", str(path), "-dialect", "SQLite", "-sql",
        "UPDATE items SET code = code + 5000, primary_text = '新' || primary_text "
        "WHERE type = 'line'", env=gdal_env())
    run("ogrinfo", str(path), "-dialect", "SQLite", "-sql",
        "DELETE FROM classes WHERE number > 3", env=gdal_env())
    doc = export(path, codepage)
    lines = [i for i in doc["items"] if i["type"] == "line"]
    assert [i["code"] for i in lines] == [7001, 7002, 7003]
    assert [i["primaryText"] for i in lines] == ["新高速公路", "新河流", "新铁路"]
    assert [c["number"] for c in doc["classes"]] == [1, 2, 3]
    # Nothing else moved: the points are as they were.
    before = export(legends["gbk"][0], codepage)
    assert [i for i in doc["items"] if i["type"] == "point"] == \
           [i for i in before["items"] if i["type"] == "point"]


# ---- osgeo.ogr: reading and filtering.

def test_reading_filtering_and_random_access(legends):
    ds = gdal.OpenEx(str(legends["gbk"][0]), gdal.OF_VECTOR)
    items = ds.GetLayerByName("items")
    assert items.TestCapability(ogr.OLCStringsAsUTF8)
    assert items.TestCapability(ogr.OLCIgnoreFields)
    assert items.GetFeatureCount() == 9
    assert items.SetAttributeFilter("type = 'region' AND code > 3001") == 0
    assert [f.GetField("primary_text") for f in items] == ["林地", "居民地"]
    assert items.GetFeatureCount() == 2
    items.SetAttributeFilter("primary_text LIKE '%路%'")
    assert [f.GetFID() for f in items] == [3, 5]
    items.SetAttributeFilter(None)
    assert items.GetFeature(4).GetField("secondary_text") == "River"
    assert items.GetFeature(9) is None and items.GetFeature(-1) is None
    classes = ds.GetLayerByName("classes")
    classes.SetAttributeFilter("number = 4")
    assert [f.GetField("name") for f in classes] == ["水系"]
    ds = None


def test_ignored_fields_are_neither_set_nor_read(legends, tmp_path):
    path, _ = copy(legends, "demo", tmp_path)
    ds = gdal.OpenEx(str(path), gdal.OF_VECTOR)
    items = ds.GetLayer(0)
    # The data records stay in the file until a feature asks for them:
    # spoil them on disk, under the open dataset.
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.seek(16 + 333 * 9)
        f.write(b"\xee" * (size - 16 - 333 * 9 - 41 - 200))
    assert items.SetIgnoredFields(["graphic", "attributes"]) == 0
    features = list(items)
    assert [f.GetField("code") for f in features][:3] == [1001, 1002, 1003]
    assert not any(f.IsFieldSet("attributes") or f.IsFieldSet("graphic") for f in features)
    items.SetIgnoredFields([])
    spoiled = items.GetFeature(0)
    assert "hex" in json.loads(spoiled.GetField("attributes"))
    ds = None


# ---- osgeo.ogr: edits and refusals.

class Errors:
    """GDAL's error messages while it is active."""

    def __init__(self):
        self.messages = []

    def __enter__(self):
        gdal.PushErrorHandler(lambda cls, no, msg: self.messages.append((cls, msg)))
        return self

    def __exit__(self, *exc):
        gdal.PopErrorHandler()

    def text(self):
        return "\n".join(m for _, m in self.messages)


def open_update(path, *options):
    ds = gdal.OpenEx(str(path), gdal.OF_VECTOR | gdal.OF_UPDATE, open_options=list(options))
    assert ds is not None, gdal.GetLastErrorMsg()
    return ds


def test_each_item_edit_reaches_the_file(legends, tmp_path):
    path, codepage = copy(legends, "gbk", tmp_path)
    before = export(path, codepage)
    ds = open_update(path)
    items = ds.GetLayer("items")
    f = items.GetFeature(1)
    f.SetField("primary_text", "三角点甲")
    f.SetField("secondary_text", '{"hex": "c4e3"}')  # the JSON form: the bytes of 你
    f.SetField("code", -42)
    f.SetField("class_code", 200)
    attributes = json.loads(f.GetField("attributes"))
    attributes["values"][1] = 99.5
    f.SetField("attributes", json.dumps(attributes, ensure_ascii=False))
    assert items.SetFeature(f) == 0
    g = items.GetFeature(4)
    graphic = bytearray(g.GetFieldAsBinary("graphic"))
    graphic[0] = 9
    g.SetFieldBinaryFromHexString("graphic", graphic.hex())
    g.SetFieldNull("attributes")
    assert items.SetFeature(g) == 0
    new = ogr.Feature(items.GetLayerDefn())
    new.SetField("type", "region")
    new.SetField("primary_text", "新区")
    new.SetField("code", 3100)
    assert items.CreateFeature(new) == 0 and new.GetFID() == 9
    given = ogr.Feature(items.GetLayerDefn())
    given.SetField("type_code", 1)
    given.SetFieldBinaryFromHexString("graphic", "07" * 94)
    given.SetField("attributes", json.dumps(
        {"fields": [{"name": "K", "type": "short", "length": 2}], "values": [-3]}))
    assert items.CreateFeature(given) == 0 and given.GetFID() == 10
    assert items.DeleteFeature(0) == 0
    assert items.DeleteFeature(0) == ogr.OGRERR_NON_EXISTING_FEATURE
    # Within the open dataset the others keep their FIDs.
    assert [x.GetFID() for x in items] == list(range(1, 11))
    assert items.SyncToDisk() == 0
    assert [x.GetFID() for x in items] == list(range(1, 11))
    ds = None

    doc = export(path, codepage)
    assert len(doc["items"]) == 10
    one = doc["items"][0]
    assert one["primaryText"] == "三角点甲" and one["secondaryText"] == "你"
    assert one["code"] == -42 and one["classCode"] == 200
    assert one["attributes"]["values"][1] == 99.5
    assert one["graphic"] == before["items"][1]["graphic"]
    river = doc["items"][3]
    assert river["graphic"]["hex"] == "09" + before["items"][4]["graphic"]["hex"][2:]
    assert "attributes" not in river or river["attributes"] is None
    region = doc["items"][8]
    assert region["type"] == "region" and region["primaryText"] == "新区"
    assert region["graphic"]["hex"] == library_default_graphic(tmp_path, "region")
    assert doc["items"][9]["graphic"]["hex"] == "07" * 94
    assert doc["items"][9]["attributes"]["values"] == [-3]
    # A new open numbers the items 0 to n - 1 again.
    ds = gdal.OpenEx(str(path), gdal.OF_VECTOR)
    assert [x.GetFID() for x in ds.GetLayer(0)] == list(range(10))
    ds = None


def library_default_graphic(tmp_path, type_name):
    doc = dict(EMPTY, items=[{"type": type_name}])
    path = tmp_path / "defaults.CLN"
    import_legend(doc, path, "UTF-8")
    return export(path, "UTF-8")["items"][0]["graphic"]["hex"]


def test_each_class_edit_reaches_the_file(legends, tmp_path):
    path, codepage = copy(legends, "hard", tmp_path)
    ds = open_update(path)
    classes = ds.GetLayer("classes")
    f = classes.GetFeature(0)
    f.SetField("number", 30)
    f.SetField("name", "改名")
    f.SetFieldBinaryFromHexString("extra", "ab" * 32)
    f.SetField("attributes", json.dumps(
        {"fields": [{"name": "说明", "type": "string", "length": 6}], "values": ["是"]},
        ensure_ascii=False))
    assert classes.SetFeature(f) == 0
    new = ogr.Feature(classes.GetLayerDefn())
    new.SetField("number", 31)
    new.SetField("name", "新类")
    assert classes.CreateFeature(new) == 0 and new.GetFID() == 2
    assert classes.DeleteFeature(1) == 0
    ds = None
    doc = export(path, codepage)
    assert doc["classes"] == [
        {"number": 30, "name": "改名", "extra": "ab" * 32,
         "attributes": {"fields": [{"name": "说明", "type": "string", "length": 6}],
                        "values": ["是"]}},
        {"number": 31, "name": "新类", "attributes": None},
    ]


REFUSALS = [
    ("items", 1, {"type": "line"}, "type of an item cannot be changed"),
    ("items", 1, {"type_code": 2}, "type of an item cannot be changed"),
    ("items", 1, {"class_code": 300}, "class_code: 300 is out of range"),
    ("items", 1, {"graphic": "00" * 10}, "the block of a point is exactly 94"),
    ("items", 1, {"attributes": "{not json"}, "not JSON"),
    ("items", 1, {"attributes": "[" * 100000 + "]" * 100000}, "not JSON"),
    ("items", 1, {"attributes": json.dumps({"fields": [{"name": "A", "type": "long",
                                                        "length": 4}], "values": ["x"]})},
     "attributes /values/0: must be an integer"),
    ("items", 1, {"primary_text": "长" * 64}, "at most 127 fit"),
    ("items", 1, {"primary_text": "\U0001F600"}, "cannot be written in code page GBK"),
    ("items", 1, {"position": 5}, "position is the item's FID"),
    ("classes", 0, {"number": 2}, "number 2 belongs to another class"),
    ("classes", 0, {"extra": "01"}, "a class carries exactly 32"),
    ("classes", 0, {"number": 0}, "number: 0 is out of range"),
]


@pytest.mark.parametrize("layer,fid,change,words", REFUSALS)
def test_a_refused_edit_changes_nothing_and_says_why(legends, tmp_path, layer, fid, change,
                                                     words):
    path, codepage = copy(legends, "gbk", tmp_path)
    before = open(path, "rb").read()
    ds = open_update(path)
    lyr = ds.GetLayer(layer)
    f = lyr.GetFeature(fid)
    # A change that would be taken alone goes with the refused one.
    if layer == "items":
        f.SetField("code", 123456)
    else:
        f.SetField("name", "changed")
    for field, value in change.items():
        if field in ("graphic", "extra"):
            f.SetFieldBinaryFromHexString(field, value)
        else:
            f.SetField(field, value)
    with Errors() as errors:
        assert lyr.SetFeature(f) != 0
    assert words in errors.text()
    assert lyr.GetFeature(fid).GetField("code" if layer == "items" else "name") != \
        (123456 if layer == "items" else "changed")
    ds = None
    assert open(path, "rb").read() == before
    assert sorted(os.listdir(tmp_path)) == [path.name]


def test_new_features_are_refused_whole(legends, tmp_path):
    path, _ = copy(legends, "gbk", tmp_path)
    ds = open_update(path)
    items = ds.GetLayer("items")
    cases = [({}, "its type is needed"),
             ({"type": "circle"}, "not point, line, region"),
             ({"type": "point", "type_code": 0}, "name different types"),
             ({"type": "7", "graphic": "00"}, "has no graphic block")]
    for fields, words in cases:
        f = ogr.Feature(items.GetLayerDefn())
        for k, v in fields.items():
            if k == "graphic":
                f.SetFieldBinaryFromHexString(k, v)
            else:
                f.SetField(k, v)
        with Errors() as errors:
            assert items.CreateFeature(f) != 0
        assert words in errors.text(), (fields, errors.text())
    classes = ds.GetLayer("classes")
    f = ogr.Feature(classes.GetLayerDefn())
    f.SetField("number", 1)
    with Errors() as errors:
        assert classes.CreateFeature(f) != 0
    assert "number 1 belongs to class 0 already" in errors.text()
    assert items.GetFeatureCount() == 9 and classes.GetFeatureCount() == 5
    ds = None
    assert sorted(os.listdir(tmp_path)) == [path.name]


def test_a_read_only_dataset_refuses_every_edit(legends):
    path, _ = legends["demo"]
    ds = gdal.OpenEx(str(path), gdal.OF_VECTOR)
    items = ds.GetLayer(0)
    assert not items.TestCapability(ogr.OLCRandomWrite)
    f = items.GetFeature(0)
    with Errors() as errors:
        assert items.SetFeature(f) != 0
        assert items.DeleteFeature(0) != 0
        assert items.CreateFeature(f) != 0
    assert errors.text().count("opened read-only") == 3
    ds = None


def test_a_failed_save_is_said_and_the_library_message_too(legends, tmp_path):
    folder = tmp_path / "gone"
    folder.mkdir()
    path = folder / "demo.CLN"
    shutil.copyfile(legends["demo"][0], path)
    ds = open_update(path)
    items = ds.GetLayer(0)
    f = items.GetFeature(0)
    f.SetField("code", 5)
    assert items.SetFeature(f) == 0
    shutil.rmtree(folder)
    with Errors() as errors:
        assert items.SyncToDisk() != 0
    assert "the legend file cannot be written (library message 3" in errors.text()
    assert "the changes were not saved: cannot be written: no such folder" in errors.text()
    with Errors():
        ds = None


# ---- Code pages side by side.

def test_two_threads_read_two_code_pages(legends):
    expected = {}
    for name in ("demo", "gbk"):
        doc = export(*legends[name])
        expected[name] = [(i["primaryText"], i["attributes"]["values"][0]) for i in doc["items"]]
    assert expected["demo"] == expected["gbk"]
    wrong = []

    def read(name):
        ds = gdal.OpenEx(str(legends[name][0]), gdal.OF_VECTOR)
        layer = ds.GetLayer(0)
        for _ in range(40):
            layer.ResetReading()
            got = [(f.GetField("primary_text"), json.loads(f.GetField("attributes"))["values"][0])
                   for f in layer]
            if got != expected[name]:
                wrong.append((name, got))

    threads = [threading.Thread(target=read, args=(n,)) for n in ("demo", "gbk") * 2]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert wrong == []


# ---- Damage and litter.

def test_a_damaged_legend_opens_read_only_with_a_warning(legends, tmp_path):
    path = tmp_path / "cut.CLN"
    data = open(legends["demo"][0], "rb").read()
    count = struct.unpack_from("<i", data, 12)[0]
    records = sum(struct.unpack_from("<i", data, 16 + 333 * i + 261)[0] for i in range(count))
    class_head = 16 + 333 * count + records
    path.write_bytes(data[:class_head + 41 + 100])  # the class records are cut short
    result = run("ogrinfo", "-ro", "-al", "-q", str(path), env=gdal_env())
    assert "damaged, not all of it is shown" in result.stderr
    assert "see 'clntool check" in result.stderr
    assert result.stdout.count("OGRFeature(items)") == 9
    assert "OGRFeature(classes)" not in result.stdout
    with Errors() as errors:
        ds = gdal.OpenEx(str(path), gdal.OF_VECTOR | gdal.OF_UPDATE)
    assert ds is None
    assert f"clntool repair {path} -o {tmp_path / 'cut-repaired.CLN'}" in errors.text()
    assert sorted(os.listdir(tmp_path)) == ["cut.CLN"]


def test_opening_and_reading_leave_no_file_behind(legends, tmp_path):
    path, codepage = copy(legends, "demo", tmp_path)
    original = path.read_bytes()
    for flags in (gdal.OF_VECTOR, gdal.OF_VECTOR | gdal.OF_UPDATE):
        ds = gdal.OpenEx(str(path), flags)
        for index in range(ds.GetLayerCount()):
            assert len(list(ds.GetLayer(index))) > 0
        ds.FlushCache()
        ds = None
        assert os.listdir(tmp_path) == [path.name]
    run("ogrinfo", "-al", str(path), env=gdal_env())  # ogrinfo opens for update
    assert os.listdir(tmp_path) == [path.name]
    assert path.read_bytes() == original
    # The first save makes the backup: the file as it was.
    ds = open_update(path)
    f = ds.GetLayer(0).GetFeature(2)
    f.SetField("code", 77)
    assert ds.GetLayer(0).SetFeature(f) == 0
    ds = None
    assert sorted(os.listdir(tmp_path)) == [path.name, path.name + "~"]
    assert (tmp_path / (path.name + "~")).read_bytes() == original
    assert export(path, codepage)["items"][2]["code"] == 77
    # A backup that cannot be made (a directory stands at its path) is said,
    # and the save goes on.
    os.remove(tmp_path / (path.name + "~"))
    (tmp_path / (path.name + "~")).mkdir()
    ds = open_update(path)
    f = ds.GetLayer(0).GetFeature(2)
    f.SetField("code", 78)
    assert ds.GetLayer(0).SetFeature(f) == 0
    with Errors() as errors:
        assert ds.GetLayer(0).SyncToDisk() == 0
    assert "no backup" in errors.text() and "saved without one" in errors.text()
    ds = None
    assert export(path, codepage)["items"][2]["code"] == 78


def test_the_plugin_exports_its_registration_functions_only():
    out = run("nm", "-D", "--defined-only", PLUGIN).stdout
    names = sorted(line.split()[-1] for line in out.splitlines() if line.strip())
    assert names == ["GDALRegisterMe", "RegisterOGRCLN"]
    driver = ogr.GetDriverByName("CLN")
    assert driver.GetMetadataItem("DMD_LONGNAME") == "legendkit legend (.CLN)"
    assert driver.GetMetadataItem("DMD_EXTENSION") == "cln"


def test_identify_goes_by_the_header_not_the_name(legends, tmp_path):
    named = tmp_path / "legend.dat"
    shutil.copyfile(legends["demo"][0], named)
    ds = gdal.OpenEx(str(named), gdal.OF_VECTOR)
    assert ds.GetDriver().ShortName == "CLN"
    ds = None
    fake = tmp_path / "fake.CLN"
    data = bytearray(open(legends["demo"][0], "rb").read())
    data[7] = 0x3F  # another revision code
    fake.write_bytes(bytes(data))
    with Errors():
        assert gdal.OpenEx(str(fake), gdal.OF_VECTOR) is None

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
    # Within the open dataset the others keep their FIDs until it saves;
    # then it numbers them as a new open does.
    assert [x.GetFID() for x in items] == list(range(1, 11))
    assert items.SyncToDisk() == 0
    assert [x.GetFID() for x in items] == list(range(10))
    assert items.GetFeature(0).GetField("primary_text") == "三角点甲"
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
    ("items", 1, {"type": "circle"}, "not point, line, region"),
    ("items", 1, {"type": "line", "type_code": 2}, "name different types"),
    ("items", 1, {"type": "line", "graphic": "00" * 94}, "the block of a line is exactly 67"),
    ("items", 1, {"class_code": 300}, "class_code: 300 is out of range"),
    ("items", 1, {"graphic": "00" * 10}, "the block of a point is exactly 94"),
    ("items", 1, {"attributes": "{not json"}, "not JSON"),
    ("items", 1, {"attributes": "[" * 100000 + "]" * 100000}, "not JSON"),
    ("items", 1, {"attributes": json.dumps({"fields": [{"name": "A", "type": "long",
                                                        "length": 4}], "values": ["x"]})},
     "attributes /values/0: must be an integer"),
    ("items", 1, {"primary_text": "长" * 64}, "at most 127 fit"),
    ("items", 1, {"primary_text": "\U0001F600"}, "cannot be written in code page GBK"),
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
    f.SetField("number", 0)
    with Errors() as errors:
        assert classes.CreateFeature(f) != 0
    assert "number: 0 is out of range" in errors.text()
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
    assert "the changes were not saved: the legend could not be written: no such folder" in errors.text()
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


def plant_journal(path, content):
    """Leaves beside `path` the journal that a save in place of it killed
    part way leaves: complete, holding `content`, the version before."""
    st = os.stat(path)
    name = path.name.encode()
    header = struct.pack("<8sQQqqqIIQ", b"LKJOURN2", st.st_dev, st.st_ino, len(content),
                         st.st_mtime_ns, 0, len(name), 0x454E4F44, 0)
    journal = path.parent / f".legend-{st.st_dev:x}-{st.st_ino:x}.journal"
    fd = os.open(journal, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.write(fd, header + name + content)
    os.close(fd)
    return journal


RESTORED = "an interrupted save had left the file damaged: the version before that save was put back"


def test_an_interrupted_save_undone_first_is_said_once(legends, tmp_path):
    # By the open: the file as a killed save in place left it.
    path, codepage = copy(legends, "demo", tmp_path)
    original = path.read_bytes()
    with open(path, "r+b") as f:
        f.seek(16)
        f.write(bytes(len(original) - 16))
    journal = plant_journal(path, original)
    with Errors() as errors:
        ds = gdal.OpenEx(str(path), gdal.OF_VECTOR)
    assert ds is not None
    assert errors.messages == [(gdal.CE_Warning, f"{path}: {RESTORED}")]
    assert ds.GetLayer(0).GetFeatureCount() == 9
    ds = None
    assert path.read_bytes() == original
    assert not journal.exists()

    # By a save in place (the file has a second name): another program's
    # save in place of it was killed while this dataset had it open.
    os.link(path, tmp_path / "second.CLN")
    ds = open_update(path)
    items = ds.GetLayer(0)
    f = items.GetFeature(0)
    f.SetField("code", 5)
    assert items.SetFeature(f) == 0
    st = os.stat(path)
    with open(path, "r+b") as out:
        out.seek(16)
        out.write(bytes(len(original) - 16))
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
    journal = plant_journal(path, original)
    with Errors() as errors:
        assert items.SyncToDisk() == 0
    assert errors.messages == [(gdal.CE_Warning, f"{path}: {RESTORED}")]
    ds = None
    assert not journal.exists()
    assert export(path, codepage)["items"][0]["code"] == 5
    assert sorted(os.listdir(tmp_path)) == ["demo.CLN", "demo.CLN~", "second.CLN"]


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


# ---- Several datasets on one file: FIDs and saves.

def test_after_a_save_fids_are_those_of_a_fresh_open(legends, tmp_path):
    path, _ = copy(legends, "demo", tmp_path)
    ds = open_update(path)
    items, classes = ds.GetLayer("items"), ds.GetLayer("classes")
    assert items.DeleteFeature(0) == 0 and classes.DeleteFeature(1) == 0
    ds.FlushCache()
    fresh = gdal.OpenEx(str(path), gdal.OF_VECTOR)
    for name in ("items", "classes"):
        mine = [(f.GetFID(), f.items()) for f in ds.GetLayer(name)]
        theirs = [(f.GetFID(), f.items()) for f in fresh.GetLayer(name)]
        assert mine == theirs and [fid for fid, _ in mine] == list(range(len(mine)))
    assert items.GetFeature(2).items() == fresh.GetLayer("items").GetFeature(2).items()
    fresh = None
    # An edit by FID after the save lands on the item a fresh open shows.
    fresh = gdal.OpenEx(str(path), gdal.OF_VECTOR)
    shown = fresh.GetLayer("items").GetFeature(1)
    fresh = None
    f = items.GetFeature(1)
    f.SetField("code", 4444)
    assert items.SetFeature(f) == 0
    ds = None
    doc = export(path, "UTF-8")
    assert doc["items"][1]["code"] == 4444
    assert doc["items"][1]["primaryText"] == shown.GetField("primary_text")
    assert sorted(os.listdir(tmp_path)) == [path.name, path.name + "~"]


def test_a_save_over_a_file_changed_meanwhile_is_refused_and_keeps_the_edits(legends,
                                                                            tmp_path):
    path, _ = copy(legends, "demo", tmp_path)
    first, second = open_update(path), open_update(path)
    for ds, fid, code in [(first, 1, 111), (second, 2, 222)]:
        layer = ds.GetLayer("items")
        f = layer.GetFeature(fid)
        f.SetField("code", code)
        assert layer.SetFeature(f) == 0
    ds = None
    first = None
    layer = second.GetLayer("items")
    with Errors() as errors:
        assert layer.SyncToDisk() != 0
    assert f"{path}: the file changed since it was opened" in errors.text()
    assert layer.GetFeature(2).GetField("code") == 222  # still in the dataset
    with Errors() as errors:
        second = None  # closing tries again, and is refused again
    assert "changed since it was opened" in errors.text()
    codes = [i["code"] for i in export(path, "UTF-8")["items"]]
    assert codes[1] == 111 and codes[2] == 1003
    # Through GDAL's programs: an SQL UPDATE while a dataset is open.
    ds = open_update(path)
    layer = ds.GetLayer("items")
    f = layer.GetFeature(3)
    f.SetField("code", 333)
    assert layer.SetFeature(f) == 0
    run("ogrinfo", str(path), "-dialect", "SQLite", "-sql",
        "UPDATE items SET code = 99 WHERE position = 4", env=gdal_env())
    with Errors():
        ds = None
    codes = [i["code"] for i in export(path, "UTF-8")["items"]]
    assert codes[3] == 2001 and codes[4] == 99


def test_transactions_roll_back_and_commit(legends, tmp_path):
    path, _ = copy(legends, "demo", tmp_path)
    before = open(path, "rb").read()
    ds = open_update(path)
    assert ds.TestCapability(ogr.ODsCTransactions)
    items = ds.GetLayer("items")
    assert ds.StartTransaction() == 0
    assert items.DeleteFeature(0) == 0
    f = items.GetFeature(1)
    f.SetField("code", 7)
    assert items.SetFeature(f) == 0
    ds.FlushCache()  # nothing is written within a transaction
    assert open(path, "rb").read() == before
    assert ds.RollbackTransaction() == 0
    assert items.GetFeatureCount() == 9 and items.GetFeature(1).GetField("code") == 1002
    assert ds.StartTransaction() == 0
    f = items.GetFeature(1)
    f.SetField("code", 8)
    assert items.SetFeature(f) == 0
    assert ds.CommitTransaction() == 0
    assert export(path, "UTF-8")["items"][1]["code"] == 8
    with Errors() as errors:
        assert ds.CommitTransaction() != 0
    assert "no transaction is open" in errors.text()
    ds = None


def test_a_failing_ogr2ogr_append_leaves_the_file_as_it_was(legends, tmp_path):
    path, _ = copy(legends, "demo", tmp_path)
    source = tmp_path / "bad.gpkg"
    run("ogr2ogr", "-f", "GPKG", str(source), str(path), env=gdal_env())
    bad = ogr.Open(str(source), 1)
    layer = bad.GetLayerByName("items")
    f = layer.GetFeature(5)  # GPKG FIDs start at 1: a row in the middle
    f.SetField("class_code", 300)
    assert layer.SetFeature(f) == 0
    bad = None
    before = open(path, "rb").read()
    result = run("ogr2ogr", "-append", str(path), str(source), "items", ok=False,
                 env=gdal_env())
    assert result.returncode != 0 and "class_code: 300 is out of range" in result.stderr
    assert open(path, "rb").read() == before


def test_classes_with_repeated_numbers_come_back(legends, tmp_path):
    path = tmp_path / "repeat.CLN"
    import_legend(dict(EMPTY, classes=[{"number": 4, "name": "a"}, {"number": 4, "name": "b"},
                                       {"number": 2, "name": "c"}]), path, "UTF-8")
    gpkg = tmp_path / "repeat.gpkg"
    run("ogr2ogr", "-f", "GPKG", str(gpkg), str(path), env=gdal_env())
    back = tmp_path / "back.CLN"
    import_legend(EMPTY, back, "UTF-8")
    run("ogr2ogr", "-append", str(back), str(gpkg), env=gdal_env())
    diff = run(CLNTOOL, "diff", str(path), str(back), ok=False)
    assert diff.returncode == 0, diff.stdout + diff.stderr
    # An edit may give a class a number another class has.
    ds = open_update(back)
    classes = ds.GetLayer("classes")
    f = classes.GetFeature(2)
    f.SetField("number", 4)
    assert classes.SetFeature(f) == 0
    ds = None
    assert [c["number"] for c in export(back, "UTF-8")["classes"]] == [4, 4, 4]


def swap(layer, first, second):
    """What a conformance program's random-write check does: two features
    written back with their FIDs exchanged, every field kept."""
    a, b = layer.GetFeature(first), layer.GetFeature(second)
    a.SetFID(second)
    b.SetFID(first)
    assert layer.SetFeature(a) == 0 and layer.SetFeature(b) == 0
    return a, b


def test_set_feature_swaps_items_of_different_types_and_classes(legends, tmp_path):
    path, codepage = copy(legends, "gbk", tmp_path)
    before = export(path, codepage)
    ds = open_update(path)
    items, classes = ds.GetLayer("items"), ds.GetLayer("classes")
    with Errors() as errors:
        swap(items, 1, 4)  # a point and a line
        swap(classes, 0, 1)
    assert errors.messages == []
    assert items.GetFeatureCount() == 9
    ds = None
    doc = export(path, codepage)
    expected = list(before["items"])
    expected[1], expected[4] = expected[4], expected[1]
    assert doc["items"] == expected
    expected = list(before["classes"])
    expected[0], expected[1] = expected[1], expected[0]
    assert doc["classes"] == expected
    assert check_report(path, codepage)[0] == 0
    # A new type without a graphic block: the type's default, said.
    ds = open_update(path)
    items = ds.GetLayer("items")
    f = items.GetFeature(0)
    f.SetField("type", "region")
    f.SetFieldNull("graphic")
    with Errors() as errors:
        assert items.SetFeature(f) == 0
    assert "item 0: now a region, given the default graphic block" in errors.text()
    ds = None
    item = export(path, codepage)["items"][0]
    assert item["type"] == "region"
    assert item["graphic"]["hex"] == library_default_graphic(tmp_path, "region")
    assert item["attributes"] == before["items"][0]["attributes"]


def test_fields_are_declared_for_sql_and_other_programs(legends, tmp_path):
    path, _ = legends["demo"]
    ds = gdal.OpenEx(str(path), gdal.OF_VECTOR)
    for layer, widths in [("items", {"primary_text": 127, "secondary_text": 127}),
                          ("classes", {"name": 32})]:
        defn = ds.GetLayer(layer).GetLayerDefn()
        fields = {defn.GetFieldDefn(i).GetName(): defn.GetFieldDefn(i)
                  for i in range(defn.GetFieldCount())}
        assert "position" in fields and "index" not in fields
        for name, width in widths.items():
            assert fields[name].GetWidth() == width
        assert fields["attributes"].GetSubType() == ogr.OFSTNone
    assert not ds.GetLayer("classes").GetLayerDefn().GetFieldDefn(1).IsNullable()
    assert ds.GetFileList() == [str(path)]
    ds = None
    out = run("ogrinfo", "-ro", "-q", str(path), "-dialect", "SQLite", "-sql",
              "SELECT position, number FROM classes WHERE number = 4", env=gdal_env()).stdout
    assert "position (Integer) = 3" in out and "number (Integer) = 4" in out
    driver = gdal.GetDriverByName("CLN")
    for item, value in [(gdal.DCAP_NONSPATIAL, "YES"), (gdal.DCAP_MULTIPLE_VECTOR_LAYERS, "YES"),
                        (gdal.DCAP_CREATE, "YES"),
                        (gdal.DMD_SUPPORTED_SQL_DIALECTS, "OGRSQL SQLITE")]:
        assert driver.GetMetadataItem(item) == value, item
    assert driver.GetMetadataItem(gdal.DMD_HELPTOPIC)


def test_a_csv_append_without_hex_says_how_many_items_got_the_default_block(legends,
                                                                          tmp_path):
    path, _ = legends["demo"]
    csv = tmp_path / "csv"
    run("ogr2ogr", "-f", "CSV", str(csv), str(path), env=gdal_env())
    back = tmp_path / "back.CLN"
    import_legend(EMPTY, back, "UTF-8")
    result = run("ogr2ogr", "-append", str(back), str(csv / "items.csv"), env=gdal_env())
    warnings = [line for line in result.stderr.splitlines() if "default graphic block" in line]
    assert len(warnings) == 1 and "9 new item(s)" in warnings[0], result.stderr
    with_hex = tmp_path / "hex.CLN"
    import_legend(EMPTY, with_hex, "UTF-8")
    result = run("ogr2ogr", "-append", "-doo", "BINARY_AS_HEX=YES", str(with_hex),
                 str(csv / "items.csv"), env=gdal_env())
    assert "default graphic block" not in result.stderr


@pytest.mark.parametrize("name", ["demo", "gbk", "hard8"])
def test_ogr2ogr_creates_a_legend_from_a_geopackage(legends, tmp_path, name):
    path, codepage = legends[name]
    gpkg = tmp_path / "src.gpkg"
    run("ogr2ogr", "-f", "GPKG", str(gpkg), str(path), env=gdal_env())
    back = tmp_path / "new.CLN"
    run("ogr2ogr", "-f", "CLN", "-dsco", f"ENCODING={codepage}", str(back), str(gpkg),
        env=gdal_env())
    diff = run(CLNTOOL, "diff", "--codepage", codepage, str(path), str(back), ok=False)
    assert diff.returncode == 0, diff.stdout + diff.stderr
    assert sorted(os.listdir(tmp_path)) == ["new.CLN", "src.gpkg"]
    # From CSV, whose binary fields are hex.
    csv = tmp_path / "csv"
    run("ogr2ogr", "-f", "CSV", str(csv), str(path), env=gdal_env())
    from_csv = tmp_path / "csv.CLN"
    run("ogr2ogr", "-f", "CLN", "-dsco", f"ENCODING={codepage}", "-dsco", "BINARY_AS_HEX=YES",
        str(from_csv), str(csv), env=gdal_env())
    diff = run(CLNTOOL, "diff", "--codepage", codepage, str(path), str(from_csv), ok=False)
    assert diff.returncode == 0, diff.stdout + diff.stderr
    shutil.rmtree(csv)
    from_csv.unlink()
    # A file that is not a legend is not written over.
    other = tmp_path / "notes.CLN"
    other.write_bytes(b"not a legend")
    with Errors() as errors:
        assert gdal.GetDriverByName("CLN").Create(str(other), 0, 0, 0, gdal.GDT_Unknown) is None
    assert "exists already" in errors.text()
    assert other.read_bytes() == b"not a legend"
    other.unlink()
    with Errors() as errors:
        assert gdal.GetDriverByName("CLN").Create(str(tmp_path / "x.CLN"), 0, 0, 0,
                                                  gdal.GDT_Unknown,
                                                  ["ENCODING=NO-SUCH"]) is None
    assert "unknown encoding 'NO-SUCH'" in errors.text()
    assert not (tmp_path / "x.CLN").exists()


def damaged(source, target, how):
    data = bytearray(open(source, "rb").read())
    if how == "offset":  # item 2's data record far outside the file
        struct.pack_into("<i", data, 16 + 333 * 2 + 257, 10 ** 8)
    else:  # the file cut to two thirds
        data = data[:len(data) * 2 // 3]
    target.write_bytes(bytes(data))


@pytest.mark.parametrize("how,left_out", [("offset", [2]), ("cut", [3, 4, 5, 6, 7, 8])])
def test_unreadable_items_are_left_out_and_listed(legends, tmp_path, how, left_out):
    path = tmp_path / "damaged.CLN"
    damaged(legends["demo"][0], path, how)
    doc = export(legends["demo"][0], "UTF-8")
    with Errors() as errors:
        ds = gdal.OpenEx(str(path), gdal.OF_VECTOR)
    assert f"{len(left_out)} item(s) whose data cannot be read are left out" in errors.text()
    assert ds.GetMetadataItem("UNREADABLE_ITEMS", "CLN") == ",".join(map(str, left_out))
    items = ds.GetLayer("items")
    shown = [(f.GetFID(), f.GetField("primary_text"), f.GetField("attributes")) for f in items]
    kept = [p for p in range(len(doc["items"])) if p not in left_out]
    assert [fid for fid, _, _ in shown] == kept
    assert all(attributes is not None for _, _, attributes in shown)
    assert [text for _, text, _ in shown] == [doc["items"][p]["primaryText"] for p in kept]
    assert items.GetFeatureCount() == len(kept)
    assert all(items.GetFeature(p) is None for p in left_out)
    ds = None


# ---- GDAL's virtual file systems.

def read_vsi(path):
    f = gdal.VSIFOpenL(path, "rb")
    assert f is not None, path
    gdal.VSIFSeekL(f, 0, 2)
    size = gdal.VSIFTellL(f)
    gdal.VSIFSeekL(f, 0, 0)
    data = gdal.VSIFReadL(1, size, f)
    gdal.VSIFCloseL(f)
    return data


def test_virtual_files_are_read_updated_and_created(legends, tmp_path):
    import gzip
    import zipfile
    path, codepage = legends["gbk"]
    expected = ogrinfo_features(path)
    with zipfile.ZipFile(tmp_path / "legends.zip", "w") as z:
        z.write(path, "a.CLN")
    (tmp_path / "a.CLN.gz").write_bytes(gzip.compress(path.read_bytes()))
    for name in [f"/vsizip/{tmp_path}/legends.zip/a.CLN", f"/vsigzip/{tmp_path}/a.CLN.gz"]:
        assert ogrinfo_features(name) == expected, name
    # /vsimem/: an edit saves there, with its backup, and nothing on disk.
    gdal.FileFromMemBuffer("/vsimem/cln/m.CLN", path.read_bytes())
    try:
        ds = open_update("/vsimem/cln/m.CLN")
        items = ds.GetLayer("items")
        f = items.GetFeature(1)
        f.SetField("code", 77)
        assert items.SetFeature(f) == 0 and items.DeleteFeature(0) == 0
        ds = None
        assert sorted(gdal.ReadDir("/vsimem/cln")) == ["m.CLN", "m.CLN~"]
        assert read_vsi("/vsimem/cln/m.CLN~") == path.read_bytes()
        saved = tmp_path / "saved.CLN"
        saved.write_bytes(read_vsi("/vsimem/cln/m.CLN"))
        doc = export(saved, codepage)
        assert len(doc["items"]) == 8 and doc["items"][0]["code"] == 77
        # Creation there too.
        gdal.VectorTranslate("/vsimem/cln/new.CLN", str(path), format="CLN",
                             datasetCreationOptions=[f"ENCODING={codepage}"])
        made = tmp_path / "made.CLN"
        made.write_bytes(read_vsi("/vsimem/cln/new.CLN"))
        diff = run(CLNTOOL, "diff", "--codepage", codepage, str(path), str(made), ok=False)
        assert diff.returncode == 0, diff.stdout + diff.stderr
    finally:
        for name in gdal.ReadDir("/vsimem/cln") or []:
            gdal.Unlink("/vsimem/cln/" + name)
    # A zip is read-only: an update is refused at the save, and said.
    with Errors() as errors:
        ds = gdal.OpenEx(f"/vsizip/{tmp_path}/legends.zip/a.CLN", gdal.OF_VECTOR | gdal.OF_UPDATE)
        if ds is not None:
            items = ds.GetLayer("items")
            f = items.GetFeature(1)
            f.SetField("code", 5)
            items.SetFeature(f)
            assert items.SyncToDisk() != 0
            ds = None
    assert errors.messages, "the refusal is said"
    with zipfile.ZipFile(tmp_path / "legends.zip") as z:
        assert z.read("a.CLN") == path.read_bytes()


# ---- Filters tried on the fields they name; jumps by index.

FILTERS = ["code = 2002", "type = 'region' AND code > 3001",
           "attributes IS NOT NULL AND code < 2000", "attributes LIKE '%LANES%'",
           "FID >= 4 AND class_code = 3", "primary_text LIKE '%路%'",
           "2001 < code AND NOT class_code = 3", "code >= 3002 OR type_code = 1",
           "position <> 0 AND code <= 1003", "code = 1003.0", "code IN (1001, 3003)"]


@pytest.mark.parametrize("where", FILTERS)
def test_a_filter_gives_whole_features_and_their_count(legends, tmp_path, where):
    path, _ = copy(legends, "demo", tmp_path)
    ds = open_update(path)
    items = ds.GetLayer("items")
    assert items.DeleteFeature(1) == 0  # a gap in the FIDs
    everything = {f.GetFID(): f.items() for f in items}
    items.SetAttributeFilter(where)
    got = [(f.GetFID(), f.items()) for f in items]
    # The same features through GDAL's own evaluation of the filter.
    mem = ogr.GetDriverByName("Memory").CreateDataSource("m")
    items.SetAttributeFilter(None)
    mem_layer = mem.CreateLayer("all", geom_type=ogr.wkbNone)
    for i in range(items.GetLayerDefn().GetFieldCount()):
        mem_layer.CreateField(items.GetLayerDefn().GetFieldDefn(i))
    for f in items:
        g = ogr.Feature(mem_layer.GetLayerDefn())
        g.SetFrom(f)
        g.SetFID(f.GetFID())
        mem_layer.CreateFeature(g)
    mem_layer.SetAttributeFilter(where)
    expected = [f.GetFID() for f in mem_layer]
    assert [fid for fid, _ in got] == expected and expected
    assert all(fields == everything[fid] for fid, fields in got)
    items.SetAttributeFilter(where)
    assert items.GetFeatureCount() == len(expected)
    ds = None


def test_set_next_by_index_goes_to_the_nth_feature(legends, tmp_path):
    path, _ = copy(legends, "demo", tmp_path)
    ds = open_update(path)
    items = ds.GetLayer("items")
    assert items.TestCapability(ogr.OLCFastSetNextByIndex)
    for deleted in ([], [0, 4]):
        for fid in deleted:
            assert items.DeleteFeature(fid) == 0
        fids = [f.GetFID() for f in items]
        for index, fid in enumerate(fids):
            assert items.SetNextByIndex(index) == 0
            assert items.GetNextFeature().GetFID() == fid
        assert items.SetNextByIndex(len(fids)) != 0 and items.GetNextFeature() is None
        assert items.SetNextByIndex(-1) != 0
    items.SetAttributeFilter("type = 'line'")
    assert items.SetNextByIndex(1) == 0 and items.GetNextFeature().GetFID() == 5
    ds = None


def test_items_sharing_a_structure_read_as_export_has_them(tmp_path):
    fields = [{"name": "名", "type": "string", "length": 4}, {"name": "F", "type": "float", "length": 4}]
    other = [{"name": "N", "type": "long", "length": 4}]
    blocks = [{"fields": fields, "values": ["ab", 1.5]}, {"fields": fields},
              {"fields": fields, "values": [{"hex": "ff000000"}, -0.25]},
              {"fields": other, "values": [7]}, {"fields": fields, "values": ["井", 3.0]},
              {"hex": "ffffffff"}, {"fields": fields, "values": ["", 0.0]}]
    path = tmp_path / "shared.CLN"
    import_legend(dict(EMPTY, items=[{"type": "point", "primaryText": "p" * 127,
                                      "secondaryText": "{x}", "attributes": b}
                                     for b in blocks]), path, "GBK")
    doc = export(path, "GBK")
    shown = ogrinfo_features(path, "-oo", "ENCODING=GBK")["items"]
    for position, item in enumerate(doc["items"]):
        assert attributes_of(shown[position]["attributes"]) == item.get("attributes"), position
        assert shown[position]["primary_text"] == "p" * 127
        assert shown[position]["secondary_text"] == "{x}"


def test_error_conditions_and_a_feature_deleted_and_created_again(legends, tmp_path):
    path, _ = copy(legends, "demo", tmp_path)
    ds = open_update(path)
    for name in ("items", "classes"):
        layer = ds.GetLayer(name)
        count = layer.GetFeatureCount()
        with Errors():
            assert layer.GetFeature(-10) is None and layer.GetFeature(10 ** 9) is None
            assert layer.DeleteFeature(-10) == ogr.OGRERR_NON_EXISTING_FEATURE
            ghost = ogr.Feature(layer.GetLayerDefn())
            ghost.SetFID(10 ** 9)
            assert layer.SetFeature(ghost) == ogr.OGRERR_NON_EXISTING_FEATURE
            assert layer.SetNextByIndex(-10) != 0
        # The last feature deleted, then created again from what was read.
        assert layer.SetNextByIndex(count - 1) == 0
        last = layer.GetNextFeature()
        fid = last.GetFID()
        assert layer.DeleteFeature(fid) == 0 and layer.GetFeature(fid) is None
        assert layer.CreateFeature(last) == 0
        again = layer.GetFeature(last.GetFID())
        assert again is not None and layer.GetFeatureCount() == count
        for field in range(1, layer.GetLayerDefn().GetFieldCount()):
            assert again.GetField(field) == last.GetField(field), field
    ds = None


def test_a_deep_legend_named_relatively_opens_and_saves(legends, tmp_path, monkeypatch):
    # Short as named, longer than a legend's path may take once absolute.
    relative = os.path.join(*["d" * 40] * 6, "deep.CLN")
    os.makedirs(tmp_path / os.path.dirname(relative))
    shutil.copyfile(legends["demo"][0], tmp_path / relative)
    monkeypatch.chdir(tmp_path)
    assert len(relative) < 260 <= len(os.path.abspath(relative))
    assert ogrinfo_features(relative) == ogrinfo_features(legends["demo"][0])
    ds = open_update(relative)
    f = ds.GetLayer("items").GetFeature(0)
    f.SetField("code", 4321)
    assert ds.GetLayer("items").SetFeature(f) == 0
    ds = None
    saved = ogrinfo_features(relative)
    assert saved["items"][0]["code"] == "4321"
    assert export(relative, "UTF-8")["items"][0]["code"] == 4321  # clntool agrees
    assert sorted(os.listdir(os.path.dirname(relative))) == ["deep.CLN", "deep.CLN~"]
    made = os.path.join(os.path.dirname(relative), "made.CLN")
    run("ogr2ogr", "-f", "CLN", made, relative, env=gdal_env())
    assert ogrinfo_features(made) == saved
    # Too long even as named: refused with the length it may take.
    deeper = os.path.join(tmp_path, *["d" * 40] * 6, "e" * 10, "deep.CLN")
    os.makedirs(os.path.dirname(deeper))
    shutil.copyfile(legends["demo"][0], deeper)
    with Errors() as errors:
        assert gdal.OpenEx(deeper, gdal.OF_VECTOR) is None
    assert "the path is longer than the 259 bytes" in errors.text()


SUITE_LIMIT = ("the desktop suite reads at most 32,767 items and 32,767 classes; "
               "this legend holds 32768 items")


def test_a_save_over_the_suite_limit_warns_once(tmp_path):
    path = tmp_path / "big.CLN"
    import_legend(dict(EMPTY, items=[{"type": "point", "code": i} for i in range(32768)]),
                  path, "UTF-8")
    ds = open_update(path)
    items = ds.GetLayer("items")
    with Errors() as errors:
        for code in (5, 6):  # two saves: said at the first only
            f = items.GetFeature(0)
            f.SetField("code", code)
            assert items.SetFeature(f) == 0
            ds.FlushCache()
    assert errors.messages == [(gdal.CE_Warning, f"{path}: {SUITE_LIMIT}")]
    assert export(path, "UTF-8")["items"][0]["code"] == 6
    ds = None
    # Within the limit: nothing said.
    ds = open_update(path)
    with Errors() as errors:
        assert ds.GetLayer("items").DeleteFeature(1) == 0
        ds.FlushCache()
        ds = None
    assert errors.messages == []
    assert len(export(path, "UTF-8")["items"]) == 32767


# Values whose JSON text takes care: escapes, characters beyond ASCII,
# numbers of every size, bytes that are no number.
WRITTEN_VALUES = [
    ("string", 16, ['q"b\\s', "\t\n\r\x08\x0c", "\x01\x1f\x7f", "中文 é", ""]),
    ("double", 8, [0.1, 2.0, 1e20, -1e-7, 123456789012345.0, 1e15, 5e-324, -0.0,
                   {"hex": "000000000000f87f"}, {"hex": "000000000000f0ff"}]),
    ("float", 4, [1.5, 0.1, -3.4e38, {"hex": "0000c07f"}]),
    ("byte", 1, [0, 255]), ("short", 2, [-32768, 32767]),
    ("long", 4, [-2147483648, 2147483647]), ("binary", 3, [{"hex": "00ff10"}]),
]


def test_attribute_values_read_the_same_from_a_structure_seen_before(tmp_path):
    # Each block twice in a row: the first is decoded whole, the second
    # by the structure the first left; both texts are the same bytes.
    blocks = []
    for n, (kind, length, values) in enumerate(WRITTEN_VALUES):
        for m, value in enumerate(values):
            fields = [{"name": f"V{n}_{m}", "type": kind, "length": length},
                      {"name": "N", "type": "long", "length": 4}]
            blocks += [{"fields": fields, "values": [value, m]}] * 2
    path = tmp_path / "values.CLN"
    import_legend(dict(EMPTY, items=[{"type": "point", "attributes": b} for b in blocks]),
                  path, "UTF-8")
    doc = export(path, "UTF-8")
    ds = gdal.OpenEx(str(path), gdal.OF_VECTOR)
    texts = [f.GetField("attributes") for f in ds.GetLayer("items")]
    assert len(texts) == len(blocks)
    for position in range(0, len(texts), 2):
        assert texts[position + 1] == texts[position], blocks[position]
        assert json.loads(texts[position]) == doc["items"][position]["attributes"]

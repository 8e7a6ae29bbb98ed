"""End-to-end tests of clntool: the built program run as a user runs it.

Environment: CLNTOOL (the program), CLNTOOL_SCHEMA (docs/clntool.schema.json).
Run one group with: clntool_e2e.py RoundTrip
"""
import copy
import json
import os
import resource
import shutil
import struct
import subprocess
import tempfile
import unicodedata
import unittest

import cln_bytes as cb

TOOL = os.environ.get("CLNTOOL", "clntool")
SCHEMA = os.environ.get("CLNTOOL_SCHEMA", "")


class ToolCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="clntool-test-")
        self.env = dict(os.environ, LC_ALL="C.UTF-8")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_tool(self, *args, stdin=None):
        return subprocess.run([TOOL, *args], cwd=self.dir, env=self.env, capture_output=True,
                              text=True, stdin=subprocess.DEVNULL if stdin is None else stdin,
                              timeout=60)

    def run_limited(self, *args, memory=1 << 30):
        """Runs the tool with its address space limited to `memory` bytes
        (not under the address sanitizer, whose shadow memory needs more)."""
        with open(shutil.which(TOOL) or TOOL, "rb") as f:
            sanitized = b"__asan_init" in f.read()
        limit = None if sanitized else (
            lambda: resource.setrlimit(resource.RLIMIT_AS, (memory, memory)))
        return subprocess.run([TOOL, *args], cwd=self.dir, env=self.env, capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, timeout=60, preexec_fn=limit)

    def ok(self, *args):
        r = self.run_tool(*args)
        self.assertEqual(r.returncode, 0, f"{args}: {r.stderr}")
        return r

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def demo(self, name="demo.CLN", *extra):
        self.ok("demo", name, "-q", *extra)
        return self.path(name)

    def info_json(self, name, *extra):
        return json.loads(self.ok("info", name, "--json", *extra).stdout)

    def export_json(self, name, *extra):
        return json.loads(self.ok("export", name, *extra).stdout)

    def assert_one_line_error(self, r, code=1):
        self.assertEqual(r.returncode, code, r.stderr)
        lines = r.stderr.splitlines()
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertTrue(lines[0].startswith("clntool: "), lines[0])
        return lines[0]


def odd_legend():
    """A legend with everything that no public operation sets: text bytes
    behind terminators, an unterminated text, reserved bytes, an item of
    another type, attribute blocks that no structure rebuilds, a record
    shorter than its graphic block, class extra bytes and name tails,
    repeated class numbers, class head bytes. Laid out as the writer does."""
    items = [
        cb.Item(cb.point_record(bytes(range(94))), raw_primary=cb.field(b"A\0XYZ", 128),
                raw_secondary=b"S" * 128, reserved=b"\x01\x02", code=-5, class_code=200),
        cb.Item(cb.att_block(b"abc", b"xy"), type_code=7, primary=b"\xcb\xae\xbe\xae"),
        cb.Item(b"\xaa" * 67 + cb.att_block(b"J" * 40), type_code=0, primary=b"junk structure"),
        cb.Item(b"0123456789", type_code=2, primary=b"short record"),
    ]
    classes = [
        cb.Class(7, raw_name=cb.field(b"water\0T", 33), extra=b"\x10\x20"),
        cb.Class(7, cb.att_block(), name=b"again"),
        cb.Class(3, cb.att_block(b"", b"vv"), name=b"\xcb\xae"),
        cb.Class(4, raw_name=b"U" * 33),
        cb.Class(5, raw_name=cb.field(b"v", 32) + b"\x80"),
    ]
    return cb.legend(items, classes, head=dict(b4=9, b5=8, b6=7, b7=6, b8=5, reserved=b"\xff"))


class RoundTrip(ToolCase):
    def test_demo_export_import_is_byte_identical(self):
        for codepage in ("UTF-8", "GBK"):
            with self.subTest(codepage=codepage):
                demo = self.demo("demo.CLN", "--codepage", codepage, "--overwrite")
                self.ok("export", demo, "-o", "demo.json", "--codepage", codepage, "-q", "--overwrite")
                # The JSON names its code page: import needs no option.
                self.ok("import", "demo.json", "-o", "back.CLN", "-q", "--overwrite")
                self.assertEqual(self.read("back.CLN"), self.read("demo.CLN"))
                self.assertFalse(os.path.exists(self.path("demo.CLN~")),
                                 "export must not leave a backup beside its input")

    def test_bytes_no_operation_sets_survive(self):
        self.write("odd.CLN", odd_legend())
        self.ok("export", "odd.CLN", "-o", "odd.json", "-q")
        self.ok("import", "odd.json", "-o", "back.CLN", "-q")
        self.assertEqual(self.read("back.CLN"), odd_legend())
        doc = json.loads(self.read("odd.json"))
        first, other, junk, short = doc["items"]
        self.assertEqual(first["primaryText"], {"text": "A", "tail": "58595a"})
        self.assertEqual(first["secondaryText"], {"hex": "53" * 128})
        self.assertEqual(first["reserved"], "0102")
        self.assertEqual((first["code"], first["classCode"]), (-5, 200))
        self.assertEqual(other["type"], 7)
        self.assertEqual(other["primaryText"], {"hex": "cbaebeae"})
        self.assertNotIn("graphic", other)
        self.assertEqual(junk["attributes"]["hex"][:8], "28000000")
        self.assertEqual(short["record"], {"hex": b"0123456789".hex()})
        self.assertEqual([c["number"] for c in doc["classes"]], [7, 7, 3, 4, 5])
        self.assertEqual(doc["classes"][0]["name"], {"text": "water", "tail": "54"})
        self.assertEqual(doc["classes"][0]["attributes"], None)
        self.assertEqual(doc["classHead"], {"byte4": 9, "byte5": 8, "byte6": 7, "byte7": 6,
                                            "byte8": 5, "reserved": "ff"})

    def test_edited_values_reach_the_file(self):
        demo = self.demo()
        doc = self.export_json(demo)
        doc["items"][0]["primaryText"] = "泉眼 spring"
        doc["items"][0]["code"] = -2147483648
        doc["items"][0]["graphic"]["fields"]["f32@6"] = 9.25
        doc["items"][0]["attributes"]["values"][1] = 1.5
        self.write("edited.json", json.dumps(doc, ensure_ascii=False).encode())
        self.ok("import", "edited.json", "-o", "edited.CLN", "-q")
        again = self.export_json("edited.CLN")
        item = again["items"][0]
        self.assertEqual(item["primaryText"], "泉眼 spring")
        self.assertEqual(item["code"], -2147483648)
        self.assertEqual(item["graphic"]["fields"]["f32@6"], 9.25)
        self.assertEqual(item["graphic"]["hex"][12:20], struct.pack("<f", 9.25).hex())
        self.assertEqual(item["attributes"]["values"][1], 1.5)
        self.assertEqual(again["items"][1:], doc["items"][1:])


    def test_records_without_an_attribute_block(self):
        # A record that ends with its graphic block, and an empty record of
        # another type: export writes them so that import takes them back.
        for n, item in enumerate([{"type": 9, "record": {"hex": ""}},
                                  {"type": "point", "record": {"hex": "00" * 94}},
                                  {"type": "line", "attributes": {"hex": ""}}]):
            with self.subTest(item=item):
                doc = {"format": "legendkit-cln", "version": 1, "items": [item]}
                self.write("in.json", json.dumps(doc).encode())
                first, second = "first%d.CLN" % n, "second%d.CLN" % n
                self.ok("import", "in.json", "-o", first, "-q")
                self.ok("export", first, "-o", "out%d.json" % n, "-q")
                self.ok("import", "out%d.json" % n, "-o", second, "-q")
                self.assertEqual(self.read(second), self.read(first))

    def test_empty_hex_fields(self):
        # Every member given as hex may be empty: the field is then all
        # zero bytes, and export gives back the document's meaning.
        cases = [
            ("item reserved", {"items": [{"type": "line", "reserved": ""}]}),
            ("text as hex", {"items": [{"type": "point", "secondaryText": {"hex": ""}}]}),
            ("text tail", {"items": [{"type": "point", "primaryText": {"text": "a", "tail": ""}}]}),
            ("text and tail as hex", {"items": [{"type": "region",
                                                 "primaryText": {"hex": "", "tail": ""}}]}),
            ("whole record", {"items": [{"type": 7, "record": {"hex": ""}}]}),
            ("class extra and block", {"classes": [{"number": 3, "extra": "",
                                                    "attributes": {"hex": ""}}]}),
            ("class name as hex", {"classes": [{"number": 4, "name": {"hex": "", "tail": ""}}]}),
            ("class head reserved", {"classHead": {"reserved": ""}}),
        ]
        for n, (name, parts) in enumerate(cases):
            with self.subTest(name):
                doc = {"format": "legendkit-cln", "version": 1, **parts}
                self.write("empty.json", json.dumps(doc).encode())
                out = "empty%d.CLN" % n
                r = self.run_tool("import", "empty.json", "-o", out, "-q")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertNotIn("runtime error", r.stderr)
                back = self.export_json(out)
                for item in back["items"]:
                    self.assertNotIn("reserved", item)
                    self.assertIn(item["secondaryText"], ("", None))
                    if "record" in item:
                        self.assertEqual(item["record"], {"hex": ""})
                for cls in back["classes"]:
                    self.assertNotIn("extra", cls)
                    self.assertEqual(cls["name"], "")
                self.assertEqual(back["classHead"].get("reserved", ""), "")
                self.assertEqual(len(back["items"]), len(doc.get("items", [])))
                self.assertEqual(len(back["classes"]), len(doc.get("classes", [])))


class Schema(ToolCase):
    def validator(self):
        import jsonschema
        with open(SCHEMA, encoding="utf-8") as f:
            schema = json.load(f)
        cls = jsonschema.validators.validator_for(schema)
        cls.check_schema(schema)
        return cls(schema)

    def test_exports_validate(self):
        v = self.validator()
        v.validate(self.export_json(self.demo()))
        self.write("odd.CLN", odd_legend())
        v.validate(self.export_json("odd.CLN"))

    def test_schema_refuses_what_import_refuses(self):
        v = self.validator()
        doc = self.export_json(self.demo())
        for mutate in (lambda d: d["items"][0].__setitem__("code", "12"),
                       lambda d: d["items"][0].__setitem__("classCode", 256),
                       lambda d: d["items"][0].pop("type"),
                       lambda d: d["items"][0]["graphic"].__setitem__("hex", "zz"),
                       lambda d: d["classes"][0].__setitem__("number", 0),
                       lambda d: d.__setitem__("colour", 1)):
            bad = copy.deepcopy(doc)
            mutate(bad)
            self.assertFalse(v.is_valid(bad))


class BadJson(ToolCase):
    CASES = [
        # (description, mutation or raw text, path the message must name)
        ("syntax error", '{"format": "legendkit-cln", "items": [}', "invalid JSON"),
        # A number beyond any double is not JSON the tool can read either.
        ("number overflow", '{"format": "legendkit-cln", "version": 1, "items": '
         '[{"type": "point", "code": 1e309}]}', "invalid JSON"),
        ("negative overflow", '{"format": "legendkit-cln", "version": -1e400}', "invalid JSON"),
        ("not an object", "[1, 2]", "document"),
        ("wrong type", lambda d: d["items"][3].__setitem__("code", "12"), "/items/3/code"),
        ("code out of range", lambda d: d["items"][3].__setitem__("code", 2 ** 31), "/items/3/code"),
        ("class code out of range", lambda d: d["items"][0].__setitem__("classCode", 256),
         "/items/0/classCode"),
        ("bad hex", lambda d: d["items"][0]["graphic"].__setitem__("hex", "0g"),
         "/items/0/graphic/hex"),
        ("hex of the wrong size", lambda d: d["items"][4]["graphic"].__setitem__("hex", "00"),
         "/items/4/graphic/hex"),
        ("missing type", lambda d: d["items"][2].pop("type"), "/items/2/type"),
        ("missing class number", lambda d: d["classes"][1].pop("number"), "/classes/1/number"),
        ("class number 0", lambda d: d["classes"][0].__setitem__("number", 0), "/classes/0/number"),
        ("unknown member", lambda d: d["items"][0].__setitem__("colour", 3), "/items/0/colour"),
        ("text too long", lambda d: d["items"][1].__setitem__("primaryText", "长" * 43),
         "/items/1/primaryText"),
        ("tail does not fit", lambda d: d["items"][1].__setitem__(
            "secondaryText", {"text": "x" * 120, "tail": "01" * 8}), "/items/1/secondaryText/tail"),
        ("value out of range", lambda d: d["items"][3]["attributes"]["values"].__setitem__(1, 40000),
         "/items/3/attributes/values/1"),
        ("values miscounted", lambda d: d["items"][0]["attributes"]["values"].pop(),
         "/items/0/attributes/values"),
        ("unknown graphic field", lambda d: d["items"][0]["graphic"]["fields"].__setitem__("f32@7", 1),
         "/items/0/graphic/fields/f32@7"),
        ("bad field type", lambda d: d["classes"][0]["attributes"]["fields"][0].__setitem__("type", "text"),
         "/classes/0/attributes/fields/0/type"),
        ("wrong format", lambda d: d.__setitem__("format", "geojson"), "/format"),
    ]

    def test_refused_without_writing(self):
        doc = self.export_json(self.demo())
        for name, mutation, path in self.CASES:
            with self.subTest(name):
                if isinstance(mutation, str):
                    text = mutation
                else:
                    bad = copy.deepcopy(doc)
                    mutation(bad)
                    text = json.dumps(bad, ensure_ascii=False)
                self.write("bad.json", text.encode())
                r = self.run_tool("import", "bad.json", "-o", "out.CLN")
                line = self.assert_one_line_error(r)
                self.assertTrue(line.startswith("clntool: error: bad.json: "), line)
                self.assertIn(path + ":" if path.startswith("/") else path, line)
                self.assertNotIn("json.exception", line)
                self.assertEqual(r.stdout, "")
                self.assertEqual(sorted(os.listdir(self.dir)), ["bad.json", "demo.CLN"])

    def test_nesting_is_limited_while_parsing(self):
        # 100,000 nested arrays overflowed the stack of the JSON library.
        deep = '{"a":' + "[" * 100000 + "]" * 100000 + ',"b":1,"c":1}'
        at_limit = '{"format": "legendkit-cln", "version": 1, "items": [], "x": ' + "[" * 31 + "]" * 31 + "}"
        for name, text, code, words in (
                ("100,000 levels", deep, 2, "nested more than 32 levels deep"),
                ("33 levels", "[" * 33 + "]" * 33, 2, "nested more than 32 levels deep"),
                # The text after the too deep part is still read.
                ("33 levels, then bad syntax", "[" * 33 + "]" * 33 + "]", 1, "invalid JSON"),
                ("a number out of range", "[1e309]", 1, "invalid JSON"),
                ("32 levels", at_limit, 1, "/x: unknown member")):
            for source in ("file", "stdin"):
                with self.subTest(name, source=source):
                    self.write("deep.json", text.encode())
                    if source == "file":
                        r = self.run_tool("import", "deep.json", "-o", "out.CLN")
                    else:
                        with open(self.path("deep.json"), "rb") as f:
                            r = self.run_tool("import", "-", "-o", "out.CLN", stdin=f)
                    self.assertIn(words, self.assert_one_line_error(r, code))
                    self.assertFalse(os.path.exists(self.path("out.CLN")))

    def test_declared_sizes_are_refused_before_they_are_allocated(self):
        # Field lengths the document does not bear out: a binary value whose
        # hex is far shorter than its field, and string fields whose empty
        # values would need more than one .CLN file can hold.
        def item(field_type, length, value):
            return {"type": "point", "attributes": {
                "fields": [{"name": "F", "type": field_type, "length": length}],
                "values": [value]}}
        cases = [
            ("short hex", [item("binary", 2000000000, {"hex": "00"})], [],
             "/items/0/attributes/values/0/hex:"),
            ("items beyond one file", [item("string", 1100000000, "")] * 2, [],
             "/items/1/attributes/values:"),
            ("classes beyond one file", [],
             [dict(number=n, attributes=item("string", 1100000000, "")["attributes"])
              for n in (1, 2)], "/classes/1/attributes/values:"),
        ]
        for name, items, classes, path in cases:
            with self.subTest(name):
                doc = {"format": "legendkit-cln", "version": 1, "items": items, "classes": classes}
                self.write("big.json", json.dumps(doc).encode())
                r = self.run_limited("import", "big.json", "-o", "out.CLN", memory=3 << 29)
                line = self.assert_one_line_error(r)
                self.assertIn(path, line)
                self.assertFalse(os.path.exists(self.path("out.CLN")))

    def test_whole_legend_is_counted_before_any_record_is_made(self):
        # Three string fields of 800 MB each are more than one .CLN file
        # holds: the third is refused before the records of the first two
        # are made, in a process that could not hold even one of them.
        field = {"fields": [{"name": "F", "type": "string", "length": 800000000}], "values": [""]}
        doc = {"format": "legendkit-cln", "version": 1,
               "items": [{"type": "point", "attributes": field}] * 2,
               "classes": [{"number": 1, "attributes": field}]}
        self.write("big.json", json.dumps(doc).encode())
        r = self.run_limited("import", "big.json", "-o", "out.CLN", memory=1 << 29)
        line = self.assert_one_line_error(r)
        self.assertIn("/classes/0/attributes/values:", line)
        self.assertIn("would not fit a .CLN file", line)
        self.assertFalse(os.path.exists(self.path("out.CLN")))

    def test_large_record_is_held_once(self):
        # A 200 MB record declared by a document of a few bytes: import
        # makes it once, where the legend keeps it, not once in the
        # document's model, once in the legend and again in each check.
        size = 200 * 1000 * 1000
        doc = {"format": "legendkit-cln", "version": 1, "items": [{"type": "point", "attributes": {
            "fields": [{"name": "F", "type": "string", "length": size}], "values": ["x"]}}]}
        self.write("big.json", json.dumps(doc).encode())
        r = self.run_limited("import", "big.json", "-o", "out.CLN", "-q", memory=(size * 3) // 2)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.path.getsize(self.path("out.CLN")), 57 + 333 + 94 + 8 + 35 + size)
        with open(self.path("out.CLN"), "rb") as f:
            f.seek(57 - 41 + 333 + 94 + 4 + 35 + 4)
            self.assertEqual(f.read(2), b"x\0")

    def test_running_out_of_memory_is_said_in_plain_words(self):
        # A 60 MB text is more than the parser can hold in a process of
        # 150 MB: one line, in the tool's words, and no file.
        with open(shutil.which(TOOL) or TOOL, "rb") as f:
            if b"__asan_init" in f.read():
                self.skipTest("the address space cannot be limited under the address sanitizer")
        with open(self.path("huge.json"), "w") as f:
            f.write('{"format": "legendkit-cln", "version": 1, "items": [{"type": "point", '
                    '"primaryText": "' + "a" * 60000000 + '"}]}')
        r = self.run_limited("import", "huge.json", "-o", "out.CLN", memory=150 << 20)
        line = self.assert_one_line_error(r)
        self.assertEqual(line, "clntool: error: out of memory")
        self.assertFalse(os.path.exists(self.path("out.CLN")))

    def test_unknown_code_page_is_refused(self):
        doc = self.export_json(self.demo())
        doc["codePage"] = "no-such-code-page"
        self.write("bad.json", json.dumps(doc).encode())
        line = self.assert_one_line_error(self.run_tool("import", "bad.json", "-o", "out.CLN"))
        self.assertIn("no-such-code-page", line)
        self.assertFalse(os.path.exists(self.path("out.CLN")))


def one_point(**header):
    return cb.legend([cb.Item(cb.point_record(), **header)])


def patched(data, offset, new):
    return data[:offset] + new + data[offset + len(new):]


class Check(ToolCase):
    # Offsets in the one-point legend: item header 16, data area 349,
    # attribute block 443, class head 451, end 492.
    BASE = one_point()
    CASES = [
        ("clean", BASE, 0, []),
        ("trailing bytes", BASE + b"stale", 0, [(492, "note", "trailing-bytes")]),
        ("bad magic", patched(BASE, 0, b"QELX"), 2, [(0, "error", "header-magic")]),
        ("bad version", patched(BASE, 4, struct.pack("<h", 17505)), 2, [(4, "error", "header-version")]),
        ("bad format code", patched(BASE, 6, b"3"), 2, [(6, "error", "header-format-code")]),
        ("shorter than a header", b"QELT\x60", 2, [(0, "error", "header-short")]),
        ("negative item count", patched(BASE, 12, struct.pack("<i", -1)), 2,
         [(12, "error", "item-count-negative")]),
        ("item table past the end", patched(BASE, 12, struct.pack("<i", 3)), 2,
         [(12, "error", "item-table-past-end")]),
        ("record out of bounds", patched(BASE, 16 + 257, struct.pack("<i", 50)), 1,
         [(273, "error", "item-record-out-of-bounds")]),
        ("records overlap", cb.legend([cb.Item(cb.point_record()), cb.Item(cb.point_record(), data_offset=0)]),
         1, [(16 + 333 + 257, "error", "item-record-overlap")]),
        ("data length short of the type's block",
         cb.legend([cb.Item(cb.point_record()[:50])]), 1, [(16 + 261, "error", "item-length-short")]),
        ("structure size past its holder",
         cb.legend([cb.Item(cb.point_record(block=cb.att_block(structure_size=1000)))]), 1,
         [(443, "error", "attribute-structure-size")]),
        ("structure that does not load",
         cb.legend([cb.Item(cb.point_record(block=cb.att_block(b"\x07" * 40)))]), 1,
         [(447, "error", "attribute-structure-load")]),
        ("unterminated text", one_point(raw_primary=b"x" * 128), 1,
         [(16, "error", "item-text-unterminated")]),
        ("class block past the end",
         patched(cb.legend([], [cb.Class(1, name=b"c")]), 57 + 37, struct.pack("<i", 100)), 1,
         [(57 + 37, "error", "class-block-past-end")]),
        ("empty file", b"", 2, [(0, "error", "header-short")]),
    ]

    def parse(self, stdout, name="f.CLN"):
        """Lines "FILE:OFFSET: error|note: CODE: MESSAGE", as compilers write them."""
        found = []
        for line in stdout.splitlines():
            where, severity, code, _ = line.split(": ", 3)
            file, offset = where.rsplit(":", 1)
            self.assertEqual(file, name, line)
            found.append((int(offset), severity, code))
        return found

    def test_damaged_files(self):
        for name, data, status, expected in self.CASES:
            with self.subTest(name):
                self.write("f.CLN", data)
                r = self.run_tool("check", "f.CLN")
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                found = self.parse(r.stdout)
                for problem in expected:
                    self.assertIn(problem, found)
                if not expected:
                    self.assertEqual(found, [])
                self.assertEqual(self.read("f.CLN"), data, "check must not change the file")
                self.assertFalse(os.path.exists(self.path("f.CLN~")))

    def test_json_output_and_missing_file(self):
        self.write("f.CLN", patched(self.BASE, 16 + 257, struct.pack("<i", 50)))
        r = self.run_tool("check", "f.CLN", "--format", "json", "-q")
        self.assertEqual(r.returncode, 1)
        doc = json.loads(r.stdout)
        self.assertEqual(doc["status"], "problems")
        self.assertIn({"offset": 273, "severity": "error", "code": "item-record-out-of-bounds"},
                      [{k: p[k] for k in ("offset", "severity", "code")} for p in doc["problems"]])
        self.assertEqual(self.run_tool("check", "missing.CLN").returncode, 2)

    def test_read_only_file_is_checked_and_read(self):
        path = self.demo()
        os.chmod(path, 0o444)
        self.assertEqual(self.run_tool("check", "demo.CLN").returncode, 0)
        self.assertEqual(self.info_json("demo.CLN")["itemCount"], 9)


class Sort(ToolCase):
    def codes(self, name):
        return [i["code"] for i in self.info_json(name)["items"]]

    def test_keys_and_directions(self):
        self.demo()
        original = self.read("demo.CLN")
        codes = self.codes("demo.CLN")
        self.ok("sort", "demo.CLN", "--key", "code", "--descending", "-o", "s.CLN", "-q")
        self.assertEqual(self.codes("s.CLN"), sorted(codes, reverse=True))
        self.assertEqual(self.read("demo.CLN"), original, "-o must leave the input alone")
        self.assertFalse(os.path.exists(self.path("demo.CLN~")), "-o must leave no backup beside the input")

        self.ok("sort", "s.CLN", "--key", "type", "-q")  # in place
        types = [i["type"] for i in self.info_json("s.CLN")["items"]]
        self.assertEqual(types, ["point"] * 3 + ["line"] * 3 + ["region"] * 3)

        self.ok("sort", "demo.CLN", "--key", "class", "-o", "c.CLN", "-q")
        classes = [i["classCode"] for i in self.info_json("c.CLN")["items"]]
        self.assertEqual(classes, sorted(classes))

        self.ok("sort", "demo.CLN", "--key", "secondary", "-o", "t.CLN", "-q")
        texts = [i["secondaryText"] for i in self.info_json("t.CLN")["items"]]
        self.assertEqual(texts, sorted(texts, key=str.lower))

    def test_file_named_like_the_unnamed_legend(self):
        # The library does not load a file called NONAME.CLN from its path.
        self.demo()
        for name in ("NONAME.CLN", "noname.cln"):
            with self.subTest(name=name):
                shutil.copy(self.path("demo.CLN"), self.path(name))
                self.ok("sort", name, "--key", "code", "--descending", "-q")
                info = self.info_json(name)
                self.assertEqual([i["code"] for i in info["items"]],
                                 sorted(self.codes("demo.CLN"), reverse=True))
                self.assertEqual(info["classCount"], self.info_json("demo.CLN")["classCount"])

    def test_not_a_legend_is_left_alone(self):
        self.write("x.CLN", b"not a legend at all")
        line = self.assert_one_line_error(self.run_tool("sort", "x.CLN", "--key", "code"))
        self.assertIn("not a legend file", line)
        self.assertEqual(self.read("x.CLN"), b"not a legend at all")


def display_width(text):
    width = 0
    for ch in text:
        if unicodedata.category(ch) in ("Mn", "Me", "Cf"):
            continue
        width += 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1
    return width


class Info(ToolCase):
    TEXTS = ["水井", "Well", "Café", "Cafe\u0301 (combining)", "한국어 지명", "日本語のとても長い名前がここに入ります",
             "A very long Latin name that cannot fit the column", "混合 mixed テキスト 文字"]

    def test_table_stays_aligned_in_any_script(self):
        doc = {"format": "legendkit-cln", "version": 1, "codePage": "UTF-8",
               "items": [{"type": "point", "primaryText": t, "secondaryText": t[::-1], "code": i}
                         for i, t in enumerate(self.TEXTS)]}
        self.write("t.json", json.dumps(doc, ensure_ascii=False).encode())
        self.ok("import", "t.json", "-o", "t.CLN", "-q")
        out = self.ok("info", "t.CLN").stdout.splitlines()
        start = next(i for i, l in enumerate(out) if "Primary text" in l)
        table = out[start:start + 1 + len(self.TEXTS)]
        # The attribute column starts at the same display column on every row.
        columns = {display_width(row[:row.rindex("  ") + 2]) for row in table}
        self.assertEqual(len(columns), 1, "\n".join(table))
        self.assertTrue(any("…" in row for row in table[1:]), "long texts end in an ellipsis")

    def test_wide_numbers_are_not_cut(self):
        # A data record of seven digits and a code of eleven characters.
        blob = {"fields": [{"name": "B", "type": "binary", "length": 1234567}],
                "values": [{"hex": "ab" * 1234567}]}
        doc = {"format": "legendkit-cln", "version": 1, "codePage": "UTF-8",
               "items": [{"type": "point", "primaryText": "big", "code": -2147483648, "attributes": blob},
                         {"type": "line", "primaryText": "small", "code": 7}],
               "classes": [{"number": 2147483647, "name": "c", "attributes": blob}]}
        self.write("w.json", json.dumps(doc).encode())
        self.ok("import", "w.json", "-o", "w.CLN", "-q")
        info = self.info_json("w.CLN")
        out = self.ok("info", "w.CLN").stdout.splitlines()
        start = next(i for i, l in enumerate(out) if "Primary text" in l)
        rows = out[start:start + 3]
        self.assertIn(" %d " % info["items"][0]["dataLength"], rows[1])
        self.assertIn(" -2147483648 ", rows[1])
        self.assertEqual(len({row.index("Attributes") if i == 0 else len(row) - len(row.split("  ")[-1])
                              for i, row in enumerate(rows)}), 1, "\n".join(rows))
        class_rows = out[out.index(next(l for l in out if "Att.len" in l)):][:2]
        self.assertIn(" %d " % info["classes"][0]["attLength"], class_rows[1])
        self.assertEqual(len({class_rows[0].index("Attributes"),
                              len(class_rows[1]) - len(class_rows[1].split("  ")[-1])}), 1,
                         "\n".join(class_rows))

    def test_items_sharing_one_record_are_read_one_at_a_time(self):
        # A damaged file whose 3000 item headers all name the same 400 kB
        # record: a summary needs no more memory than one record. The
        # library uses a record for one item only (the first at its
        # offset); the others overlap it and are unreadable.
        values = 400000 - 94 - 8
        record = bytes(94) + cb.att_block(values_size=values) + bytes(values)
        count = 3000
        data = bytearray(cb.file_header() + struct.pack("<i", count))
        for _ in range(count):
            data += cb.item_header(type_code=1, data_offset=0, data_length=len(record))
        data += record + cb.class_head(0)
        self.write("shared.CLN", bytes(data))
        r = self.run_limited("info", "shared.CLN", "--json", memory=1 << 30)
        self.assertEqual(r.returncode, 0, r.stderr)
        items = json.loads(r.stdout)["items"]
        self.assertEqual(len(items), count)
        self.assertEqual(items[0]["attributes"]["kind"], "raw")
        self.assertEqual(items[0]["attributes"]["length"], len(record) - 94)
        self.assertEqual({i["attributes"]["kind"] for i in items[1:]}, {"unreadable"})

    def test_odd_file_names_are_escaped_in_readable_output(self):
        # A newline would split a line, a byte that is no UTF-8 garbles the
        # terminal: both are escaped; JSON keeps the name itself.
        self.demo()
        # Diagnostics stay one line as ever: a line break there is a space.
        names = [("a\nb.CLN", "a\\nb.CLN", "a b.CLN"), ("caf\udce9\x1b.CLN", "caf\\xe9\\x1b.CLN", "caf\\xe9\\x1b.CLN")]
        for name, shown, said in names:
            with self.subTest(name=name):
                shutil.copy(self.path("demo.CLN"), os.path.join(self.dir.encode(), os.fsencode(name)))
                info = self.ok("info", name)
                self.assertEqual(info.stdout.splitlines()[0], "File: " + shown)
                self.assertEqual(len(info.stdout.splitlines()), len(self.ok("info", "demo.CLN").stdout.splitlines()))
                self.assertIn(f"clntool: {said}: clean", self.ok("check", name).stderr)
                self.assertIn(f"clntool: error: {said}.json: no such file",
                              self.run_tool("import", name + ".json", "-o", "x.CLN").stderr)
        self.assertEqual(self.info_json("a\nb.CLN")["file"], "a\nb.CLN")

    def test_counts_of_one_are_singular(self):
        self.write("two.CLN", cb.legend([cb.Item(cb.point_record()), cb.Item(b"\0" * 67, type_code=0)]))
        self.assertIn("Items: 2 (1 point, 1 line, 0 regions, 0 other)\n", self.ok("info", "two.CLN").stdout)

    def test_json_summary_counts(self):
        info = self.info_json(self.demo())
        self.assertEqual(info["itemCount"], len(info["items"]))
        self.assertEqual(info["itemsByType"], {"point": 3, "line": 3, "region": 3, "other": 0})
        self.assertEqual(info["fileSize"], os.path.getsize(self.path("demo.CLN")))
        self.assertEqual(info["trailingBytes"], 0)
        self.assertEqual(info["dataArea"]["offset"], 16 + 333 * 9)
        self.assertEqual(info["dataArea"]["length"], sum(i["dataLength"] for i in info["items"]))
        self.assertTrue(all(info["header"][k] for k in
                            ("magicOk", "headerVersionOk", "formatCodeOk", "revisionCodeOk")))

    def test_not_a_legend(self):
        self.write("x.CLN", b"QELX" + bytes(60))
        line = self.assert_one_line_error(self.run_tool("info", "x.CLN"))
        self.assertIn("not a legend file", line)
        self.assertEqual(self.run_tool("info", "x.CLN").stdout, "")


class Usage(ToolCase):
    CASES = [
        # Bad usage is 2 for every command; 1 is a command's own failure.
        ([], 2), (["frobnicate"], 2), (["info"], 2), (["info", "a"], 1),
        (["info", "demo.CLN", "--format", "xml"], 2), (["sort", "demo.CLN"], 2),
        (["sort", "demo.CLN", "--key", "colour"], 2), (["import", "x.json"], 2),
        (["info", "demo.CLN", "--codepage", "no-such-code-page"], 2), (["info", "missing.CLN"], 1),
        (["check"], 2), (["check", "a"], 2), (["diff", "demo.CLN"], 2),
        (["check", "--bogus", "demo.CLN"], 2), (["repair", "demo.CLN"], 2),
        (["recode", "demo.CLN", "--to", "no-such-code-page", "-o", "x.CLN"], 2),
    ]

    def test_bad_usage(self):
        self.demo()
        for args, status in self.CASES:
            with self.subTest(args=args):
                r = self.run_tool(*args)
                self.assert_one_line_error(r, status)
                self.assertEqual(r.stdout, "")

    def test_unwritable_standard_output_is_a_failure(self):
        self.write("t.CLN", self.read(os.path.basename(self.demo())) + b"stale")  # a note to print
        for args, status in ((["info", "t.CLN"], 1), (["info", "t.CLN", "--json"], 1),
                             (["export", "t.CLN"], 1), (["check", "t.CLN"], 2),
                             (["check", "t.CLN", "--json"], 2)):
            with self.subTest(args=args), open("/dev/full", "w") as full:
                r = subprocess.run([TOOL, *args], cwd=self.dir, env=self.env, stdout=full,
                                   stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True,
                                   timeout=60)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn("standard output", r.stderr.splitlines()[-1])
                self.assertIn("no space left on device", r.stderr.splitlines()[-1])

    def test_failed_export_removes_only_its_own_file(self):
        self.demo()
        os.symlink("/dev/full", self.path("full.json"))
        r = self.run_tool("export", "demo.CLN", "-o", "full.json")
        self.assert_one_line_error(r)
        self.assertTrue(os.path.islink(self.path("full.json")), "the link must stay")

    def test_help_and_version(self):
        r = self.ok("--version")
        self.assertRegex(r.stdout, r"^clntool \d+\.\d+\.\d+")
        for args in (["--help"], ["info", "--help"], ["sort", "-h"], ["check", "--help"]):
            with self.subTest(args=args):
                r = self.ok(*args)
                self.assertIn("Usage", r.stdout)
                self.assertEqual(r.stderr, "")

    def test_json_alias(self):
        self.demo()
        self.assertEqual(json.loads(self.ok("info", "demo.CLN", "--json").stdout),
                         json.loads(self.ok("info", "demo.CLN", "--format", "json").stdout))


if __name__ == "__main__":
    unittest.main()

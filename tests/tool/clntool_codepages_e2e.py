"""End-to-end tests of clntool on legends of several code pages: the code
page found from the texts (--codepage auto, recode --from auto) and the
refusals that keep recode from encoding texts twice.

Environment as clntool_e2e.py.
Run one group with: clntool_codepages_e2e.py AutoCodePage
"""
import json
import os
import unittest

import cln_bytes as cb
from clntool_e2e import ToolCase

GBK_FIELDS = [{"name": "名称", "type": "string", "length": 32}]


def document(codepage, items, classes=()):
    return {"format": "legendkit-cln", "version": 1, "codePage": codepage, "items": items,
            "classes": list(classes)}


class FolderCase(ToolCase):
    def legend(self, name, doc, codepage=None):
        self.write(name + ".json", json.dumps(doc, ensure_ascii=False).encode())
        self.ok("import", name + ".json", "-o", name, "-q", "--overwrite",
                *(["--codepage", codepage] if codepage else []))
        return name

    def stray_utf8(self, name="stray.CLN"):
        # 99 texts in UTF-8 and one stray byte: a UTF-8 legend all the same.
        items = [{"type": "point", "primaryText": "水井%d" % i} for i in range(99)]
        items.append({"type": "point", "primaryText": {"hex": "626164ff"}})
        return self.legend(name, document("UTF-8", items))

    def gbk_attributes(self, name="gbkatt.CLN"):
        # ASCII item texts; only the attribute names and values are GBK.
        items = [{"type": "point", "primaryText": "A%d" % i,
                  "attributes": {"fields": GBK_FIELDS, "values": ["河流%d" % i]}} for i in range(5)]
        return self.legend(name, document("GBK", items))

    def warnings(self, r):
        return [l for l in r.stderr.splitlines() if ": warning: " in l]


class AutoCodePage(FolderCase):
    def test_every_text_votes(self):
        self.demo("utf8.CLN")
        self.demo("gbk.CLN", "--codepage", "GBK")
        self.stray_utf8()
        self.gbk_attributes()
        # file, code page found, (item, text) read back, warning expected
        cases = [
            ("utf8.CLN", "UTF-8", (0, "水井"), None),
            ("gbk.CLN", "GBK", (0, "水井"), None),
            ("stray.CLN", "UTF-8", (98, "水井98"), "stray.CLN: read as UTF-8, although 1 of its 100 texts "
                                                    "does not decode in it: item 99: primary text"),
            ("gbkatt.CLN", "GBK", (0, "A0"), None),
        ]
        for name, codepage, (index, text), warning in cases:
            with self.subTest(name=name):
                r = self.ok("info", name, "--json", "--codepage", "auto")
                info = json.loads(r.stdout)
                self.assertEqual(info["codePage"], codepage)
                self.assertEqual(info["items"][index]["primaryText"], text)
                if warning is None:
                    self.assertEqual(self.warnings(r), [], r.stderr)
                else:
                    self.assertEqual(self.warnings(r), ["clntool: warning: " + warning], r.stderr)
        doc = self.export_json("gbkatt.CLN", "--codepage", "AUTO")
        self.assertEqual(doc["items"][4]["attributes"]["fields"][0]["name"], "名称")
        self.assertEqual(doc["items"][4]["attributes"]["values"], ["河流4"])

    def test_each_file_of_a_folder_in_its_own_code_page(self):
        self.demo("a.CLN")
        self.demo("b.CLN", "--codepage", "GBK")
        r = self.ok("info", "a.CLN", "b.CLN", "--json", "--codepage", "auto")
        self.assertEqual([i["codePage"] for i in json.loads(r.stdout)], ["UTF-8", "GBK"])
        self.assertNotIn("decode", r.stderr)
        # The commands that take --codepage read each legend in its own.
        os.mkdir(self.path("out"))
        for args in (["info", "b.CLN", "a.CLN"], ["export", "b.CLN"], ["check", "a.CLN", "b.CLN"],
                     ["diff", "a.CLN", "b.CLN"], ["sort", "a.CLN", "b.CLN", "--key", "primary", "-o", "out"],
                     ["repair", "b.CLN", "-o", "out/r.CLN"]):
            with self.subTest(args=args[0]):
                r = self.run_tool(*args, "--codepage", "auto", "-q")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, "")
        self.assertEqual(self.export_json("out/r.CLN", "--codepage", "GBK")["items"][0]["primaryText"], "水井")
        self.assertIn("水井", [i["primaryText"] for i in self.export_json("out/b.CLN", "--codepage", "GBK")["items"]])
        # A new legend's texts with auto are UTF-8, as those of an import
        # whose document names no code page.
        self.ok("demo", "c.CLN", "--codepage", "auto", "-q")
        self.assertEqual(self.read("c.CLN"), self.read("a.CLN"))
        doc = self.export_json("b.CLN", "--codepage", "GBK")
        self.legend("d.CLN", doc, codepage="auto")
        self.assertEqual(self.read("d.CLN"), self.read("b.CLN"))

    def test_check_notes_texts_as_read_in_the_code_page_found(self):
        self.stray_utf8()
        r = self.run_tool("check", "stray.CLN", "--codepage", "auto")
        self.assertEqual(r.returncode, 0, r.stderr)
        notes = [l for l in r.stdout.splitlines() if "text-undecodable" in l]
        self.assertEqual(len(notes), 1, r.stdout)
        self.assertIn("item 99: the primary text does not decode in code page UTF-8", notes[0])


class Hints(FolderCase):
    def test_the_hint_names_its_file_and_a_code_page_only_where_one_fits(self):
        self.demo("utf8.CLN")
        self.demo("gbk.CLN", "--codepage", "GBK")
        self.stray_utf8()
        # command, hints expected (one per file whose texts do not decode)
        cases = [
            (["info", "utf8.CLN", "--codepage", "GBK"], [r"texts in utf8\.CLN do not decode in code page GBK; "
                                                          r"try --codepage UTF-8$"]),
            (["diff", "utf8.CLN", "gbk.CLN", "--codepage", "GBK"],
             [r"in utf8\.CLN do not decode in code page GBK; try --codepage UTF-8$"]),
            (["check", "stray.CLN"], [r"^clntool: warning: 1 text in stray\.CLN does not decode in code page "
                                      r"UTF-8; the 99 other non-ASCII texts do, so these are taken for stray bytes"]),
            (["info", "gbk.CLN", "utf8.CLN", "stray.CLN", "--json"],
             [r"texts in gbk\.CLN do not decode in code page UTF-8; try --codepage GBK$",
              r"1 text in stray\.CLN does not decode .* stray bytes"]),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                r = self.run_tool(*args)
                hints = [l for l in r.stderr.splitlines() if "decode in code page" in l]
                self.assertEqual(len(hints), len(expected), r.stderr)
                for line, pattern in zip(hints, expected):
                    self.assertRegex(line, pattern)


class RecodeSafety(FolderCase):
    def test_a_mixed_folder_into_utf8_in_one_command(self):
        self.demo("utf8.CLN")
        self.demo("gbk.CLN", "--codepage", "GBK")
        self.gbk_attributes()
        os.mkdir(self.path("out"))
        self.ok("recode", "utf8.CLN", "gbk.CLN", "gbkatt.CLN", "--from", "auto", "--to", "UTF-8", "-o", "out")
        self.assertEqual(self.read("out/gbk.CLN"), self.read("utf8.CLN"))
        self.assertEqual(self.read("out/utf8.CLN"), self.read("utf8.CLN"))
        doc = self.export_json("out/gbkatt.CLN", "--codepage", "UTF-8")
        self.assertEqual(doc["items"][2]["attributes"]["values"], ["河流2"])
        # In place too.
        self.ok("recode", "gbkatt.CLN", "--from", "auto", "--to", "UTF-8", "-q")
        self.assertEqual(self.read("gbkatt.CLN"), self.read("out/gbkatt.CLN"))

    def test_utf8_texts_are_not_recoded_from_another_code_page(self):
        self.legend("well.CLN", document("UTF-8", [{"type": "point", "primaryText": "水井"}]))
        before = self.read("well.CLN")
        for source in ("GBK", "gbk", "windows-1252"):
            with self.subTest(source=source):
                r = self.run_tool("recode", "well.CLN", "--from", source, "--to", "UTF-8", "-o", "out.CLN")
                line = self.assert_one_line_error(r, code=2)
                self.assertIn("well.CLN: not recoded: its texts look like UTF-8", line)
                self.assertFalse(os.path.exists(self.path("out.CLN")))
                r = self.run_tool("recode", "well.CLN", "--from", source, "--to", "UTF-8")
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(self.read("well.CLN"), before)
                self.assertFalse(os.path.exists(self.path("well.CLN~")))
        # An ASCII legend has nothing to tell: it is recoded as asked.
        self.legend("ascii.CLN", document("UTF-8", [{"type": "point", "primaryText": "Well"}]))
        self.ok("recode", "ascii.CLN", "--from", "GBK", "--to", "UTF-8", "-o", "ascii2.CLN", "-q")
        # --force recodes all the same: the user said so.
        self.ok("recode", "well.CLN", "--from", "GBK", "--to", "UTF-8", "-o", "forced.CLN", "-q", "--force")
        self.assertEqual(self.export_json("forced.CLN")["items"][0]["primaryText"], "姘翠簳")


    def test_every_text_that_does_not_convert_is_named_or_kept(self):
        items = [{"type": "point", "primaryText": "水井"}, {"type": "point", "primaryText": "Well"},
                 {"type": "line", "primaryText": "Road", "secondaryText": "道路"}]
        self.legend("in.CLN", document("UTF-8", items, [{"number": 1, "name": "植被"}]))
        r = self.run_tool("recode", "in.CLN", "--from", "UTF-8", "--to", "windows-1252", "-o", "out.CLN")
        self.assertEqual(r.returncode, 1, r.stderr)
        for where in ('item 0: primary text: "水井"', 'item 2: secondary text: "道路"', 'class 0 (number 1): name'):
            self.assertIn("in.CLN: " + where, r.stderr)
        self.assertIn("in.CLN: 3 texts do not convert; nothing written (--keep-undecodable", r.stderr)
        self.assertFalse(os.path.exists(self.path("out.CLN")))
        r = self.run_tool("recode", "in.CLN", "--from", "UTF-8", "--to", "windows-1252", "-o", "out.CLN",
                          "--keep-undecodable")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("in.CLN: kept 3 texts that did not convert as they were", r.stderr)
        doc = self.export_json("out.CLN", "--codepage", "UTF-8")
        self.assertEqual([i.get("primaryText") for i in doc["items"]], ["水井", "Well", "Road"])
        self.assertEqual(doc["classes"][0]["name"], "植被")
        # A stray byte among texts that decode is named; kept, its bytes stay.
        self.stray_utf8()
        r = self.run_tool("recode", "stray.CLN", "--from", "UTF-8", "--to", "GBK", "-o", "s.CLN")
        self.assertIn("stray.CLN: item 99: primary text: does not decode in code page UTF-8; nothing written",
                      self.assert_one_line_error(r))
        self.ok("recode", "stray.CLN", "--from", "UTF-8", "--to", "GBK", "-o", "s.CLN", "--keep-undecodable")
        doc = self.export_json("s.CLN", "--codepage", "GBK")
        self.assertEqual((doc["items"][0]["primaryText"], doc["items"][99]["primaryText"]),
                         ("水井0", {"hex": "626164ff"}))

    def test_a_legend_read_in_the_wrong_code_page_is_said_in_one_line(self):
        self.demo("gbk.CLN", "--codepage", "GBK")
        line = self.assert_one_line_error(self.run_tool("recode", "gbk.CLN", "--from", "UTF-8", "--to", "GBK",
                                                        "-o", "x.CLN"))
        self.assertRegex(line, r"gbk\.CLN: \d+ of its 32 non-ASCII texts do not decode in code page UTF-8 "
                               r"\(item 0: primary text: .*\); they look like GBK \(--from GBK")

    def test_texts_of_blocks_whose_structure_does_not_load_are_named(self):
        gbk = "水井".encode("gbk")
        bad = cb.att_block(b"\x07" * 40 + gbk, b"")
        self.write("bad.CLN", cb.legend([cb.Item(cb.point_record(block=bad), primary=gbk),
                                         cb.Item(cb.point_record(), primary=gbk)]))
        r = self.run_tool("recode", "bad.CLN", "--from", "GBK", "--to", "UTF-8", "-o", "out.CLN", "--force")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("bad.CLN: the attribute block of item 0 not recoded: its structure does not load, so its "
                      "texts stay in code page GBK", r.stderr)
        doc = self.export_json("out.CLN", "--codepage", "UTF-8")
        self.assertEqual([i["primaryText"] for i in doc["items"]], ["水井", "水井"])


if __name__ == "__main__":
    unittest.main()

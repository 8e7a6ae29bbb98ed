"""End-to-end tests of clntool over a folder of legends, some of which
fail: answers a script can use (an entry for every file, exit statuses
that tell bad usage apart) and the reasons given for a missing folder.

Environment as clntool_commands_e2e.py.
Run one group with: clntool_folders_e2e.py Answers
"""
import json
import os
import re
import unittest

import cln_bytes as cb
from clntool_e2e import ToolCase

DOCS = os.environ.get("CLNTOOL_DOCS", "")
COMMANDS = ["info", "export", "import", "check", "sort", "recode", "diff", "repair", "demo"]


class Answers(ToolCase):
    def setUp(self):
        super().setUp()
        self.demo("a.CLN")
        self.write("cut.CLN", self.read("a.CLN")[:10])
        self.write("notes.txt", b"not a legend")

    def test_every_file_has_an_entry_that_parses(self):
        # command, files, errors expected per entry (None: a good entry)
        cases = [
            (["info", "--json"], ["a.CLN", "cut.CLN", "gone.CLN", "notes.txt"],
             [None, "not a legend file", "no such file", "not a legend file"]),
            (["export"], ["cut.CLN", "a.CLN"], ["not a legend file", None]),
            (["info", "--json"], ["gone.CLN"], ["no such file"]),
            (["export"], ["cut.CLN"], ["not a legend file"]),
        ]
        for args, files, errors in cases:
            with self.subTest(args=args, files=files):
                r = self.run_tool(*args, *files)
                self.assertEqual(r.returncode, 1, r.stderr)
                result = json.loads(r.stdout)
                entries = result if len(files) > 1 else [result]
                self.assertEqual(len(entries), len(files))
                for name, entry, error in zip(files, entries, errors):
                    if error is None:
                        self.assertNotIn("error", entry)
                    else:
                        self.assertEqual(entry["file"], name)
                        self.assertTrue(entry["error"].startswith(error), entry)
                        self.assertIn(name + ": " + entry["error"], r.stderr)

    def test_bad_usage_exits_2_for_every_command(self):
        for command in COMMANDS:
            with self.subTest(command=command):
                r = self.run_tool(command, "--bogus", "a.CLN")
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertRegex(r.stderr, r"unknown option '--bogus'|is required")
        # A command's own failure stays 1.
        self.assertEqual(self.run_tool("info", "gone.CLN").returncode, 1)
        with open(os.path.join(DOCS, "clntool.1"), encoding="utf-8") as f:
            status = f.read().split(".SH EXIT STATUS", 1)[1].split("\n.SH", 1)[0]
        named = set(re.findall(r"\b(%s)\b" % "|".join(COMMANDS), status))
        self.assertEqual(named, set(COMMANDS))

    def test_a_missing_output_folder_is_named_as_such(self):
        self.demo("b.CLN")
        for args in (["sort", "a.CLN", "b.CLN", "--key", "code"], ["recode", "a.CLN", "b.CLN", "--to", "GBK"]):
            for output in ("nodir/", "nodir"):
                with self.subTest(args=args[0], output=output):
                    line = self.assert_one_line_error(self.run_tool(*args, "-o", output))
                    self.assertEqual(line, f"clntool: error: {output}: no such directory (with several files, -o "
                                           "names a folder to write them into; it is not made)")
                    self.assertFalse(os.path.exists(self.path("nodir")))
        # An existing file is no folder: the former reason.
        line = self.assert_one_line_error(self.run_tool("sort", "a.CLN", "b.CLN", "--key", "code", "-o", "notes.txt"))
        self.assertIn("with several files, -o names a folder", line)



class OneCount(ToolCase):
    def notice_count(self, r):
        m = re.search(r"warning: (\d+) texts? in \S+ do(?:es)? not decode", r.stderr)
        return int(m.group(1)) if m else 0

    def test_info_and_check_count_the_same_texts(self):
        self.demo("utf8.CLN")
        self.demo("gbk.CLN", "--codepage", "GBK")
        doc = {"format": "legendkit-cln", "version": 1, "items": [
            {"type": "point", "primaryText": "A", "attributes": {
                "fields": [{"name": "名称", "type": "string", "length": 8}], "values": ["河流"]}}]}
        self.write("att.json", json.dumps(doc, ensure_ascii=False).encode())
        self.ok("import", "att.json", "-o", "att.CLN", "-q", "--codepage", "GBK")
        # file, code page read in: the undecodable texts counted alike
        for name, codepage, expected in (("utf8.CLN", "GBK", 8), ("gbk.CLN", "UTF-8", 29), ("att.CLN", "UTF-8", 2)):
            with self.subTest(name=name):
                info = self.run_tool("info", name, "--codepage", codepage)
                check = self.run_tool("check", name, "--codepage", codepage)
                notes = [l for l in check.stdout.splitlines() if "text-undecodable" in l]
                self.assertEqual((self.notice_count(info), self.notice_count(check), len(notes)),
                                 (expected, expected, expected), check.stdout)
        notes = self.run_tool("check", "att.CLN", "--json")
        found = json.loads(notes.stdout)["problems"]
        self.assertEqual([(p["item"], p["message"]) for p in found],
                         [(0, "item 0: name of attribute field 0 does not decode in code page UTF-8"),
                          (0, "item 0: value of attribute field 0 does not decode in code page UTF-8")])

    def test_info_calls_damaged_what_check_calls_damaged(self):
        self.write("bad.CLN", cb.legend([cb.Item(cb.point_record(block=cb.att_block(b"\x07" * 40)))]))
        self.assertEqual(self.run_tool("check", "bad.CLN").returncode, 1)
        r = self.run_tool("info", "bad.CLN", "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        info = json.loads(r.stdout)
        self.assertEqual((info["damaged"], info["damage"].split(" ", 1)[0]), (True, "attribute-structure-load"))
        self.assertIn("bad.CLN: damaged: attribute-structure-load at offset 447", r.stderr)



class RepairMany(ToolCase):
    def setUp(self):
        super().setUp()
        self.demo("a.CLN")
        self.write("cut.CLN", self.read("a.CLN")[:4500])
        bad = cb.att_block(b"\x07" * 40)
        self.write("bad.CLN", cb.legend([cb.Item(cb.point_record(), primary=b"keep"),
                                         cb.Item(cb.point_record(block=bad), primary=b"bad")]))
        self.write("long.CLN", cb.legend([cb.Item(cb.point_record(), raw_primary=b"x" * 128)]))

    def check_status(self, name):
        return self.run_tool("check", name).returncode

    def test_several_files_into_a_folder(self):
        os.mkdir(self.path("out"))
        r = self.run_tool("repair", "a.CLN", "cut.CLN", "-o", "out")
        self.assertEqual(r.returncode, 1, r.stderr)  # the worst: something left out of cut.CLN
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a.CLN", "cut.CLN"])
        self.assertEqual(self.read("out/a.CLN"), self.read("a.CLN"))
        self.assertEqual([self.check_status("out/" + n) for n in ("a.CLN", "cut.CLN")], [0, 0])
        self.assertIn("repaired cut.CLN into out/cut.CLN: 7 of 9 items", r.stderr)
        line = self.assert_one_line_error(self.run_tool("repair", "a.CLN", "cut.CLN", "-o", "x.CLN"))
        self.assertIn("no such directory", line)

    def test_output_checks_clean_once_what_cannot_be_mended_is_dropped(self):
        r = self.run_tool("repair", "bad.CLN", "-o", "kept.CLN")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("--drop-bad-attributes", r.stderr)
        self.assertEqual(self.check_status("kept.CLN"), 1)
        r = self.run_tool("repair", "bad.CLN", "-o", "dropped.CLN", "--drop-bad-attributes")
        self.assertEqual(r.returncode, 1, r.stderr)  # a block was left out
        self.assertIn("bad.CLN: left out the attribute block of item 1: its structure does not load", r.stderr)
        self.assertEqual(self.check_status("dropped.CLN"), 0)
        doc = self.export_json("dropped.CLN")
        self.assertEqual([i["primaryText"] for i in doc["items"]], ["keep", "bad"])
        self.assertIsNone(doc["items"][1]["attributes"])  # the empty block
        # A text without its terminator ends at its field's last byte.
        r = self.run_tool("repair", "long.CLN", "-o", "ended.CLN")
        self.assertIn("long.CLN: 1 text had no terminator within its field; ended at the field's last byte: "
                      "item 0 (primary text)", r.stderr)
        self.assertEqual(self.check_status("ended.CLN"), 0)
        self.assertEqual(self.export_json("ended.CLN")["items"][0]["primaryText"], "x" * 127)


if __name__ == "__main__":
    unittest.main()

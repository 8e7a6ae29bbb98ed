"""End-to-end tests of clntool over a folder of legends, some of which
fail: answers a script can use (an entry for every file, exit statuses
that tell bad usage apart) and the reasons given for a missing folder.

Environment as clntool_commands_e2e.py.
Run one group with: clntool_folders_e2e.py Answers
"""
import json
import os
import pty
import re
import select
import subprocess
import unittest

import cln_bytes as cb
from clntool_e2e import TOOL, ToolCase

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
                    self.assertEqual(line, f"clntool: error: {output}: no such folder (with several files, -o "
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
        self.assertIn("no such folder", line)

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



class FolderOutput(ToolCase):
    def setUp(self):
        super().setUp()
        self.demo("a.CLN")
        self.demo("b.CLN", "--codepage", "GBK")

    def test_summaries(self):
        r = self.ok("check", "a.CLN", "b.CLN", "--summary", "-q")
        self.assertEqual(r.stdout, "a.CLN: clean (0 errors, 0 notes)\nb.CLN: clean (0 errors, 29 notes)\n")
        reports = json.loads(self.ok("check", "a.CLN", "b.CLN", "--summary", "--json").stdout)
        self.assertEqual([(c["file"], c["notes"], "problems" in c) for c in reports],
                         [("a.CLN", 0, False), ("b.CLN", 29, False)])
        text = self.ok("info", "a.CLN", "--summary").stdout
        full = self.ok("info", "a.CLN").stdout
        self.assertTrue(full.startswith(text.rstrip("\n")), text)
        self.assertNotIn("水井", text)
        self.assertIn("Items: 9", text)
        info = json.loads(self.ok("info", "a.CLN", "--summary", "--json").stdout)
        self.assertEqual((info["itemCount"], "items" in info, "classes" in info), (9, False, False))

    def test_in_place_without_backup(self):
        self.write("b.CLN~", b"an older backup")
        for args in (["sort", "a.CLN", "b.CLN", "--key", "code", "--descending"],
                     ["recode", "a.CLN", "--from", "UTF-8", "--to", "UTF-8"]):
            with self.subTest(args=args[0]):
                self.ok(*args, "--no-backup", "-q")
                self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.endswith("~")), [])
        self.assertEqual([i["code"] for i in self.export_json("a.CLN")["items"]][:2], [3003, 3002])
        # Without the option the backup stays.
        self.ok("sort", "a.CLN", "--key", "code", "-q")
        self.assertTrue(os.path.exists(self.path("a.CLN~")))

    def progress_on_a_terminal(self, *args, delay="0"):
        """The standard error a run writes to a terminal."""
        master, slave = pty.openpty()
        env = dict(self.env, CLNTOOL_PROGRESS_DELAY=delay)
        p = subprocess.Popen([TOOL, *args], cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        seen = b""
        while True:
            ready, _, _ = select.select([master], [], [], 30)
            if not ready:
                break
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal closed with the program
                break
            if not chunk:
                break
            seen += chunk
        p.communicate(timeout=60)
        os.close(master)
        return seen.decode("utf-8", "replace")

    def test_progress_on_a_terminal_only(self):
        files = ["a.CLN", "b.CLN", "a.CLN"]
        seen = self.progress_on_a_terminal("check", *files, "--codepage", "auto")
        self.assertIn("clntool: 3 of 3 files done", seen)
        self.assertIn("\r\033[K", seen)  # cleared before the next line
        self.assertNotIn("files done", self.progress_on_a_terminal("check", *files, "-q"))
        self.assertNotIn("files done", self.progress_on_a_terminal("check", *files, delay="3600"))
        self.assertNotIn("files done", self.progress_on_a_terminal("check", "a.CLN"))
        # Not a terminal: nothing.
        r = subprocess.run([TOOL, "check", *files], cwd=self.dir, capture_output=True, text=True,
                           env=dict(self.env, CLNTOOL_PROGRESS_DELAY="0"))
        self.assertNotIn("files done", r.stderr)



class HostileDocuments(ToolCase):
    def refused(self, item):
        doc = {"format": "legendkit-cln", "version": 1, "items": [item]}
        self.write("d.json", json.dumps(doc).encode())
        r = self.run_tool("import", "d.json", "-o", "d.CLN")
        self.assertFalse(os.path.exists(self.path("d.CLN")))
        return self.assert_one_line_error(r)

    def test_numbers_are_refused_for_what_they_are(self):
        cases = [
            ("1e9", "must be written as an integer, without a decimal point or exponent"),
            ("1E2", "must be written as an integer, without a decimal point or exponent"),
            ("100.0", "must be written as an integer, without a decimal point or exponent"),
            ("100000000000000000000000", "out of range (-2147483648 to 2147483647)"),
            ("-1e30", "out of range (-2147483648 to 2147483647)"),
            ("5000000000", "out of range (-2147483648 to 2147483647)"),
            ("1.5", "must be an integer, not a fractional number"),
        ]
        for text, said in cases:
            with self.subTest(text=text):
                self.write("d.json", b'{"format": "legendkit-cln", "version": 1, "items": '
                                     b'[{"type": "point", "code": ' + text.encode() + b'}]}')
                line = self.assert_one_line_error(self.run_tool("import", "d.json", "-o", "d.CLN"))
                self.assertEqual(line, "clntool: error: d.json: /items/0/code: " + said)

    def test_what_cannot_be_written_back_is_refused_by_its_pointer(self):
        line = self.refused({"type": "point", "record": {"hex": "00" * 200}})
        self.assertIn("/items/0/record/hex: 200 bytes, longer than the 94-byte graphic block of a point item",
                      line)
        fields = [{"name": "A", "type": "long", "length": 4}, {"name": "B", "type": "long", "length": 4},
                  {"name": "A", "type": "short", "length": 2}]
        line = self.refused({"type": "point", "attributes": {"fields": fields, "values": [1, 2, 3]}})
        self.assertIn("/items/0/attributes/fields/2/name: repeats the name of field 0", line)
        # A record of at most its graphic block is carried whole, as before.
        doc = {"format": "legendkit-cln", "version": 1, "items": [{"type": "point", "record": {"hex": "00" * 94}}]}
        self.write("ok.json", json.dumps(doc).encode())
        self.ok("import", "ok.json", "-o", "ok.CLN", "-q")
        exported = json.loads(self.run_tool("export", "ok.CLN").stdout)
        self.assertEqual(exported["items"][0]["graphic"]["hex"], "00" * 94)



class SuiteLimit(ToolCase):
    def legend_of(self, name, count):
        # Laid out byte by byte: the same point record for every item.
        items = [cb.Item(cb.point_record(), code=i) for i in range(count)]
        return self.write(name, cb.legend(items))

    def test_over_the_suite_limit_is_said_not_refused(self):
        self.legend_of("big.CLN", 32768)
        said = "the desktop suite reads at most 32,767 items and 32,767 classes; this legend holds 32768 items"
        r = self.run_tool("check", "big.CLN")
        self.assertEqual((r.returncode, r.stdout), (0, "big.CLN:12: note: suite-limit: " + said + "\n"))
        # Written all the same, said once in a run.
        os.mkdir(self.path("out"))
        self.ok("demo", "small.CLN", "-q")
        self.write("big2.CLN", self.read("big.CLN"))
        r = self.ok("sort", "big.CLN", "small.CLN", "big2.CLN", "--key", "code", "--descending", "-o", "out", "-q")
        self.assertEqual(r.stderr, "clntool: warning: " + os.path.join("out", "big.CLN") + ": " + said + "\n")
        self.assertEqual(len(self.export_json("out/big2.CLN")["items"]), 32768)
        # Within the limit: nothing.
        self.legend_of("fits.CLN", 32767)
        self.assertEqual(self.ok("check", "fits.CLN").stdout, "")
        self.assertEqual(self.ok("sort", "fits.CLN", "--key", "code", "-o", "out/fits.CLN", "-q").stderr, "")

if __name__ == "__main__":
    unittest.main()

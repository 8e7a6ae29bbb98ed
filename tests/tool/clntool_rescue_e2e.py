"""End-to-end tests of how clntool rescues damaged legends (repair, export
and import with --force, the rewriting commands with --force) and of the
commands that rewrite several legends at once.

Environment as clntool_e2e.py. Run one group with: clntool_rescue_e2e.py Repair
"""
import json
import os
import shutil
import signal
import struct
import subprocess
import time
import unittest

import cln_bytes as cb
from clntool_e2e import SCHEMA, TOOL, ToolCase, patched
from clntool_files_e2e import cut_class_table

ITEM_TABLE = 16
HEADER = cb.ITEM_HEADER_SIZE


def three_points(classes=None, changes=None):
    """Three point items (codes 10, 20, 30) and one class; `changes` maps
    an item index to header fields that damage it."""
    items = [cb.Item(cb.point_record(), primary=b"p%d" % i, secondary=b"s%d" % i, code=10 * (i + 1),
                     **(changes or {}).get(i, {})) for i in range(3)]
    return cb.legend(items, [cb.Class(1, name=b"one")] if classes is None else classes)


def class_record_offset(data, index=0):
    """File offset of class record `index` of a legend laid out by cb.legend."""
    count = struct.unpack_from("<i", data, 12)[0]
    total = sum(struct.unpack_from("<i", data, ITEM_TABLE + HEADER * i + 261)[0] for i in range(count))
    return ITEM_TABLE + HEADER * count + total + cb.CLASS_HEAD_SIZE + cb.CLASS_RECORD_SIZE * index


def with_bad_class_block():
    data = three_points([cb.Class(1, name=b"one"), cb.Class(2, name=b"two")])
    return patched(data, class_record_offset(data, 1) + 37, struct.pack("<i", 500))


class Repair(ToolCase):
    # (what is damaged, file, codes of the items kept, classes kept, the
    # lines said about what was left out)
    CASES = [
        ("record out of bounds", three_points(changes={2: dict(data_offset=4000)}), [10, 20], 1,
         ['left out item 2 (point, code 30, "p2", "s2"): item-record-out-of-bounds: record at data offset 4000']),
        ("records overlapping", three_points(changes={1: dict(data_offset=0)}), [10, 30], 1,
         ['left out item 1 (point, code 20, "p1", "s1"): item-record-overlap: record overlaps the record of item 0']),
        # One damaged length costs its item alone: the class section is
        # found after the last record.
        ("damaged length", three_points(changes={1: dict(data_length=-1000)}), [10, 30], 1,
         ['left out item 1 (point, code 20, "p1", "s1"): item-length-short: item 1 of type 1: data length -1000']),
        # The last item's length damaged: what is found after the last
        # sound record lies inside that item's record and is no class
        # section, so no classes are kept.
        ("last length damaged",
         three_points([cb.Class(n, name=b"class-%d" % n) for n in (10, 20, 30)], {2: dict(data_length=-1)}),
         [10, 20], 0,
         ['left out item 2 (point, code 30, "p2", "s2"): item-length-short: item 2 of type 1: data length -1',
          "left out the class section (class head, class records and their attribute blocks), which could not "
          "be found: class-section-unsound"]),
        ("class section cut off", cut_class_table(), [5], 0,
         ["left out the class section (class head, class records and their attribute blocks), which could not "
          "be found: class-table-past-end"]),
        ("class block unreadable", with_bad_class_block(), [10, 20, 30], 2,
         ['left out the attribute block of class 1 (number 2, "two"): class-block-past-end: attribute block of '
          '500 bytes']),
        ("cut short", three_points()[:16 + 3 * HEADER + 150], [10], 0,
         ['left out item 1 (point, code 20, "p1", "s1"): item-record-out-of-bounds',
          'left out item 2 (point, code 30, "p2", "s2"): item-record-out-of-bounds',
          "left out the class section (class head, class records and their attribute blocks), which could not "
          "be found: class-head-past-end"]),
    ]

    def test_every_damage_the_loader_salvages(self):
        for name, data, codes, classes, lines in self.CASES:
            with self.subTest(name):
                self.write("in.CLN", data)
                r = self.run_tool("repair", "in.CLN", "-o", "out.CLN", "--overwrite")
                self.assertEqual(r.returncode, 1, r.stderr)
                said = r.stderr.splitlines()
                warnings = [l for l in said if l.startswith("clntool: warning: in.CLN: left out ")]
                self.assertEqual(len(warnings), len(lines), r.stderr)
                for line, expected in zip(warnings, lines):
                    self.assertIn(expected, line)
                total = struct.unpack_from("<i", data, 12)[0]
                self.assertEqual(said[-1], "clntool: repaired in.CLN into out.CLN: %d of %d %s and %d %s "
                                           "kept, %d left out" % (len(codes), total, "item" if total == 1 else "items",
                                                                  classes, "class" if classes == 1 else "classes",
                                                                  len(lines)))
                self.assertEqual(self.run_tool("check", "out.CLN").returncode, 0, "the repaired file is whole")
                info = self.info_json("out.CLN")
                self.assertEqual([i["code"] for i in info["items"]], codes)
                self.assertEqual(len(info["classes"]), classes)
                self.assertEqual(self.read("in.CLN"), data, "the input is never rewritten")
                self.assertFalse(os.path.exists(self.path("in.CLN~")), "nor given a backup")

    def test_whole_file_and_what_cannot_be_repaired(self):
        demo = self.demo()
        r = self.run_tool("repair", demo, "-o", "copy.CLN")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("copy.CLN"), self.read("demo.CLN"))
        # Standard input to standard output.
        with open(demo, "rb") as f:
            r = subprocess.run([TOOL, "repair", "-", "-o", "-", "-q"], stdin=f, env=self.env,
                               capture_output=True, timeout=60)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, self.read("demo.CLN"), b""))
        # Nothing readable: no output at all.
        self.write("lost.CLN", cb.legend([cb.Item(cb.point_record(), data_offset=4000, code=1)]))
        r = self.run_tool("repair", "lost.CLN", "-o", "none.CLN")
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("nothing of the legend could be read; nothing written", r.stderr)
        self.write("junk.CLN", b"not a legend")
        for args in (["junk.CLN", "-o", "none.CLN"], ["missing.CLN", "-o", "none.CLN"], ["demo.CLN"],
                     ["demo.CLN", "-o", "demo.CLN", "--overwrite"], ["demo.CLN", "-o", "copy.CLN"]):
            with self.subTest(args=args):
                self.assertEqual(self.assert_one_line_error(self.run_tool("repair", *args), 2)[:9], "clntool: ")
        self.assertFalse(os.path.exists(self.path("none.CLN")))

    def test_what_repair_does_not_mend_is_said(self):
        # A readable record too short for its type stays as it was.
        data = cb.legend([cb.Item(cb.point_record(), code=1), cb.Item(b"abc", code=2, data_offset=102)])
        self.write("short.CLN", data)
        r = self.run_tool("repair", "short.CLN", "-o", "out.CLN")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("out.CLN: 1 problem remains that a repair does not mend, the first: item-length-short",
                      r.stderr)
        self.assertEqual([i["code"] for i in self.info_json("out.CLN")["items"]], [1, 2])


class ForcedJson(ToolCase):
    def setUp(self):
        super().setUp()
        self.data = three_points(changes={1: dict(data_offset=4000)})
        self.write("bad.CLN", self.data)

    def test_export_marks_unreadable_items_and_import_leaves_them_out(self):
        line = self.run_tool("export", "bad.CLN").stderr.splitlines()[-1]
        self.assertIn("item at position 1 cannot be read", line)
        self.assertIn("--force", line)
        r = self.run_tool("export", "bad.CLN", "--force", "-o", "bad.json")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('item 1 (point, code 20, "p1", "s1") is exported as unreadable', r.stderr)
        doc = json.loads(self.read("bad.json"))
        lost = doc["items"][1]
        self.assertEqual({k: lost[k] for k in ("position", "type", "primaryText", "code", "dataOffset",
                                                "dataLength")},
                         {"position": 1, "type": "point", "primaryText": "p1", "code": 20, "dataOffset": 4000,
                          "dataLength": 102})
        self.assertTrue(lost["unreadable"].startswith("item-record-out-of-bounds: record at data offset 4000"))
        self.assertNotIn("graphic", lost)
        self.assertEqual([i.get("code") for i in doc["items"]], [10, 20, 30])
        if SCHEMA:
            import jsonschema
            with open(SCHEMA, encoding="utf-8") as f:
                jsonschema.validate(doc, json.load(f))

        line = self.assert_one_line_error(self.run_tool("import", "bad.json", "-o", "out.CLN"))
        self.assertIn("bad.json: /items/1: an entry for an item whose data record could not be read", line)
        self.assertTrue(line.endswith("--force leaves such entries out"), line)
        self.assertFalse(os.path.exists(self.path("out.CLN")))
        r = self.run_tool("import", "bad.json", "-o", "out.CLN", "--force")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('bad.json: /items/1: left out item 1 (point, code 20, "p1", "s1"), unreadable: '
                      'item-record-out-of-bounds', r.stderr)
        self.assertEqual(self.run_tool("repair", "bad.CLN", "-o", "repaired.CLN", "-q").returncode, 1)
        self.assertEqual(self.read("out.CLN"), self.read("repaired.CLN"))

    def test_forced_rewrites_leave_out_what_cannot_be_read(self):
        for args in (["sort", "bad.CLN", "--key", "code", "--descending", "--force", "-o", "s.CLN"],
                     ["recode", "bad.CLN", "--from", "UTF-8", "--to", "GBK", "--force", "-o", "s.CLN"]):
            with self.subTest(args=args[0]):
                r = self.run_tool(*args, "--overwrite")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn('left out item 1 (point, code 20, "p1", "s1")', r.stderr)
                self.assertEqual(self.run_tool("check", "s.CLN").returncode, 0)
                self.assertEqual(sorted(i["code"] for i in self.info_json("s.CLN")["items"]), [10, 30])
        self.assertEqual(self.read("bad.CLN"), self.data)


class SeveralFiles(ToolCase):
    def setUp(self):
        super().setUp()
        for name in ("a.CLN", "b.CLN"):
            self.demo(name)
        os.mkdir(self.path("sub"))
        self.demo("sub/c.CLN", "--codepage", "GBK")
        self.write("junk.CLN", b"not a legend")
        self.original = self.read("a.CLN")
        self.gbk = self.read("sub/c.CLN")

    def codes(self, name):
        return [i["code"] for i in self.info_json(name)["items"]]

    def test_sort_each_in_place_with_its_backup(self):
        r = self.run_tool("sort", "a.CLN", "junk.CLN", "b.CLN", "--key", "code", "--descending")
        self.assertEqual(r.returncode, 1, "the worst status of all files")
        self.assertIn("junk.CLN: not a legend file", r.stderr)
        for name in ("a.CLN", "b.CLN"):
            self.assertEqual(self.codes(name), sorted(self.codes(name), reverse=True))
            self.assertEqual(self.read(name + "~"), self.original, "each keeps its previous version")
        self.assertEqual(self.read("junk.CLN"), b"not a legend")
        self.assertFalse(os.path.exists(self.path("junk.CLN~")))

    def test_into_a_folder_under_their_own_names(self):
        os.mkdir(self.path("out"))
        self.ok("sort", "a.CLN", "sub/c.CLN", "--key", "code", "--descending", "-o", "out", "-q")
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a.CLN", "c.CLN"])
        self.assertEqual(self.codes("out/a.CLN"), sorted(self.codes("a.CLN"), reverse=True))
        self.assertEqual((self.read("a.CLN"), self.read("sub/c.CLN")), (self.original, self.gbk))
        self.assertFalse(os.path.exists(self.path("a.CLN~")))
        # One file into a folder, the same way.
        self.ok("recode", "sub/c.CLN", "--from", "GBK", "--to", "UTF-8", "-o", "out", "--overwrite", "-q")
        self.assertEqual(self.read("out/c.CLN"), self.original)
        self.ok("recode", "a.CLN", "b.CLN", "--from", "UTF-8", "--to", "GBK", "-o", "out", "--overwrite", "-q")
        self.assertEqual(self.read("out/a.CLN"), self.gbk)
        self.assertEqual(self.read("out/b.CLN"), self.gbk)

    def test_refusals_do_not_stop_the_others(self):
        os.mkdir(self.path("out"))
        shutil.copy(self.path("a.CLN"), self.path("sub/a.CLN"))
        self.write("out/b.CLN", b"precious")
        r = self.run_tool("sort", "a.CLN", "sub/a.CLN", "b.CLN", "sub/c.CLN", "--key", "code", "-o", "out", "-q")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("same name", r.stderr)
        self.assertIn("out/b.CLN: already exists", r.stderr)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a.CLN", "b.CLN", "c.CLN"])
        self.assertEqual(self.read("out/b.CLN"), b"precious")
        for args in (["sort", "a.CLN", "b.CLN", "--key", "code", "-o", "x.CLN"],
                     ["recode", "a.CLN", "b.CLN", "--to", "GBK", "-o", "-"]):
            with self.subTest(args=args):
                self.assertIn("names a folder", self.assert_one_line_error(self.run_tool(*args)))
        self.assertFalse(os.path.exists(self.path("x.CLN")))
        # A file named twice is rewritten once: its backup stays the original.
        os.link(self.path("a.CLN"), self.path("again.CLN"))
        r = self.run_tool("sort", "a.CLN", "again.CLN", "--key", "code", "--descending", "-q")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("again.CLN: named more than once", r.stderr)
        self.assertEqual(self.read("a.CLN~"), self.original)

    def test_recode_each_and_the_worst_status(self):
        shutil.copy(self.path("sub/c.CLN"), self.path("d.CLN"))
        r = self.run_tool("recode", "sub/c.CLN", "a.CLN", "d.CLN", "--from", "GBK", "--to", "UTF-8")
        # a.CLN is UTF-8 already: refused, as usage that would encode twice.
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("a.CLN: not recoded: its texts look like UTF-8", r.stderr)
        self.assertEqual((self.read("sub/c.CLN"), self.read("d.CLN")), (self.original, self.original))
        self.assertEqual((self.read("sub/c.CLN~"), self.read("d.CLN~")), (self.gbk, self.gbk))
        self.assertEqual(self.read("a.CLN"), self.original)
        self.assertFalse(os.path.exists(self.path("a.CLN~")), "a file refused is not touched")


class RecodeInPlace(ToolCase):
    def test_keeps_the_previous_version(self):
        self.demo("gbk.CLN", "--codepage", "GBK")
        self.demo("utf8.CLN")
        gbk = self.read("gbk.CLN")
        self.ok("recode", "gbk.CLN", "--from", "GBK", "--to", "UTF-8", "-q")
        self.assertEqual(self.read("gbk.CLN"), self.read("utf8.CLN"))
        self.assertEqual(self.read("gbk.CLN~"), gbk)

    def test_a_kill_leaves_the_old_or_the_new_file(self):
        items = [cb.Item(cb.point_record(block=cb.att_block(values=bytes(3000))), primary="水井%d".encode("gbk") % i,
                         code=i) for i in range(3000)]
        old = cb.legend(items)
        self.write("big.CLN", old)
        self.ok("recode", "big.CLN", "--from", "GBK", "--to", "UTF-8", "-o", "new.CLN", "-q")
        new = self.read("new.CLN")
        killed = 0
        for attempt in range(6):
            self.write("big.CLN", old)
            p = subprocess.Popen([TOOL, "recode", "big.CLN", "--from", "GBK", "--to", "UTF-8", "-q"],
                                 cwd=self.dir, env=self.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.02 + 0.03 * attempt)
            if p.poll() is None:
                p.send_signal(signal.SIGKILL)
                killed += 1
            p.wait(timeout=60)
            self.assertIn(self.read("big.CLN"), (old, new), "never texts in two code pages")
            for leftover in os.listdir(self.dir):
                if leftover.endswith(".tmp"):
                    os.remove(self.path(leftover))
        self.assertGreater(killed, 0, "no run was cut short")


class SaveReasons(ToolCase):
    """A save that fails gives the library's reason."""

    def test_a_full_disk_is_named(self):
        full = self.path("full")
        os.mkdir(full)
        if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8k", "tmpfs", full],
                                               capture_output=True).returncode != 0:
            self.skipTest("needs root to mount a small file system")
        try:
            self.demo("full/a.CLN")
            self.demo()
            for args in (["sort", "demo.CLN", "--key", "code", "-o", "full/b.CLN"],
                         ["repair", "demo.CLN", "-o", "full/b.CLN"]):
                with self.subTest(args[0]):
                    line = self.assert_one_line_error(self.run_tool(*args), 1 if args[0] == "sort" else 2)
                    self.assertEqual(line, "clntool: error: full/b.CLN: cannot be written: no space left on "
                                           "the device")
            self.assertEqual(os.listdir(full), ["a.CLN"])
        finally:
            subprocess.run(["umount", full], check=True)


    def test_a_lock_held_elsewhere_is_named(self):
        import fcntl

        self.demo()
        # Another program's write lock keeps the tool's load out.
        with open(self.path("demo.CLN"), "r+b") as holder:
            fcntl.lockf(holder, fcntl.LOCK_EX)
            line = self.assert_one_line_error(self.run_tool("sort", "demo.CLN", "--key", "code"), 1)
        self.assertEqual(line, "clntool: error: demo.CLN: cannot be opened for writing: another program or legend "
                               "holds a lock on the file")
        # A file with a second name is rewritten in place, which waits for a
        # viewer's read lock; a file with one name is replaced regardless.
        os.link(self.path("demo.CLN"), self.path("second.CLN"))
        before = self.read("demo.CLN")
        with open(self.path("demo.CLN"), "rb") as viewer:
            fcntl.lockf(viewer, fcntl.LOCK_SH)
            line = self.assert_one_line_error(self.run_tool("sort", "demo.CLN", "--key", "code"), 1)
            self.assertEqual(self.read("demo.CLN"), before)
            os.remove(self.path("second.CLN"))
            self.ok("sort", "demo.CLN", "--key", "code", "-q")
        self.assertTrue(line.endswith("cannot be written: another program or legend holds a lock on the file (a file "
                                      "with several names, or in a folder where no new file can be made, is rewritten "
                                      "in place, which waits for other holders)"), line)


class SortOrder(ToolCase):
    """What --help and the man page say of the sort is what it does."""

    def test_equal_keys_and_the_order_of_types(self):
        doc = {"format": "legendkit-cln", "version": 1, "codePage": "UTF-8", "items": [
            {"type": "line", "primaryText": "B1", "classCode": 2},
            {"type": "region", "primaryText": "B2", "classCode": 2},
            {"type": "point", "primaryText": "A", "classCode": 1}]}
        self.write("t.json", json.dumps(doc).encode())
        self.ok("import", "t.json", "-o", "t.CLN", "-q")
        self.ok("sort", "t.CLN", "--key", "class", "-o", "c.CLN", "-q")
        self.assertEqual([i["primaryText"] for i in self.info_json("c.CLN")["items"]], ["A", "B2", "B1"])
        self.ok("sort", "t.CLN", "--key", "type", "-o", "y.CLN", "-q")
        self.assertEqual([i["type"] for i in self.info_json("y.CLN")["items"]], ["point", "line", "region"])
        with open(os.path.join(os.path.dirname(SCHEMA), "clntool.1"), encoding="utf-8") as f:
            page = " ".join(f.read().split())
        helped = " ".join(self.ok("sort", "--help").stdout.split())
        for text in (helped, page.replace("\\-", "-").replace("\\fB", "").replace("\\fR", "")):
            self.assertIn("exchange sort, which is not stable", text)
            self.assertIn("--key type orders points, lines, regions", text)
            self.assertIn("the type codes are line 0, point 1, region 2", text)
            self.assertIn("so that a file sorted by any host comes out the same", text)


if __name__ == "__main__":
    unittest.main()

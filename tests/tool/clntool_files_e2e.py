"""End-to-end tests of how clntool treats files: standard streams, several
files at once, outputs it must not replace, damaged inputs, and what is
left behind when a run is cut short.

Environment as clntool_e2e.py. Run one group with: clntool_files_e2e.py Streams
"""
import json
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest

import cln_bytes as cb
from clntool_e2e import TOOL, ToolCase, one_point, patched


def cut_class_table():
    """A legend whose class count promises more class records than the file holds."""
    data = cb.legend([cb.Item(cb.point_record(), primary=b"well", code=5)], [cb.Class(1, name=b"c")])
    head = 16 + 333 + 102
    return patched(data, head, struct.pack("<i", 5))


def big_legend(count=4000):
    return cb.legend([cb.Item(cb.point_record(), primary=b"item %d" % i, code=i) for i in range(count)])


class PrivateTemp(ToolCase):
    """Runs the tool with a temporary folder of its own, to see what it leaves there."""

    def setUp(self):
        super().setUp()
        self.tmp = tempfile.mkdtemp(prefix="clntool-tmp-")
        self.env["TMPDIR"] = self.tmp

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)
        super().tearDown()

    def assert_nothing_left(self, *inputs):
        self.assertEqual(os.listdir(self.tmp), [], "nothing may be left in the temporary folder")
        for name in inputs:
            self.assertFalse(os.path.exists(self.path(name + "~")), "no backup beside " + name)


class Streams(PrivateTemp):
    def pipe(self, *commands):
        """Runs commands joined by pipes, as a shell does; returns the last result."""
        procs = []
        stdin = subprocess.DEVNULL
        for args in commands:
            p = subprocess.Popen([TOOL, *args], cwd=self.dir, env=self.env, stdin=stdin,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if procs:
                procs[-1].stdout.close()
            procs.append(p)
            stdin = p.stdout
        out, err = procs[-1].communicate(timeout=60)
        for p in procs[:-1]:
            p.wait(timeout=60)
            self.assertEqual(p.returncode, 0, p.stderr.read().decode())
            p.stderr.close()
        return procs[-1].returncode, out, err.decode()

    def test_export_through_a_pipe_into_import(self):
        self.demo()
        status, _, err = self.pipe(["export", "demo.CLN"], ["import", "-", "-o", "B.CLN", "-q"])
        self.assertEqual(status, 0, err)
        self.assertEqual(self.read("B.CLN"), self.read("demo.CLN"))
        self.assert_nothing_left("demo.CLN")

    def test_legends_on_standard_streams(self):
        self.demo()
        demo = self.read("demo.CLN")
        # demo -, import -o -, sort -o - write the legend's bytes to standard output.
        status, out, err = self.pipe(["demo", "-"])
        self.assertEqual((status, out), (0, demo), err)
        status, out, err = self.pipe(["export", "demo.CLN", "-o", "-"], ["import", "-", "-o", "-"])
        self.assertEqual((status, out), (0, demo), err)
        status, out, err = self.pipe(["demo", "-"], ["sort", "-", "--key", "code", "--descending", "-o", "-"])
        self.assertEqual(status, 0, err)
        self.write("sorted.CLN", out)
        self.assertEqual([i["code"] for i in self.info_json("sorted.CLN")["items"]],
                         sorted((i["code"] for i in self.info_json("demo.CLN")["items"]), reverse=True))
        # info -, check -, export - read a legend from standard input.
        with open(self.path("demo.CLN"), "rb") as f:
            info = json.loads(subprocess.run([TOOL, "info", "-", "--json"], stdin=f, env=self.env,
                                             capture_output=True, timeout=60, check=True).stdout)
        self.assertEqual((info["file"], info["itemCount"]), ("<stdin>", 9))
        status, out, err = self.pipe(["demo", "-"], ["check", "-"])
        self.assertEqual(status, 0, err)
        self.assertIn("<stdin>: clean", err)
        status, out, err = self.pipe(["demo", "-"], ["export", "-"])
        self.assertEqual(json.loads(out), self.export_json("demo.CLN"))
        self.assert_nothing_left("demo.CLN")

    def test_no_legend_bytes_onto_a_terminal(self):
        import pty
        self.demo()
        self.ok("export", "demo.CLN", "-o", "x.json", "-q")
        master, slave = pty.openpty()
        try:
            for args in (["demo", "-"], ["import", "x.json", "-o", "-"],
                         ["sort", "demo.CLN", "--key", "code", "-o", "-"]):
                with self.subTest(args=args):
                    r = subprocess.run([TOOL, *args], cwd=self.dir, env=self.env, stdout=slave,
                                       stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True, timeout=60)
                    self.assertEqual(r.returncode, 1)
                    self.assertIn("standard output is a terminal", r.stderr)
        finally:
            os.close(master)
            os.close(slave)

    def test_only_regular_files_are_read(self):
        # A device that never ends, a FIFO nobody writes to, a directory and a
        # shell's pipe are refused before anything is read from them: no
        # command hangs or grows.
        self.demo()
        self.ok("export", "demo.CLN", "-o", "demo.json", "-q")
        os.mkfifo(self.path("fifo"))
        os.mkdir(self.path("dir.CLN"))
        commands = [["info", "X"], ["check", "X"], ["export", "X"], ["import", "X", "-o", "out.CLN"],
                    ["sort", "X", "--key", "code", "-o", "out.CLN"], ["recode", "X", "--to", "GBK", "-o", "out.CLN"],
                    ["diff", "X", "demo.CLN"], ["diff", "demo.CLN", "X"], ["info", "demo.CLN", "X"],
                    ["repair", "X", "-o", "out.CLN"]]
        for name, words in (("/dev/zero", "not a regular file"), ("fifo", "not a regular file"),
                            ("dir.CLN", "is a directory, not a regular file")):
            for command in commands:
                args = [name if a == "X" else a for a in command]
                with self.subTest(args=args):
                    r = subprocess.run([TOOL, *args], cwd=self.dir, env=self.env, capture_output=True,
                                       text=True, stdin=subprocess.DEVNULL, timeout=10)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn(f"clntool: error: {name}: {words}", r.stderr)
                    self.assertFalse(os.path.exists(self.path("out.CLN")))
        r = subprocess.run(["bash", "-c", f"'{TOOL}' info <(cat demo.CLN)"], cwd=self.dir, env=self.env,
                           capture_output=True, text=True, timeout=10)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("not a regular file (a stream is read from standard input, as '-')", r.stderr)
        self.assert_nothing_left("demo.CLN")

    def test_standard_input_that_is_no_legend_is_not_read_to_its_end(self):
        for args in (["info", "-"], ["check", "-"], ["sort", "-", "--key", "code", "-o", "-"],
                     ["import", "-", "-o", "out.CLN"]):
            with self.subTest(args=args), open("/dev/zero", "rb") as zero:
                r = subprocess.run([TOOL, *args], cwd=self.dir, env=self.env, capture_output=True,
                                   text=True, stdin=zero, timeout=10)
                self.assertEqual(r.returncode, 1 if args[0] != "check" else 2, r.stderr)
                self.assertRegex(r.stderr, "not a legend file|invalid JSON|not-a-legend")

    def test_output_thrown_away_on_the_null_device(self):
        self.demo()
        self.ok("export", "demo.CLN", "-o", "demo.json", "-q")
        for args in (["export", "demo.CLN"], ["import", "demo.json"], ["sort", "demo.CLN", "--key", "code"],
                     ["repair", "demo.CLN"],
                     ["recode", "demo.CLN", "--to", "GBK"], ["demo"]):
            with self.subTest(args=args):
                self.ok(*args, "-o" if args[0] != "demo" else "--overwrite", "/dev/null", "-q")
        self.assertTrue(os.path.exists("/dev/null") and not os.path.isfile("/dev/null"))
        for device in ("/dev/zero", "/dev/full"):
            with self.subTest(device=device):
                r = self.run_tool("export", "demo.CLN", "-o", device, "--overwrite")
                self.assertIn("not a regular file", self.assert_one_line_error(r))

    def test_standard_input_is_read_once(self):
        self.demo()
        with open(self.path("demo.CLN"), "rb") as f:
            r = subprocess.run([TOOL, "info", "-", "-"], stdin=f, env=self.env, capture_output=True,
                               text=True, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertIn("only once", r.stderr)

    def test_not_a_legend_on_standard_input(self):
        r = subprocess.run([TOOL, "check", "-"], input=b"hello", env=self.env, capture_output=True,
                           timeout=60)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"<stdin>:0: error: header-short", r.stdout)


class ManyFiles(ToolCase):
    def setUp(self):
        super().setUp()
        self.demo()
        self.write("bad.CLN", patched(one_point(), 16 + 257, struct.pack("<i", 50)))
        self.write("junk.CLN", b"not a legend")

    def test_check_prefixes_each_problem_and_exits_with_the_worst(self):
        cases = [
            (["demo.CLN"], 0), (["demo.CLN", "bad.CLN"], 1), (["bad.CLN", "demo.CLN"], 1),
            (["demo.CLN", "bad.CLN", "junk.CLN"], 2), (["demo.CLN", "missing.CLN"], 2),
        ]
        for files, status in cases:
            with self.subTest(files=files):
                r = self.run_tool("check", *files)
                self.assertEqual(r.returncode, status, r.stderr)
                for line in r.stdout.splitlines():
                    self.assertIn(line.split(":", 1)[0], files, line)
        r = self.run_tool("check", "demo.CLN", "bad.CLN", "junk.CLN")
        self.assertIn("bad.CLN:273: error: item-record-out-of-bounds: item 0:", r.stdout)
        self.assertIn("junk.CLN:0: error: header-magic:", r.stdout)
        r = self.run_tool("check", "missing.CLN")
        self.assertEqual(r.stderr, "clntool: error: missing.CLN: no such file\n")

    def test_check_json_names_files_holders_and_unknown_sizes(self):
        self.write("cls.CLN", patched(cb.legend([], [cb.Class(1, name=b"c")]), 57 + 37,
                                      struct.pack("<i", 100)))
        r = self.run_tool("check", "bad.CLN", "cls.CLN", "missing.CLN", "--json")
        self.assertEqual(r.returncode, 2)
        bad, cls, missing = json.loads(r.stdout)
        self.assertEqual([d["file"] for d in (bad, cls, missing)], ["bad.CLN", "cls.CLN", "missing.CLN"])
        problem = next(p for p in bad["problems"] if p["code"] == "item-record-out-of-bounds")
        self.assertEqual((problem["file"], problem["item"], problem["class"]), ("bad.CLN", 0, None))
        problem = next(p for p in cls["problems"] if p["code"] == "class-block-past-end")
        self.assertEqual((problem["item"], problem["class"]), (None, 0))
        self.assertEqual((missing["status"], missing["fileSize"]), ("unreadable", None))
        self.assertEqual(missing["problems"][0]["offset"], None)
        self.assertEqual(missing["problems"][0]["message"], "no such file")

    def test_info_and_export_take_several_files(self):
        shutil.copy(self.path("demo.CLN"), self.path("two.CLN"))
        docs = json.loads(self.ok("info", "demo.CLN", "two.CLN", "--json").stdout)
        self.assertEqual([d["file"] for d in docs], ["demo.CLN", "two.CLN"])
        text = self.ok("info", "demo.CLN", "two.CLN").stdout
        self.assertEqual([l for l in text.splitlines() if l.startswith("File: ")],
                         ["File: demo.CLN", "File: two.CLN"])
        r = self.run_tool("info", "demo.CLN", "junk.CLN", "two.CLN", "--json")
        self.assertEqual(r.returncode, 1)
        docs = json.loads(r.stdout)
        self.assertEqual([d["file"] for d in docs], ["demo.CLN", "junk.CLN", "two.CLN"])
        self.assertTrue(docs[1]["error"].startswith("not a legend file"), docs[1])
        self.assertIn("junk.CLN: not a legend file", r.stderr)

        docs = json.loads(self.ok("export", "demo.CLN", "two.CLN").stdout)
        self.assertEqual(docs, [self.export_json("demo.CLN")] * 2)
        os.mkdir(self.path("out"))
        self.ok("export", "demo.CLN", "two.CLN", "-o", "out", "-q")
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["demo.json", "two.json"])
        line = self.assert_one_line_error(self.run_tool("export", "demo.CLN", "two.CLN", "-o", "x.json"))
        self.assertIn("directory", line)
        # Two inputs of one name would write one file twice.
        os.mkdir(self.path("sub"))
        shutil.copy(self.path("junk.CLN"), self.path("sub/demo.CLN"))
        r = self.run_tool("export", "demo.CLN", "sub/demo.CLN", "-o", "out", "--overwrite", "-q")
        self.assertEqual(r.returncode, 1)
        self.assertIn("same name", r.stderr)
        self.assertEqual(json.loads(self.read("out/demo.json")), self.export_json("demo.CLN"))


class Overwrite(ToolCase):
    def setUp(self):
        super().setUp()
        self.demo()
        self.ok("export", "demo.CLN", "-o", "demo.json", "-q")

    def assert_refused(self, args, words, untouched):
        before = {name: self.read(name) for name in untouched if os.path.lexists(self.path(name))}
        line = self.assert_one_line_error(self.run_tool(*args))
        self.assertIn(words, line)
        for name, data in before.items():
            self.assertEqual(self.read(name), data, name + " must be left alone")

    def test_output_that_is_the_input(self):
        os.mkdir(self.path("sub"))
        os.symlink("demo.CLN", self.path("link.CLN"))
        os.link(self.path("demo.CLN"), self.path("hard.CLN"))
        os.symlink("demo.json", self.path("link.json"))
        cases = [
            ["export", "demo.CLN", "-o", "demo.CLN", "--overwrite"],
            ["export", "demo.CLN", "-o", "sub/../demo.CLN", "--overwrite"],
            ["export", "demo.CLN", "-o", "link.CLN", "--overwrite"],
            ["export", "demo.CLN", "-o", "hard.CLN", "--overwrite"],
            ["import", "demo.json", "-o", "demo.json", "--overwrite"],
            ["import", "demo.json", "-o", "link.json", "--overwrite"],
            ["sort", "demo.CLN", "--key", "code", "-o", "./demo.CLN", "--overwrite"],
            ["sort", "link.CLN", "--key", "code", "-o", "hard.CLN", "--overwrite"],
            ["recode", "demo.CLN", "--from", "UTF-8", "--to", "GB18030", "-o", "link.CLN", "--overwrite"],
        ]
        for args in cases:
            with self.subTest(args=args):
                self.assert_refused(args, "is the input file", ["demo.CLN", "demo.json"])

    def test_existing_output_needs_overwrite(self):
        self.write("old.CLN", b"precious")
        cases = [
            ["demo", "old.CLN"], ["import", "demo.json", "-o", "old.CLN"],
            ["sort", "demo.CLN", "--key", "code", "-o", "old.CLN"], ["export", "demo.CLN", "-o", "old.CLN"],
            ["recode", "demo.CLN", "--to", "GB18030", "-o", "old.CLN"],
        ]
        for args in cases:
            with self.subTest(args=args):
                self.assert_refused(args, "already exists (use --overwrite", ["old.CLN"])
                self.ok(*args, "--overwrite", "-q")
                self.assertNotEqual(self.read("old.CLN"), b"precious")
                self.write("old.CLN", b"precious")

    def test_output_errors_give_the_reason(self):
        os.mkdir(self.path("dir.CLN"))
        for a, b in (("loop.CLN", "pool.CLN"), ("loop.json", "pool.json")):
            os.symlink(b, self.path(a))
            os.symlink(a, self.path(b))
        loop = "too many levels of symbolic links"
        cases = [
            (["import", "demo.json", "-o", "loop.CLN", "--overwrite"], "cannot be written: not a regular file: " + loop),
            (["demo", "loop.CLN", "--overwrite"], "cannot be written: not a regular file: " + loop),
            (["export", "demo.CLN", "-o", "loop.json", "--overwrite"], "cannot be written: " + loop),
            (["info", "loop.CLN"], "loop.CLN: " + loop),
            (["sort", "loop.CLN", "--key", "code"], "loop.CLN: " + loop),
            (["demo", "nodir/x.CLN"], "no such folder"),
            (["import", "demo.json", "-o", "nodir/x.CLN"], "no such folder"),
            (["export", "demo.CLN", "-o", "nodir/x.json"], "no such folder"),
            (["demo", "dir.CLN", "--overwrite"], "is a directory"),
            (["export", "demo.CLN", "-o", "dir.CLN", "--overwrite"], "is a directory"),
            (["info", "nothing.CLN"], "no such file"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                self.assertIn(words, self.assert_one_line_error(self.run_tool(*args)))

    def as_nobody(self, *args):
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run the tool as another user")
        return subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", TOOL,
                               *args], cwd=self.dir, env=self.env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=60)

    def test_a_file_that_may_not_be_written_is_never_replaced(self):
        # The folder is writable by all, so a rename could replace the file;
        # the file itself may not be written by that user.
        os.chmod(self.dir, 0o777)
        os.chmod(self.path("demo.CLN"), 0o644)
        self.write("theirs.CLN", b"not yours")
        os.chmod(self.path("theirs.CLN"), 0o644)
        for args in (["demo", "theirs.CLN", "--overwrite"],
                     ["import", "demo.json", "-o", "theirs.CLN", "--overwrite"],
                     ["sort", "demo.CLN", "--key", "code", "-o", "theirs.CLN", "--overwrite"],
                     ["export", "demo.CLN", "-o", "theirs.CLN", "--overwrite"],
                     ["recode", "demo.CLN", "--to", "GB18030"],
                     ["sort", "demo.CLN", "--key", "code", "--descending"]):
            with self.subTest(args=args):
                before = self.read("demo.CLN")
                r = self.as_nobody(*args)
                self.assert_one_line_error(r)
                self.assertIn("permission denied", r.stderr)
                self.assertEqual(self.read("theirs.CLN"), b"not yours")
                self.assertEqual(self.read("demo.CLN"), before)
        # Reading needs no more than read permission: nothing is written beside it.
        os.chmod(self.dir, 0o755)
        r = self.as_nobody("info", "demo.CLN", "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.as_nobody("check", "demo.CLN").returncode, 0)
        self.assertFalse(os.path.exists(self.path("demo.CLN~")))
        os.mkdir(self.path("locked"), 0o755)
        r = self.as_nobody("demo", "locked/x.CLN")
        self.assert_one_line_error(r)
        self.assertIn("permission denied", r.stderr)

    def test_long_relative_path_is_judged_as_the_library_sees_it(self):
        # Short as typed (253 bytes), too long once it is made absolute:
        # the library takes the relative name, and so does every command.
        relative = os.path.join(*["d" * 40] * 6, "out.CLN")
        os.makedirs(self.path(os.path.dirname(relative)))
        self.assertLess(len(relative), 260)
        self.assertGreaterEqual(len(self.path(relative)), 260)
        self.ok("demo", relative, "-q")
        self.assertEqual(self.read(relative), self.read("demo.CLN"))
        self.ok("sort", relative, "--key", "code", "-q")  # in place, with its backup
        self.assertTrue(os.path.exists(self.path(relative + "~")))
        self.assertEqual(self.run_tool("check", relative).returncode, 0)
        # Too long even as typed: refused, with the length the library sees.
        deeper = os.path.join(*["d" * 40] * 6, "e" * 10, "out.CLN")
        line = self.assert_one_line_error(self.run_tool("demo", os.path.join(self.dir, deeper)))
        self.assertIn("path too long: the library sees it as " + os.path.join(self.dir, deeper), line)
        self.assertIn("at most 259", line)


class Damage(PrivateTemp):
    def setUp(self):
        super().setUp()
        self.write("cut.CLN", cut_class_table())

    def test_every_command_says_so_in_one_line(self):
        for args in (["info", "cut.CLN"], ["info", "cut.CLN", "--json"], ["export", "cut.CLN"],
                     ["diff", "cut.CLN", "cut.CLN"]):
            with self.subTest(args=args):
                r = self.run_tool(*args)
                self.assertIn(r.returncode, (0, 1), r.stderr)
                lines = r.stderr.splitlines()
                damaged = [l for l in lines if "damaged" in l]
                self.assertGreaterEqual(len(damaged), 1, r.stderr)
                self.assertTrue(all(l.startswith("clntool: warning: cut.CLN: damaged") for l in damaged))
                self.assertIn("class-table-past-end", damaged[0])
        info = self.info_json("cut.CLN")
        self.assertTrue(info["damaged"])
        self.assertIn("class-table-past-end", info["damage"])
        self.assertFalse(self.info_json(self.demo())["damaged"])
        self.assertEqual(self.run_tool("check", "cut.CLN").returncode, 1)

    def test_rewriting_a_damaged_legend_needs_force(self):
        original = self.read("cut.CLN")
        for args in (["sort", "cut.CLN", "--key", "code"], ["sort", "cut.CLN", "--key", "code", "-o", "s.CLN"],
                     ["recode", "cut.CLN", "--to", "GB18030"],
                     ["recode", "cut.CLN", "--to", "GB18030", "-o", "r.CLN"]):
            with self.subTest(args=args):
                r = self.run_tool(*args)
                self.assertEqual(r.returncode, 1)
                self.assertIn("--force", r.stderr.splitlines()[-1])
                self.assertEqual(self.read("cut.CLN"), original)
                self.assertEqual(sorted(os.listdir(self.dir)), ["cut.CLN"])
        self.ok("sort", "cut.CLN", "--key", "code", "--force", "-q")
        self.assertEqual(self.info_json("cut.CLN")["items"][0]["code"], 5)
        self.assertEqual(self.run_tool("check", "cut.CLN").returncode, 0, "the sorted file is whole")


class Leftovers(PrivateTemp):
    def test_info_into_head_leaves_nothing(self):
        self.write("big.CLN", big_legend())
        r = subprocess.run(f"'{TOOL}' info big.CLN | head -1", shell=True, cwd=self.dir, env=self.env,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.stdout, "File: big.CLN\n")
        self.assert_nothing_left("big.CLN")
        self.assertEqual(sorted(os.listdir(self.dir)), ["big.CLN"])

    def test_killed_runs_leave_nothing(self):
        self.write("big.CLN", big_legend())
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGKILL, signal.SIGHUP):
            for args, stdin in ((["export", "big.CLN"], None), (["export", "-"], "big.CLN"),
                                (["info", "big.CLN", "--json"], None)):
                with self.subTest(signal=sig.name, args=args):
                    source = open(self.path(stdin), "rb") if stdin else subprocess.DEVNULL
                    # Nobody reads the output: the run blocks on a full pipe,
                    # half way through, until the signal ends it.
                    p = subprocess.Popen([TOOL, *args], cwd=self.dir, env=self.env, stdin=source,
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                    time.sleep(0.3)
                    self.assertIsNone(p.poll(), "the run should still be writing")
                    p.send_signal(sig)
                    p.wait(timeout=30)
                    p.stdout.close()
                    if stdin:
                        source.close()
                    self.assertNotEqual(p.returncode, 0)
                    self.assert_nothing_left("big.CLN")
                    self.assertEqual(sorted(os.listdir(self.dir)), ["big.CLN"])

    def test_save_cut_short_leaves_no_temporary_file(self):
        # A save writes a temporary file beside its target and renames it
        # into place: a signal while that file exists must take it away.
        record = cb.point_record(block=cb.att_block(values=bytes(4000)))
        self.write("big.CLN", cb.legend([cb.Item(record, code=i) for i in range(5000)]))
        caught = 0
        for attempt in range(10):
            sig = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)[attempt % 3]
            p = subprocess.Popen([TOOL, "sort", "big.CLN", "--key", "code", "--descending", "-o",
                                  "out.CLN", "--overwrite", "-q"], cwd=self.dir, env=self.env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            # Wait for the temporary file to appear, then send the signal.
            while p.poll() is None:
                if any(n.endswith(".tmp") for n in os.listdir(self.dir)):
                    p.send_signal(sig)
                    caught += 1
                    break
            p.wait(timeout=30)
            self.assertEqual(sorted(n for n in os.listdir(self.dir) if n != "out.CLN"), ["big.CLN"])
            self.assert_nothing_left("big.CLN")
        self.assertGreater(caught, 0, "no save was cut short")

    def test_an_interrupted_save_in_place_is_put_back_and_said(self):
        # What a save in place that was killed leaves: the file damaged, and
        # beside it the complete journal of the version before it. The next
        # program that loads the file puts that version back and says so.
        self.demo()
        before = self.read("demo.CLN")
        st = os.stat(self.path("demo.CLN"))
        header = (b"LKJOURN1" + struct.pack("<QQqqII", st.st_dev, st.st_ino, len(before),
                                            st.st_mtime_ns, 0x454E4F44, 0))
        journal = ".legend-%x-%x.journal" % (st.st_dev, st.st_ino)
        self.write(journal, header + before)
        with open(self.path("demo.CLN"), "r+b") as f:
            f.write(b"\xee" * 40)
        r = self.ok("info", "demo.CLN")
        self.assertIn("warning: demo.CLN: an interrupted save had left the file damaged", r.stderr)
        self.assertEqual(self.read("demo.CLN"), before)
        self.assertFalse(os.path.exists(self.path(journal)))
        # Nothing to put back the next time.
        self.assertEqual(self.ok("info", "demo.CLN").stderr, "")


if __name__ == "__main__":
    unittest.main()

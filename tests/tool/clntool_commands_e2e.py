"""End-to-end tests of clntool's diff and recode commands, its code pages,
its messages, and the documents that describe it: the man page, the bash
completion and the JSON Schemas of info and check.

Environment as clntool_e2e.py, and CLNTOOL_DOCS (the docs folder) and
CLNTOOL_COMPLETION (the bash completion script).
Run one group with: clntool_commands_e2e.py Diff
"""
import json
import os
import re
import shlex
import shutil
import struct
import subprocess
import tempfile
import unittest

import cln_bytes as cb
from clntool_e2e import TOOL, ToolCase, odd_legend, one_point, patched
from clntool_files_e2e import cut_class_table

DOCS = os.environ.get("CLNTOOL_DOCS", "")
COMPLETION = os.environ.get("CLNTOOL_COMPLETION", "")
COMMANDS = ["info", "export", "import", "check", "sort", "recode", "diff", "repair", "demo", "help"]


class Diff(ToolCase):
    def setUp(self):
        super().setUp()
        self.demo("a.CLN")
        self.doc = self.export_json("a.CLN")

    def edited(self, edit):
        doc = json.loads(json.dumps(self.doc))
        edit(doc)
        self.write("b.json", json.dumps(doc, ensure_ascii=False).encode())
        self.ok("import", "b.json", "-o", "b.CLN", "-q", "--overwrite")

    def set_byte(self, item, offset, value):
        def edit(doc):
            g = doc["items"][item]["graphic"]
            g["hex"] = g["hex"][:offset * 2] + value + g["hex"][offset * 2 + 2:]
        return edit

    CASES = [
        # (what changes, edit, the line diff must print)
        ("text", lambda d: d["items"][0].__setitem__("primaryText", "泉"),
         'item 0: primaryText: "水井" -> "泉"'),
        ("code", lambda d: d["items"][3].__setitem__("code", 7), "item 3: code: 2001 -> 7"),
        ("class code", lambda d: d["items"][1].__setitem__("classCode", 9), "item 1: classCode: 1 -> 9"),
        ("graphic field", lambda d: d["items"][0]["graphic"]["fields"].__setitem__("f32@6", 9.5),
         "item 0: graphic f32@6: 4.0 -> 9.5"),
        ("attribute value", lambda d: d["items"][0]["attributes"]["values"].__setitem__(1, 1.5),
         "item 0: attribute value ELEV: 45.5 -> 1.5"),
        ("attribute field", lambda d: d["items"][6]["attributes"]["fields"][1].__setitem__("name", "AREA"),
         'item 6: attribute field 1: {"name":"AREA_KM2","type":"double","length":8} -> '
         '{"name":"AREA","type":"double","length":8}'),
        ("class name", lambda d: d["classes"][1].__setitem__("name", "X"), 'class number 2: name: "公共设施" -> "X"'),
        ("class attribute", lambda d: d["classes"][0]["attributes"]["values"].__setitem__(1, 3),
         "class number 1: attribute value LEVEL: 1 -> 3"),
        ("extra item", lambda d: d["items"].append({"type": "line", "primaryText": "new"}),
         "item 9: only in b.CLN"),
        ("missing class", lambda d: d["classes"].pop(), "class number 5: only in a.CLN"),
        ("class taken out of the middle", lambda d: d["classes"].pop(1), "class number 2: only in a.CLN"),
        ("class head", lambda d: d["classHead"].__setitem__("byte4", 3), "class head: byte4: 0 -> 3"),
    ]

    def test_differences_field_by_field(self):
        for name, edit, line in self.CASES:
            with self.subTest(name):
                self.edited(edit)
                r = self.run_tool("diff", "a.CLN", "b.CLN")
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stdout.splitlines(), [line])

    def test_graphic_bytes_outside_the_named_fields(self):
        self.edited(self.set_byte(0, 50, "ab"))
        r = self.run_tool("diff", "a.CLN", "b.CLN", "-q")
        self.assertEqual(r.stdout, 'item 0: graphic bytes 50: "00" -> "ab"\n')

    def test_equal_json_and_errors(self):
        shutil.copy(self.path("a.CLN"), self.path("same.CLN"))
        r = self.run_tool("diff", "a.CLN", "same.CLN")
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assertIn("equal", r.stderr)
        self.edited(lambda d: d["items"][3].__setitem__("code", 7))
        doc = json.loads(self.run_tool("diff", "a.CLN", "b.CLN", "--json").stdout)
        self.assertEqual((doc["a"], doc["b"], doc["equal"]), ("a.CLN", "b.CLN", False))
        self.assertEqual(doc["differences"], [{"item": 3, "class": None, "part": "item", "field": "code",
                                               "a": 2001, "b": 7}])
        self.assertEqual(json.loads(self.run_tool("diff", "a.CLN", "same.CLN", "--json").stdout)["equal"], True)
        self.write("junk.CLN", b"junk")
        for args in (["a.CLN", "missing.CLN"], ["junk.CLN", "a.CLN"], ["a.CLN"], ["a.CLN", "b.CLN", "--key"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_tool("diff", *args).returncode, 2)

    def test_by_code_pairs_items_by_code_then_type(self):
        def edit(doc):
            items = doc["items"]
            items.insert(0, {"type": "point", "primaryText": "new", "code": 5})
            items[4]["primaryText"] = "X"                         # code 2001
            moved = items.pop(2)                                  # code 1002 moves to the end...
            moved.pop("graphic")
            moved["type"] = "line"                                # ...and becomes a line
            items.append(moved)
            items.append({"type": "region", "code": 3001})        # a second 3001, after the first
        self.edited(edit)
        r = self.run_tool("diff", "a.CLN", "b.CLN", "--by", "code")
        self.assertEqual(r.returncode, 1, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0], 'item 1 -> 9 (code 1002): type: "point" -> "line"')
        self.assertIn('item 3 (code 2001): primaryText: "高速公路" -> "X"', lines)
        self.assertEqual([l for l in lines if "only in" in l],
                         ["item 0 (code 5): only in b.CLN", "item 10 (code 3001): only in b.CLN"])
        self.assertFalse(any(l.startswith(("item 6 ", "item 7 ", "item 8 ")) for l in lines), lines)
        doc = json.loads(self.run_tool("diff", "a.CLN", "b.CLN", "--by", "code", "--json").stdout)
        first = doc["differences"][0]
        self.assertEqual({k: first[k] for k in ("item", "itemB", "code", "field")},
                         {"item": 1, "itemB": 9, "code": 1002, "field": "type"})
        # By code, an item inserted at the top is one difference, and order is no difference.
        self.edited(lambda d: d["items"].insert(0, {"type": "line", "code": 9}))
        self.assertGreater(len(self.run_tool("diff", "a.CLN", "b.CLN").stdout.splitlines()), 9)
        self.assertEqual(self.run_tool("diff", "a.CLN", "b.CLN", "--by", "code").stdout,
                         "item 0 (code 9): only in b.CLN\n")
        self.ok("sort", "a.CLN", "--key", "code", "--descending", "-o", "s.CLN", "-q")
        self.assertEqual(self.run_tool("diff", "a.CLN", "s.CLN", "--by", "code").returncode, 0)
        self.assertEqual(self.run_tool("diff", "a.CLN", "s.CLN", "--by", "name").returncode, 2)

    def test_sorted_copy_differs_by_position(self):
        self.ok("sort", "a.CLN", "--key", "code", "--descending", "-o", "b.CLN", "-q")
        lines = self.run_tool("diff", "a.CLN", "b.CLN").stdout.splitlines()
        self.assertIn("item 0: code: 1001 -> 3003", lines)
        self.assertIn('item 0: type: "point" -> "region"', lines)


class Recode(ToolCase):
    def legend_in(self, codepage, items, classes=()):
        doc = {"format": "legendkit-cln", "version": 1, "codePage": codepage, "items": items,
               "classes": list(classes)}
        self.write("in.json", json.dumps(doc, ensure_ascii=False).encode())
        self.ok("import", "in.json", "-o", "in.CLN", "-q", "--overwrite")

    def test_round_trip_and_same_bytes_as_written_directly(self):
        self.demo("utf8.CLN")
        self.demo("gbk.CLN", "--codepage", "GBK")
        self.ok("recode", "utf8.CLN", "--from", "UTF-8", "--to", "GBK", "-o", "recoded.CLN", "-q")
        self.assertEqual(self.read("recoded.CLN"), self.read("gbk.CLN"))
        self.ok("recode", "recoded.CLN", "--from", "GBK", "--to", "UTF-8", "-q")  # in place
        self.assertEqual(self.read("recoded.CLN"), self.read("utf8.CLN"))
        # The default source code page is CLNTOOL_CODEPAGE's.
        self.env["CLNTOOL_CODEPAGE"] = "GBK"
        r = subprocess.run([TOOL, "recode", "gbk.CLN", "--to", "UTF-8", "-o", "-"], cwd=self.dir,
                           env=self.env, capture_output=True, timeout=60)
        self.assertEqual(r.stdout, self.read("utf8.CLN"))

    def test_refusals_name_item_and_field(self):
        long_text = "é" * 100  # 100 bytes in windows-1252, 200 in UTF-8
        cases = [
            ("no representation", "UTF-8", [{"type": "point", "primaryText": "Well"},
                                            {"type": "line", "secondaryText": "水"}], [], "windows-1252",
             'item 1: secondary text: "水" has no representation in code page windows-1252'),
            ("too long", "windows-1252", [{"type": "point", "primaryText": long_text}], [], "UTF-8",
             "item 0: primary text: \"%s\" takes 200 bytes in code page UTF-8, more than the 127" % long_text),
            ("class name too long", "windows-1252", [], [{"number": 4, "name": "é" * 20}], "UTF-8",
             "class 0 (number 4): name: \"%s\" takes 40 bytes in code page UTF-8, more than the 32" % ("é" * 20)),
            ("field name", "UTF-8", [{"type": "point", "attributes": {
                "fields": [{"name": "深度", "type": "long", "length": 4}], "values": [3]}}], [], "windows-1252",
             "item 0: name of attribute field 0:"),
            ("string value", "UTF-8", [{"type": "point", "attributes": {
                "fields": [{"name": "N", "type": "string", "length": 8}], "values": ["井"]}}], [],
             "windows-1252", "item 0: value of attribute field 0:"),
        ]
        for name, source, items, classes, target, message in cases:
            with self.subTest(name):
                self.legend_in(source, items, classes)
                before = self.read("in.CLN")
                line = self.assert_one_line_error(self.run_tool("recode", "in.CLN", "--from", source,
                                                                "--to", target))
                self.assertIn("in.CLN: " + message, line)
                self.assertTrue(line.endswith("nothing written"), line)
                self.assertEqual(self.read("in.CLN"), before)
                self.assertEqual(sorted(os.listdir(self.dir)), ["in.CLN", "in.json"])

    def test_undecodable_input_and_unknown_code_page(self):
        self.demo("gbk.CLN", "--codepage", "GBK")
        line = self.assert_one_line_error(self.run_tool("recode", "gbk.CLN", "--from", "UTF-8", "--to", "GBK",
                                                        "-o", "x.CLN"))
        self.assertIn("item 0: primary text: does not decode in code page UTF-8", line)
        line = self.assert_one_line_error(self.run_tool("recode", "gbk.CLN", "--to", "no-such", "-o", "x.CLN"), 2)
        self.assertIn("unknown code page 'no-such'", line)
        self.assertFalse(os.path.exists(self.path("x.CLN")))


class CodePages(ToolCase):
    def test_undecodable_texts_are_said_once_with_a_suggestion(self):
        self.demo("gbk.CLN", "--codepage", "GBK")
        for args in (["info", "gbk.CLN"], ["export", "gbk.CLN"], ["info", "gbk.CLN", "gbk.CLN", "--json"],
                     ["check", "gbk.CLN"]):
            with self.subTest(args=args):
                r = self.run_tool(*args)
                notices = [l for l in r.stderr.splitlines() if "do not decode" in l]
                self.assertEqual(len(notices), 1, r.stderr)
                self.assertIn("gbk.CLN", notices[0])
                self.assertIn("code page UTF-8", notices[0])
                self.assertTrue(notices[0].endswith("try --codepage GBK"), notices[0])
        # info and export count the same texts: item texts, class names,
        # attribute field names and string values.
        counts = {args[0]: re.search(r"warning: (\d+) texts", self.run_tool(*args).stderr).group(1)
                  for args in (["info", "gbk.CLN"], ["export", "gbk.CLN"])}
        self.assertEqual(counts["info"], counts["export"])
        r = self.run_tool("info", "gbk.CLN", "--codepage", "GBK")
        self.assertNotIn("decode", r.stderr)
        self.assertIn("水井", r.stdout)
        self.assertNotIn("decode", self.run_tool("info", self.demo()).stderr)

    def test_default_from_the_environment(self):
        self.demo("gbk.CLN", "--codepage", "GBK")
        self.env["CLNTOOL_CODEPAGE"] = "GBK"
        info = self.info_json("gbk.CLN")
        self.assertEqual((info["codePage"], info["items"][0]["primaryText"]), ("GBK", "水井"))
        self.assertEqual(self.run_tool("info", "gbk.CLN").stderr, "")
        # An option beats the environment.
        self.assertEqual(self.info_json("gbk.CLN", "--codepage", "UTF-8")["codePage"], "UTF-8")
        self.env["CLNTOOL_CODEPAGE"] = "no-such"
        self.assertIn("unknown code page 'no-such'", self.assert_one_line_error(self.run_tool("info", "gbk.CLN"), 2))

    def test_check_tells_texts_that_do_not_decode(self):
        self.demo("gbk.CLN", "--codepage", "GBK")
        r = self.run_tool("check", "gbk.CLN", "--codepage", "UTF-8")
        self.assertEqual(r.returncode, 0, "undecodable texts are notes")
        self.assertIn("gbk.CLN:16: note: text-undecodable: item 0: the primary text does not decode in "
                      "code page UTF-8", r.stdout)
        self.assertTrue(any(": class 0: the name does not decode" in l for l in r.stdout.splitlines()))
        r = self.run_tool("check", "gbk.CLN", "--codepage", "GBK")
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assertEqual(self.run_tool("check", "gbk.CLN", "--codepage", "no-such").returncode, 2)

    def test_sort_takes_a_collation(self):
        doc = {"format": "legendkit-cln", "version": 1, "codePage": "UTF-8",
               "items": [{"type": "point", "primaryText": t} for t in ("Zebra", "Äpfel", "Apfel", "zulu")]}
        self.write("t.json", json.dumps(doc, ensure_ascii=False).encode())
        self.ok("import", "t.json", "-o", "t.CLN", "-q")
        cases = [("sv", ["Apfel", "Zebra", "zulu", "Äpfel"]), ("de", ["Apfel", "Äpfel", "Zebra", "zulu"]),
                 ("de_DE.UTF-8", ["Apfel", "Äpfel", "Zebra", "zulu"])]
        for locale, order in cases:
            with self.subTest(locale=locale):
                self.ok("sort", "t.CLN", "--key", "primary", "--locale", locale, "-o", "s.CLN", "-q", "--overwrite")
                self.assertEqual([i["primaryText"] for i in self.info_json("s.CLN")["items"]], order)
        for bad in ("xx_YY", "de;rm", "zz"):
            with self.subTest(locale=bad):
                line = self.assert_one_line_error(self.run_tool("sort", "t.CLN", "--key", "primary",
                                                                "--locale", bad, "-o", "u.CLN"))
                self.assertIn("locale", line)
                self.assertFalse(os.path.exists(self.path("u.CLN")))


class Messages(ToolCase):
    def test_mistyped_command_suggests_the_nearest(self):
        cases = [("exprot", "export"), ("imprt", "import"), ("chek", "check"), ("sotr", "sort"),
                 ("inof", "info"), ("recod", "recode"), ("dif", "diff")]
        for typed, meant in cases:
            with self.subTest(typed=typed):
                line = self.assert_one_line_error(self.run_tool(typed, "x.CLN"), 2)
                self.assertEqual(line, f"clntool: error: unknown command '{typed}'; did you mean '{meant}'?")
        line = self.assert_one_line_error(self.run_tool("frobnicate"), 2)
        self.assertIn("unknown command 'frobnicate'", line)
        self.assertNotIn("did you mean", line)

    def test_parser_complaints_in_the_tools_words(self):
        self.demo()
        cases = [
            ([], "a command is required (see 'clntool --help')"),
            (["info", "-lead.CLN"], "FILE is required; a file name that begins with '-' follows '--': "
                                    "clntool info -- -lead.CLN (see 'clntool info --help')"),
            (["info", "demo.CLN", "-lead.CLN"], "unknown option '-lead.CLN'; a file name that begins with "
                                                "'-' follows '--': clntool info -- -lead.CLN (see 'clntool info --help')"),
            (["diff", "demo.CLN", "demo.CLN", "c"], "unexpected argument 'c' (see 'clntool diff --help')"),
            (["sort", "demo.CLN", "--key", "kode"], "--key: 'kode' is not one of primary, secondary, type, "
                                                   "code, class; did you mean 'code'? (see 'clntool sort --help')"),
            (["sort", "demo.CLN", "--key", "code", "--overwite"],
             "unknown option '--overwite'; did you mean '--overwrite'? (see 'clntool sort --help')"),
            (["sort", "demo.CLN", "--key"], "--key needs a value (see 'clntool sort --help')"),
            (["sort", "demo.CLN", "--key", "code", "--key", "type"],
             "--key is given more than once (see 'clntool sort --help')"),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                r = self.run_tool(*args)
                self.assertEqual(r.returncode, 2, r.stderr)  # bad usage, whatever the command
                self.assertEqual(r.stderr, "clntool: error: " + said + "\n")
        # As the message says: after "--" the name is a file.
        shutil.copy(self.path("demo.CLN"), self.path("-lead.CLN"))
        self.assertIn("File: -lead.CLN", self.ok("info", "--", "-lead.CLN").stdout)

    def test_mistyped_json_member_suggests_the_nearest(self):
        doc = {"format": "legendkit-cln", "version": 1, "items": [{"type": "point", "primarytext": "x"}]}
        self.write("typo.json", json.dumps(doc).encode())
        line = self.assert_one_line_error(self.run_tool("import", "typo.json", "-o", "out.CLN"))
        self.assertEqual(line, "clntool: error: typo.json: /items/0/primarytext: unknown member; "
                               "did you mean 'primaryText'?")

    def test_quiet_before_or_after_the_command(self):
        for args in (["-q", "demo", "a.CLN"], ["demo", "b.CLN", "-q"], ["--quiet", "demo", "c.CLN"]):
            with self.subTest(args=args):
                r = self.ok(*args)
                self.assertEqual(r.stderr, "")
        self.assertIn("wrote d.CLN", self.ok("demo", "d.CLN").stderr)

    def test_help_command(self):
        for command in COMMANDS[:-1]:
            with self.subTest(command=command):
                self.assertEqual(self.ok("help", command).stdout, self.ok(command, "--help").stdout)
        self.assertEqual(self.ok("help").stdout, self.ok("--help").stdout)
        line = self.assert_one_line_error(self.run_tool("help", "exprot"), 2)
        self.assertIn("did you mean 'export'", line)


def help_options(command):
    """The options that `clntool COMMAND --help` lists, as (short, long) names."""
    out = subprocess.run([TOOL, *([command] if command else []), "--help"], capture_output=True,
                         text=True, check=True, timeout=60).stdout
    section = out.split("Options:", 1)[1].split("Subcommands:", 1)[0]
    names = set()
    for line in section.splitlines():
        m = re.match(r"^  (-[\w-]+(?:,--[\w-]+)?)", line)
        if m:
            names.update(m.group(1).split(","))
    return names - {"-h", "--help"}


class ManPage(unittest.TestCase):
    """The man page and --help cannot drift: every command and option of one is in the other."""

    def setUp(self):
        with open(os.path.join(DOCS, "clntool.1"), encoding="utf-8") as f:
            self.page = f.read()

    def sections(self):
        parts = re.split(r'^\.SS "clntool (\w+)', self.page, flags=re.M)
        return {parts[i]: parts[i + 1] for i in range(1, len(parts), 2)}

    def options_in(self, text):
        """The options that the .B and .BR lines of a part of the page name."""
        names = set()
        for line in text.splitlines():
            if line.startswith((".B ", ".BR ")):
                for name in re.findall(r"\\-(?:\\-)?[a-z][a-z0-9]*(?:\\-[a-z0-9]+)*", line):
                    names.add(name.replace("\\-", "-"))
        return names - {"-h", "--help"}

    def test_commands_and_options_match_the_help(self):
        sections = self.sections()
        listed = subprocess.run([TOOL, "--help"], capture_output=True, text=True, check=True,
                                timeout=60).stdout.split("Subcommands:", 1)[1]
        commands = [line.split()[0] for line in listed.splitlines() if line.strip()]
        self.assertEqual(sorted(commands), sorted(sections))
        for command in commands:
            with self.subTest(command=command):
                body = sections[command].split("\n.SH", 1)[0]
                self.assertEqual(self.options_in(body), help_options(command) - {"--version"})
        top = self.page.split(".SH OPTIONS", 1)[1].split(".SH COMMANDS", 1)[0]
        self.assertEqual(self.options_in(top), help_options(None))

    def test_page_renders_without_warnings(self):
        if shutil.which("groff") is None:
            self.skipTest("groff is not installed")
        r = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=self.page, capture_output=True,
                           text=True, timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, ""))


class Readme(unittest.TestCase):
    """The README shows every command with every option of its --help, in
    the usage line of its section (`clntool COMMAND ...`); an option with a
    short and a long name counts once, and the options that the README
    describes for all commands at once (-q, --codepage, --json) are not
    repeated there."""

    def test_every_command_and_option(self):
        with open(os.path.join(DOCS, os.pardir, "README.md"), encoding="utf-8") as f:
            text = f.read()
        tool = text.split("## The command-line tool: clntool", 1)[1].split("\n## ", 1)[0]
        for command in COMMANDS[:-1]:
            with self.subTest(command=command):
                usage = " ".join(re.findall(r"`clntool %s(?: [^`]*)?`" % command, tool))
                self.assertTrue(usage, "no usage line for " + command)
                named = set(re.findall(r"-[-\w]+", usage))
                out = subprocess.run([TOOL, command, "--help"], capture_output=True, text=True, check=True,
                                     timeout=60).stdout.split("Options:", 1)[1]
                for names in re.findall(r"^  (-[\w-]+(?:,--[\w-]+)?)", out, flags=re.M):
                    names = set(names.split(","))
                    if names & {"-h", "-q", "--codepage", "--json"}:
                        continue
                    self.assertTrue(names & named, f"{sorted(names)} missing from: {usage}")


BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"


class Completion(unittest.TestCase):
    """The completion as a user's bash runs it: found and loaded on demand by
    bash-completion from the user's completions folder, and sourced by hand
    in a bash without bash-completion."""

    def setUp(self):
        if not os.path.exists(BASH_COMPLETION):
            if os.environ.get("CI") == "true":
                self.fail("bash-completion is not installed: scripts/setup-deps.sh installs it")
            self.skipTest("bash-completion is not installed")
        self.user_dir = tempfile.mkdtemp(prefix="clntool-completion-")
        os.mkdir(os.path.join(self.user_dir, "completions"))
        shutil.copy(COMPLETION, os.path.join(self.user_dir, "completions", "clntool"))
        self.addCleanup(shutil.rmtree, self.user_dir, True)

    def complete(self, *words, loader=True):
        # The command line as bash hands it over: the words, the line and
        # the cursor at its end ('' is an empty word being completed).
        line = " ".join(["clntool", *["" if w == "''" else w for w in words]])
        setup = (f"source {BASH_COMPLETION}; __load_completion clntool || exit 3; "
                 if loader else f"source {shlex.quote(COMPLETION)}; ")
        script = (setup + "spec=$(complete -p clntool) || exit 4; fn=${spec#*-F }; fn=${fn%% *}; "
                  f"COMP_WORDS=(clntool {' '.join(words)}); COMP_CWORD={len(words)}; "
                  f"COMP_LINE={shlex.quote(line)}; COMP_POINT=${{#COMP_LINE}}; "
                  '"$fn" clntool "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"; '
                  "printf '%s\\n' \"${COMPREPLY[@]}\"")
        env = dict(os.environ, BASH_COMPLETION_USER_DIR=self.user_dir)
        r = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], capture_output=True, text=True,
                           timeout=60, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        return set(filter(None, r.stdout.splitlines()))

    def test_sourced_without_bash_completion(self):
        self.assertEqual(self.complete("ex", loader=False), {"export"})
        self.assertEqual(self.complete("sort", "x.CLN", "--key", "c", loader=False), {"code", "class"})

    def test_commands_and_their_options(self):
        self.assertEqual(self.complete("ex"), {"export"})
        self.assertEqual(self.complete("''"), set(COMMANDS))
        self.assertEqual(self.complete("-q", "rec"), {"recode"})
        self.assertEqual(self.complete("-q", "re"), {"recode", "repair"})
        self.assertEqual(self.complete("help", "d"), {"diff", "demo"})
        self.assertEqual(self.complete("sort", "x.CLN", "--key", "c"), {"code", "class"})
        self.assertEqual(self.complete("info", "--format", "''"), {"text", "json"})
        for command in COMMANDS[:-1]:
            with self.subTest(command=command):
                self.assertEqual(self.complete(command, "-") - {"-h", "--help"}, help_options(command))
        self.assertEqual(self.complete("-") - {"-h", "--help"}, help_options(None))


class OutputSchemas(ToolCase):
    def validator(self, name):
        import jsonschema
        with open(os.path.join(DOCS, name), encoding="utf-8") as f:
            schema = json.load(f)
        cls = jsonschema.validators.validator_for(schema)
        cls.check_schema(schema)
        return cls(schema, format_checker=cls.FORMAT_CHECKER)

    def test_info_and_check_output_validate(self):
        info = self.validator("clntool-info.schema.json")
        check = self.validator("clntool-check.schema.json")
        self.demo()
        self.demo("gbk.CLN", "--codepage", "GBK")
        self.write("odd.CLN", odd_legend())
        self.write("cut.CLN", cut_class_table())
        self.write("bad.CLN", patched(one_point(), 16 + 257, struct.pack("<i", 50)))
        self.write("junk.CLN", b"QELT")
        for name in ("demo.CLN", "gbk.CLN", "odd.CLN", "cut.CLN"):
            with self.subTest(info=name):
                info.validate(json.loads(self.run_tool("info", name, "--json").stdout))
                check.validate(json.loads(self.run_tool("check", name, "--json").stdout))
        info.validate(json.loads(self.run_tool("info", "demo.CLN", "odd.CLN", "--json").stdout))
        several = json.loads(self.run_tool("check", "demo.CLN", "bad.CLN", "junk.CLN", "missing.CLN",
                                           "--json").stdout)
        check.validate(several)
        self.assertEqual([r["status"] for r in several], ["clean", "problems", "not-a-legend", "unreadable"])

    def test_schemas_refuse_what_the_tool_never_writes(self):
        info = self.validator("clntool-info.schema.json")
        check = self.validator("clntool-check.schema.json")
        self.demo()
        i = json.loads(self.run_tool("info", "demo.CLN", "--json").stdout)
        c = json.loads(self.run_tool("check", "demo.CLN", "--json").stdout)
        for mutate in (lambda d: d.pop("file"), lambda d: d["items"][0].__setitem__("classCode", 256),
                       lambda d: d["items"][0]["attributes"].__setitem__("kind", "other"),
                       lambda d: d.__setitem__("fileSize", -1)):
            bad = json.loads(json.dumps(i))
            mutate(bad)
            self.assertFalse(info.is_valid(bad))
        for mutate in (lambda d: d.__setitem__("status", "fine"), lambda d: d.__setitem__("fileSize", -1),
                       lambda d: d["problems"].append({"offset": -1})):
            bad = json.loads(json.dumps(c))
            mutate(bad)
            self.assertFalse(check.is_valid(bad))


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""The access table's trace check against small tables and traces: what it
lets pass, what it refuses, and that it names what it refuses."""

import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import access_table  # noqa: E402

TABLE = """# project

### What the daemon touches

Some words.

| name | kind | operations | when | allowed by | reached |
| --- | --- | --- | --- | --- | --- |
| `/sys/class/display/*/{enable,mode}` | file | read, write | start-up | `sysfs_x:file { open read write }` | tested |
| `/cache/display.cfg.tmp.??????` | file | create, rename | save | `cache_x:file create; cache_dir:dir { add_name }` | tested |
| `media.sink.audio` | property | set | hot-plug | `prop_x:property_service set` | tested |
| `/cache/display.trial` | file | read | trial | `cache_x:file read` | pending (the trial record) |

## Next
"""


class TraceCheck(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.readme = os.path.join(self.dir.name, "device.md")
        self.traces = os.path.join(self.dir.name, "traces")
        os.mkdir(self.traces)
        self.write_readme(TABLE)

    def tearDown(self):
        self.dir.cleanup()

    def write_readme(self, text):
        with open(self.readme, "w", encoding="utf-8") as f:
            f.write(text)

    def trace(self, name, *lines):
        with open(os.path.join(self.traces, name + ".trace"), "w", encoding="utf-8") as f:
            f.write("".join("\t".join(line) + "\n" for line in lines))

    def check(self):
        out = io.StringIO()
        ok = access_table.check_trace(self.readme, self.traces, out)
        return ok, out.getvalue()

    def reach_every_tested_row(self):
        self.trace("A.one", ("file", "write", "/sys/class/display/hdmi0/enable"),
                   ("file", "create", "/cache/display.cfg.tmp.Ab12Zq"))
        self.trace("B.two", ("property", "set", "media.sink.audio"))

    def test_accesses_inside_the_table_with_every_row_reached_pass_and_pending_rows_are_listed(self):
        self.reach_every_tested_row()
        self.trace("C.three", ("file", "read", "/sys/class/display/tv0/mode"))
        ok, out = self.check()
        self.assertTrue(ok, out)
        self.assertIn("PENDING device.md line", out)
        self.assertIn("/cache/display.trial", out)
        self.assertNotIn("FAIL", out)

    def test_accesses_the_table_does_not_allow_fail_naming_the_access_and_its_test(self):
        cases = [
            # (access, what the failure says)
            (("file", "write", "/sys/class/display/hdmi0/modes"), "access not in the table"),
            # a star stands for one path component, never for a slash
            (("file", "write", "/sys/class/display/a/b/enable"), "access not in the table"),
            # a question mark stands for exactly one character
            (("file", "create", "/cache/display.cfg.tmp.Ab12Z"), "access not in the table"),
            (("file", "unlink", "/cache/display.cfg.tmp.Ab12Zq"), "operation not in the table"),
            (("property", "get", "media.sink.audio"), "operation not in the table"),
            # the kind counts: a file with a property's name is another access
            (("file", "set", "media.sink.audio"), "access not in the table"),
        ]
        for access, message in cases:
            with self.subTest(access=access):
                for name in os.listdir(self.traces):
                    os.unlink(os.path.join(self.traces, name))
                self.reach_every_tested_row()
                self.trace("Suite.Culprit", access)
                ok, out = self.check()
                self.assertFalse(ok, out)
                self.assertIn(message, out)
                self.assertIn(access[2], out)
                self.assertIn("Suite.Culprit", out)

    def test_a_row_no_test_reaches_fails_naming_the_row(self):
        self.trace("A.one", ("file", "write", "/sys/class/display/hdmi0/enable"),
                   ("property", "set", "media.sink.audio"))
        ok, out = self.check()
        self.assertFalse(ok, out)
        self.assertIn("FAIL device.md line 10 (file /cache/display.cfg.tmp.??????) is reached by no test", out)

    def test_a_pending_row_that_a_test_reaches_fails_until_it_is_marked_tested(self):
        self.reach_every_tested_row()
        self.trace("T.trial", ("file", "read", "/cache/display.trial"))
        ok, out = self.check()
        self.assertFalse(ok, out)
        self.assertIn("mark it tested", out)
        self.write_readme(TABLE.replace("pending (the trial record)", "tested"))
        ok, out = self.check()
        self.assertTrue(ok, out)

    def test_no_trace_at_all_fails_instead_of_passing_on_nothing(self):
        ok, out = self.check_with_error()
        self.assertFalse(ok)
        self.assertIn("no end-to-end test ran", out)

    def test_a_malformed_table_or_trace_is_refused(self):
        cases = [
            TABLE.replace("| reached |", "| status |"),
            TABLE.replace("`sysfs_x:file { open read write }`", "`sysfs_x file`"),
            TABLE.replace("| tested |\n| `media", "| maybe |\n| `media"),
            TABLE.replace("{enable,mode}", "{enable,mode"),
            TABLE.replace("### What the daemon touches", "### Something else"),
        ]
        self.reach_every_tested_row()
        for text in cases:
            with self.subTest(text=text[:0]):
                self.write_readme(text)
                ok, _ = self.check_with_error()
                self.assertFalse(ok)
        self.write_readme(TABLE)
        self.trace("Bad.line", ("file", "read"))
        ok, out = self.check_with_error()
        self.assertFalse(ok)
        self.assertIn("not KIND<TAB>OP<TAB>NAME", out)

    def check_with_error(self):
        try:
            return self.check()
        except access_table.TableError as e:
            return False, str(e)


class Patterns(unittest.TestCase):
    def test_braces_stars_and_question_marks(self):
        cases = [
            ("/cache{,/}", "/cache", True),
            ("/cache{,/}", "/cache/", True),
            ("/cache{,/}", "/cache//", False),
            ("/dev/block/{platform/*/by-name/baseparamer,qvnand_baseparamer}",
             "/dev/block/platform/ff0f0000.qvsdmmc/by-name/baseparamer", True),
            ("/dev/block/{platform/*/by-name/baseparamer,qvnand_baseparamer}",
             "/dev/block/qvnand_baseparamer", True),
            ("/dev/block/{platform/*/by-name/baseparamer,qvnand_baseparamer}",
             "/dev/block/platform/a/b/by-name/baseparamer", False),
            ("/sys/class/graphics/fb*/scale", "/sys/class/graphics/fb12/scale", True),
            ("/sys/class/graphics/fb*/scale", "/sys/class/graphics/fb1/scaled", False),
            ("a.{x,{y,z}}", "a.z", True),
            ("a.b", "aXb", False),
        ]
        for pattern, name, expected in cases:
            with self.subTest(pattern=pattern, name=name):
                row = access_table.Row(1, pattern, "file", ["read"], "", [("t", "file", ["read"])], "tested")
                self.assertEqual(row.matches("file", name), expected)


if __name__ == "__main__":
    unittest.main()

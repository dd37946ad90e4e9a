"""The load pass: every failure stops the run before any file is touched."""
import os
import subprocess

from cli_harness import CliTestCase, variants, FIVE_STEPS, weapon
from test_stop import needs_strace, traced_environment

WEAPON_A = weapon(b"wpn_a")
WEAPON_B = weapon(b"wpn_b")


class LoadTest(CliTestCase):
    def assertUntouched(self, files):
        for name, data in files.items():
            self.assertEqual(self.read(name), data, name)
            self.assertFalse(self.exists(name + ".bak"), name)

    def test_missing_settings_file(self):
        self.write("a.ltx", WEAPON_A)
        import os
        os.remove(self.path("velkinor.ltx"))
        settings = self.settings_shown()
        self.assertRun(["a.ltx"], 1, b"Error opening file '%s': No such file or directory\n"
                                     b"Error loading %s\n" % (settings, settings))
        self.assertUntouched({"a.ltx": WEAPON_A})

    def test_duplicate_section_in_settings(self):
        self.write("velkinor.ltx", b"[velkinor]\r\n[velkinor]\r\n")
        self.write("a.ltx", WEAPON_A)
        settings = self.settings_shown()
        self.assertRun(["a.ltx"], 1, b"ERROR: duplicate section 'velkinor' found while loading %s\n"
                                     b"Error loading %s\n" % (settings, settings))
        self.assertUntouched({"a.ltx": WEAPON_A})

    def test_duplicate_section_between_arguments_stops_before_any_rewrite(self):
        self.write("a.ltx", WEAPON_A)
        self.write("b.ltx", WEAPON_B + WEAPON_A)
        self.assertRun(["a.ltx", "b.ltx"], 1,
                       b"ERROR: duplicate section 'wpn_a' found while loading b.ltx\n"
                       b"Error loading b.ltx\n")
        self.assertUntouched({"a.ltx": WEAPON_A, "b.ltx": WEAPON_B + WEAPON_A})

    def test_missing_argument_stops_before_any_rewrite(self):
        self.write("a.ltx", WEAPON_A)
        self.assertRun(["a.ltx", "gone.ltx"], 1,
                       b"Error opening file 'gone.ltx': No such file or directory\n"
                       b"Error loading gone.ltx\n")
        self.assertUntouched({"a.ltx": WEAPON_A})

    def test_failing_include_line_only_reports(self):
        self.write("a.ltx", b"#include \"weapons\\gone.ltx\"\r\n" + WEAPON_A)
        self.assertRun(["a.ltx"], 0,
                       b"Error opening file 'weapons\\gone.ltx': No such file or directory\n"
                       b"Modifying a\ndispersion_factor = 0.500000\ndisp_decr = 0.05000\n")

    def test_include_cycle_is_reported_and_the_run_goes_on(self):
        self.write("a.ltx", b"#include \"sub\\b.ltx\"\r\n" + WEAPON_A)
        self.write("sub/b.ltx", b"#include \"..\\a.ltx\"\r\n[b_only]\r\n")
        status, out, err = self.run_tool("a.ltx")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, b"ERROR: include cycle: 'sub\\..\\a.ltx' is already being loaded\n"
                              b"Modifying a\ndispersion_factor = 0.500000\ndisp_decr = 0.05000\n")
        self.assertEqual(self.read("a.ltx"),
                         b"#include \"sub\\b.ltx\"\r\n" + WEAPON_A + variants(b"wpn_a", FIVE_STEPS))

    def test_parents_from_earlier_arguments_and_included_files(self):
        self.write("weapons/base.ltx", weapon(b"wpn_base"))
        self.write("a.ltx", b"#include \"weapons\\base.ltx\"\r\n[wpn_a]:wpn_base\r\n")
        self.write("b.ltx", b"[wpn_b]:wpn_a\r\n")
        status, _, err = self.run_tool("a.ltx", "b.ltx")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(self.read("b.ltx"), b"[wpn_b]:wpn_a\r\n" + variants(b"wpn_b", FIVE_STEPS))


@needs_strace
class LoadOrderTest(CliTestCase):
    """Files are opened in the order they are loaded: a load that fails
    before a named pipe never opens it (its writer would take that for the
    reader it waits for)."""

    def test_a_named_pipe_after_a_failing_file_is_never_opened(self):
        self.write("a.ltx", WEAPON_A)
        # The loader takes a while to reach the second wpn_b, long enough for
        # a file read early to be the pipe.
        lines = b"".join(b"k%d = %d\r\n" % (i, i) for i in range(600000))
        self.write("b.ltx", WEAPON_B + lines + WEAPON_B)
        later = ["c%d.ltx" % i for i in range(3)]
        for name in later:
            self.write(name, b"[%s]\r\n" % name.encode())
        os.mkfifo(self.path("pipe.ltx"))
        trace = os.path.join(self.dir, "..", os.path.basename(self.dir) + ".trace")
        args = ["a.ltx", "b.ltx"] + later + ["pipe.ltx"]
        proc = subprocess.run(["strace", "-f", "-qq", "-o", trace, "-e", "trace=open,openat",
                               self.tool] + args, cwd=self.dir, capture_output=True, timeout=300,
                              env=traced_environment())
        with open(trace) as f:
            opened = f.read()
        os.remove(trace)
        self.assertEqual((proc.returncode, proc.stdout),
                         (1, b"ERROR: duplicate section 'wpn_b' found while loading b.ltx\n"
                             b"Error loading b.ltx\n"))
        self.assertIn('"b.ltx"', opened)
        self.assertNotIn('"pipe.ltx"', opened)

"""Arguments, the usage line and where the settings file is looked for."""
import os

import cli_harness
from cli_harness import CliTestCase, DEFAULT_SETTINGS, IS_WINDOWS_PROGRAM, variants, FIVE_STEPS

WEAPON = b"[wpn]\r\nammo_mag_size = 30\r\nfire_dispersion_base = 0.4\r\n"


def skip_unless_argv0_is_ours(test):
    """Under Windows argv[0] is the program's own path; an emulator (valgrind,
    qemu) starts the program by the name it is given, so a made-up name fails."""
    if IS_WINDOWS_PROGRAM:
        test.skipTest("argv[0] is the program's own path under Windows")
    if cli_harness.EMULATOR:
        test.skipTest("an emulator runs the program by its name: argv[0] cannot differ")


class UsageTest(CliTestCase):
    def test_no_argument_prints_usage_with_the_bare_tool_name(self):
        self.assertRun([], 1, b"USAGE: velkinor file1 [file2 ...]\n")

    def test_usage_names_the_tool_without_directory_or_extension(self):
        skip_unless_argv0_is_ours(self)
        self.assertRun([], 1, b"USAGE: gen file1 [file2 ...]\n", argv0="/some/dir.d/gen.exe")

    def test_settings_come_from_the_tools_own_path(self):
        skip_unless_argv0_is_ours(self)
        self.write("w.ltx", WEAPON)
        # Started as 'gen' the tool reads gen.ltx, which is missing here.
        status, out, err = self.run_tool("w.ltx", argv0="gen")
        self.assertEqual((status, out), (1, b"Error opening file 'gen.ltx'Error loading gen.ltx\n"))
        self.assertEqual(err, b"No such file or directory\n")
        # A directory with a '.' does not take part: 'tools.d/gen' reads 'tools.d/gen.ltx'.
        self.write("tools.d/gen.ltx", DEFAULT_SETTINGS)
        status, out, err = self.run_tool("w.ltx", argv0="tools.d/gen")
        self.assertEqual((status, err), (0, b""), out)
        self.assertEqual(self.read("w.ltx"), WEAPON + variants(b"wpn", FIVE_STEPS))

    def test_empty_argument_fails_to_open(self):
        status, out, err = self.run_tool("")
        self.assertEqual((status, out), (1, b"Error opening file ''Error loading \n"))
        self.assertNotEqual(err, b"")

    def test_include_argument_is_loaded_but_not_rewritten(self):
        base = b"[wpn_base]\r\nammo_mag_size = 30\r\nfire_dispersion_base = 0.4\r\n"
        self.write("base.ltx", base)
        self.write("w.ltx", b"[wpn_a]:wpn_base\r\n")
        self.assertRun(["--include=base.ltx", "w.ltx"], 0,
                       b"Modifying w\ndispersion_factor = 0.500000\ndisp_decr = 0.05000\n")
        self.assertEqual(self.read("base.ltx"), base)
        self.assertFalse(self.exists("base.ltx.bak"))
        self.assertEqual(self.read("w.ltx"), b"[wpn_a]:wpn_base\r\n" + variants(b"wpn_a", FIVE_STEPS))

    def test_include_prefix_counts_only_at_the_start(self):
        status, out, _ = self.run_tool("x--include=y")
        self.assertEqual((status, out), (1, b"Error opening file 'x--include=y'Error loading x--include=y\n"))

    def test_wildcard_in_include_is_not_expanded(self):
        self.write("a.ltx", WEAPON)
        status, out, _ = self.run_tool("--include=*.ltx", "a.ltx")
        self.assertEqual((status, out), (1, b"Error opening file '*.ltx'Error loading *.ltx\n"))
        self.assertEqual(self.read("a.ltx"), WEAPON)

"""Arguments, the usage line and where the settings file is looked for."""
import os
import re

import cli_harness
from cli_harness import CliTestCase, DEFAULT_SETTINGS, IS_WINDOWS_PROGRAM, variants, FIVE_STEPS, weapon

WEAPON = weapon()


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
        # Started as 'tools.d/gen' the tool reads tools.d/gen.ltx, which is
        # missing here; a directory with a '.' does not take part.
        status, out, err = self.run_tool("w.ltx", argv0="tools.d/gen")
        self.assertEqual((status, out, err),
                         (1, b"Error opening file 'tools.d/gen.ltx': No such file or directory\n"
                             b"Error loading tools.d/gen.ltx\n", b""))
        self.write("tools.d/gen.ltx", DEFAULT_SETTINGS)
        status, out, err = self.run_tool("w.ltx", argv0="tools.d/gen")
        self.assertEqual((status, err), (0, b""), out)
        self.assertEqual(self.read("w.ltx"), WEAPON + variants(b"wpn", FIVE_STEPS))

    def test_bare_name_reads_the_settings_beside_the_program(self):
        # A bare name is what a shell passes for a program found through
        # PATH: the settings are those beside the running program, not a
        # gen.ltx of the current directory.
        skip_unless_argv0_is_ours(self)
        self.write("velkinor.ltx", b"[velkinor]\r\nsuffix_format = _v%d\r\nnum_sections = 1\r\n"
                                   b"dispersion_factor = 0.25\r\n")
        self.write("gen.ltx", DEFAULT_SETTINGS)
        self.write("w.ltx", WEAPON)
        self.assertRun(["w.ltx"], 0, b"Modifying w\ndispersion_factor = 0.250000\n"
                                     b"disp_decr = 0.10000\n", argv0="gen")
        self.assertEqual(self.read("w.ltx"), WEAPON + variants(b"wpn", [b"0.40000", b"0.30000"]))

    def test_empty_argument_fails_to_open(self):
        status, out, err = self.run_tool("")
        self.assertEqual(status, 1)
        self.assertRegex(out, rb"^Error opening file '': [^\n]+\nError loading \n$")
        self.assertEqual(err, b"")

    def test_include_argument_is_loaded_but_not_rewritten(self):
        base = weapon(b"wpn_base")
        self.write("base.ltx", base)
        self.write("w.ltx", b"[wpn_a]:wpn_base\r\n")
        self.assertRun(["--include=base.ltx", "w.ltx"], 0,
                       b"Modifying w\ndispersion_factor = 0.500000\ndisp_decr = 0.05000\n")
        self.assertEqual(self.read("base.ltx"), base)
        self.assertFalse(self.exists("base.ltx.bak"))
        self.assertEqual(self.read("w.ltx"), b"[wpn_a]:wpn_base\r\n" + variants(b"wpn_a", FIVE_STEPS))

    def test_include_prefix_counts_only_at_the_start(self):
        status, out, _ = self.run_tool("x--include=y")
        self.assertEqual((status, out), (1, b"Error opening file 'x--include=y': No such file or "
                                            b"directory\nError loading x--include=y\n"))

    def test_started_by_its_full_path_from_another_directory(self):
        # As Explorer starts it for files dropped on it: by the program's full
        # path, in some other directory, with the files' full paths. The
        # settings beside the program count, not those in the directory.
        tool = self.install_copy("tools.d/gen")
        self.write("tools.d/gen.ltx", b"[velkinor]\r\nsuffix_format = _v%d\r\nnum_sections = 1\r\n"
                                      b"dispersion_factor = 0.25\r\n")
        self.write("elsewhere/gen.ltx", b"[velkinor]\r\n")
        self.write("data/w.ltx", WEAPON)
        self.assertRun([self.native_path("data/w.ltx")], 0,
                       b"Modifying w\ndispersion_factor = 0.250000\ndisp_decr = 0.10000\n",
                       program=tool, cwd="elsewhere")
        self.assertEqual(self.read("data/w.ltx"), WEAPON + variants(b"wpn", [b"0.40000", b"0.30000"]))
        self.assertEqual(self.read("data/w.ltx.bak"), WEAPON)
        self.assertRun([], 1, b"USAGE: gen file1 [file2 ...]\n", program=tool, cwd="elsewhere")
        os.remove(self.path("tools.d/gen.ltx"))
        settings = self.native_path("tools.d/gen.ltx").encode()
        status, out, err = self.run_tool(self.native_path("data/w.ltx"), program=tool, cwd="elsewhere")
        self.assertEqual((status, out, err),
                         (1, b"Error opening file '%s': No such file or directory\nError loading %s\n"
                          % (settings, settings), b""))

    def test_quoted_wildcards(self):
        # No shell expands these. The Windows program expands wildcards in
        # whole arguments itself, as the C runtime's globbing is on there; a
        # POSIX one is handed them as written. An include argument starts with
        # "--include=", which no file name matches, so it stays as written.
        weapons = {name: weapon(name.encode())
                   for name in ("w_a", "w_b", "x_c")}
        for name, data in weapons.items():
            self.write(name + ".ltx", data)
        self.write("sub/w_d.ltx", weapons["w_a"].replace(b"w_a", b"w_d"))
        status, out, err = self.run_tool("w*.ltx", "sub/w_?.ltx")
        if IS_WINDOWS_PROGRAM:
            self.assertEqual((status, err), (0, b""), out)
            # The runtime lists the matches in the directory's order.
            self.assertEqual(sorted(out.splitlines()),
                             sorted([b"Modifying w_a", b"Modifying w_b", b"Modifying w_d",
                                     b"dispersion_factor = 0.500000"] + [b"disp_decr = 0.05000"] * 3))
            for path, name in (("w_a", "w_a"), ("w_b", "w_b"), ("sub/w_d", "w_d")):
                before = weapons["w_a"].replace(b"w_a", name.encode())
                self.assertEqual(self.read(path + ".ltx"), before + variants(name.encode(), FIVE_STEPS))
                self.assertEqual(self.read(path + ".ltx.bak"), before)
        else:
            self.assertEqual((status, out, err), (1, b"ERROR: no file matches 'w*.ltx'\n", b""))
            for name in ("w_a", "w_b"):
                self.assertEqual(self.read(name + ".ltx"), weapons[name])
        self.assertEqual(self.read("x_c.ltx"), weapons["x_c"])
        self.assertFalse(self.exists("x_c.ltx.bak"))
        # A pattern inside an include argument reaches the loader as written
        # on every system, and fails to open; a FILE that matches nothing is
        # said once, before anything is loaded.
        status, out, _ = self.run_tool("--include=x*.ltx", "x_c.ltx")
        self.assertEqual(status, 1)
        self.assertSystemErrors(out, b"Error opening file 'x*.ltx': No such file or directory\n"
                                     b"Error loading x*.ltx\n")
        self.assertRun(["x_c.ltx", "z*.ltx"], 1, b"ERROR: no file matches 'z*.ltx'\n")
        self.assertEqual(self.read("x_c.ltx"), weapons["x_c"])

    def test_wildcard_in_include_is_not_expanded(self):
        self.write("a.ltx", WEAPON)
        status, out, _ = self.run_tool("--include=*.ltx", "a.ltx")
        self.assertSystemErrors(out, b"Error opening file '*.ltx': No such file or directory\n"
                                     b"Error loading *.ltx\n")
        self.assertEqual(status, 1)
        self.assertEqual(self.read("a.ltx"), WEAPON)


class ShippedSettingsTest(CliTestCase):
    """The settings the program ships with, and what the help and the README
    show of them, all come from the one table of keys."""

    def test_the_shipped_file_the_help_and_the_readme_show_the_table_of_keys(self):
        shipped = cli_harness.shipped_settings()
        keys = cli_harness.settings_keys()
        lines = shipped.split(b"\r\n")
        self.assertEqual(lines[1], b"[velkinor]")
        self.assertEqual(lines[-1], b"")
        self.assertEqual(len(lines), len(keys) + 3)
        for (key, value, comment, _), line in zip(keys, lines[2:]):
            self.assertRegex(line.decode(), r"^%s +\= %s +; %s$" % (re.escape(key), re.escape(value),
                                                                     re.escape(comment)))
        # A run with the shipped file is the default run.
        self.write("velkinor.ltx", shipped)
        self.write("w.ltx", weapon())
        self.assertRun(["w.ltx"], 0, b"Modifying w\ndispersion_factor = 0.500000\ndisp_decr = 0.05000\n")
        self.assertEqual(self.read("w.ltx"), weapon() + variants(b"wpn", FIVE_STEPS))
        # The help lists each key with the start of its meaning.
        _, help_text, _ = self.run_tool("--help")
        for key, _, _, meaning in keys:
            self.assertRegex(help_text.decode(), r"(?m)^  %s +%s" % (key, re.escape(meaning.split()[0])))
        with open(os.path.join(cli_harness.SOURCE_DIR, "README.md"), "rb") as f:
            readme = f.read()
        block = readme.split(b"The default `velkinor.ltx`:\n\n```ini\n", 1)[1].split(b"```", 1)[0]
        self.assertEqual(block, shipped.replace(b"\r\n", b"\n").split(b"\n", 1)[1])

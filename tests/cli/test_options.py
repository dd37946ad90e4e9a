"""Options: --help, --version, --, --dry-run, --settings=, unknown options
refused; the installed program run from PATH by its bare name, and its
manual page."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import cli_harness
from cli_harness import (CliTestCase, IS_WINDOWS_PROGRAM, can_drop_privileges, hint, settings,
                         variants, FIVE_STEPS, weapon)

WEAPON = weapon()
WEAPON_STDOUT = b"Modifying w\ndispersion_factor = 0.500000\ndisp_decr = 0.05000\n"


def project_version():
    """The version in the top CMakeLists.txt, which --version must print."""
    with open(os.path.join(cli_harness.DATA, "..", "..", "CMakeLists.txt")) as f:
        return re.search(r"project\(velkinor VERSION ([0-9.]+)", f.read()).group(1).encode()


class OptionTest(CliTestCase):
    def snapshot(self):
        """Every file in the test directory with its bytes."""
        files = {}
        for root, _, names in os.walk(self.dir):
            for name in names:
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    files[os.path.relpath(path, self.dir)] = f.read()
        return files

    def test_help_and_version_load_and_touch_nothing(self):
        self.write("w.ltx", WEAPON)
        # A settings file that would fail to load: neither option fails for
        # it (the help only says so), and nothing is touched.
        self.write("velkinor.ltx", b"[velkinor]\r\n[velkinor]\r\n")
        before = self.snapshot()
        status, help_text, err = self.run_tool("--help", "w.ltx")
        self.assertEqual((status, err), (0, b""))
        for args in (["-h"], ["w.ltx", "-h"], ["--help"], ["--help", "--version"]):
            with self.subTest(args):
                self.assertRun(args, 0, help_text)
        self.assertRun(["--version", "w.ltx"], 0, b"velkinor " + project_version() + b"\n")
        self.assertRun(["--version", "--help"], 0, b"velkinor " + project_version() + b"\n")
        self.assertEqual(self.snapshot(), before)
        # What the help must tell: the options, the settings file it would
        # read and its keys, and the way back.
        self.assertTrue(help_text.startswith(b"Usage: velkinor "), help_text)
        settings = self.settings_shown()
        for needed in (b"--include=FILE", b"--settings=FILE", b"the last one counts", b"--dry-run",
                       b"-n,", b"--help", b"-h,", b"--version", b"\n  --  ", b"is refused",
                       b"after '--', or write it as ./-name", b"of " + settings + b":",
                       b"suffix_format", b"num_sections", b"dispersion_factor", b"_v%d,",
                       b"at most 10000", b"skip_sections", b"optional:",
                       b"FILE.bak", b"\n  --undo  ", b"again with --undo", b"Ctrl-C",
                       b"\n  --strict  "):
            self.assertIn(needed, help_text)

    def test_strict_rewrites_nothing_after_any_message_of_the_load(self):
        self.write("base.ltx", weapon(b"wpn_base"))
        # Case: what a.ltx holds, what the load prints, its error text.
        cases = [
            ("an unknown parent", b"[wpn_a]:wpn_bse\r\nammo_mag_size = 30\r\n",
             b"ERROR: 'wpn_a' inherits from unknown section 'wpn_bse'\n", b""),
            ("a missing include and an unknown parent",
             b"#include \"none.ltx\"\r\n[wpn_a]:wpn_bse\r\n",
             b"Error opening file 'none.ltx': No such file or directory\nERROR: 'wpn_a' inherits "
             b"from unknown section 'wpn_bse'\n", b""),
        ]
        for case, text, load_messages, err in cases:
            with self.subTest(case):
                self.write("a.ltx", text)
                before = self.snapshot()
                count = load_messages.count(b"\n") + err.count(b"\n")
                self.assertRun(["--strict", "--include=base.ltx", "a.ltx"], 1, load_messages +
                               b"Nothing was changed: with --strict, the %d %s of the load above "
                               b"%s the run; mend %s, or run without --strict.\n" %
                               ((count, b"message", b"stops", b"it") if count == 1 else
                                (count, b"messages", b"stop", b"them")), err)
                self.assertEqual(self.snapshot(), before)
        # A clean load runs as without the option.
        self.write("a.ltx", b"[wpn_a]:wpn_base\r\n")
        self.assertRun(["--include=base.ltx", "a.ltx", "--strict"], 0,
                       b"Modifying a\ndispersion_factor = 0.500000\ndisp_decr = 0.05000\n")
        self.assertEqual(self.read("a.ltx"), b"[wpn_a]:wpn_base\r\n" + variants(b"wpn_a", FIVE_STEPS))

    def test_double_dash_ends_the_options(self):
        for name in ("--help", "-n", "--", "--include=w.ltx", "--settings=w.ltx", "-", "--undo-all"):
            with self.subTest(name):
                self.write(name, WEAPON)
                shown = os.path.splitext(name)[0].encode()
                self.assertRun(["--", name], 0, b"Modifying " + shown + b"\n"
                               b"dispersion_factor = 0.500000\ndisp_decr = 0.05000\n")
                self.assertEqual(self.read(name), WEAPON + variants(b"wpn", FIVE_STEPS))
                self.assertEqual(self.read(name + ".bak"), WEAPON)
                os.remove(self.path(name))
                os.remove(self.path(name + ".bak"))

    def test_unknown_options_are_refused_before_anything_is_loaded(self):
        self.write("w.ltx", WEAPON)
        # A settings file that would fail to load, so a load would show.
        self.write("velkinor.ltx", b"[velkinor]\r\n[velkinor]\r\n")
        before = self.snapshot()
        cases = [  # the command line, the argument refused
            (["--undo-all", "w.ltx"], "--undo-all"),
            (["w.ltx", "-x"], "-x"),
            (["--include", "base.ltx", "w.ltx"], "--include"),
            (["--settings", "s.ltx", "w.ltx"], "--settings"),
            (["-", "w.ltx"], "-"),
            (["--helpme"], "--helpme"),
            (["---", "w.ltx"], "---"),
            (["--dry-run", "-N", "w.ltx"], "-N"),
            (["gone.ltx", "--undo-all"], "--undo-all"),       # not a failing load
            (["--help", "--undo-all"], "--undo-all"),         # nor the help
            (["--version", "-x", "--", "-y"], "-x"),          # the first one, before "--"
            (["-x", "w.ltx", "--strict", "-y"], "-x"),        # the first of two
        ]
        for args, refused in cases:
            with self.subTest(args):
                self.assertRun(args, 1, b"ERROR: unknown option '%s'; see " % refused.encode() +
                               hint([self.started_as(), b"--help"]) + b"\n")
                self.assertEqual(self.snapshot(), before)
        # The hint names the program as it was started, so that it runs.
        tool = self.install_copy("tools.d/gen")
        self.assertRun(["-x", self.native_path("w.ltx")], 1,
                       b"ERROR: unknown option '-x'; see " +
                       hint([self.native_path(os.path.relpath(tool, self.dir)).encode(), b"--help"]) +
                       b"\n", program=tool)
        self.assertEqual(self.read("w.ltx"), WEAPON)

    def test_a_file_whose_name_begins_with_a_dash(self):
        # Reached after "--" or through a path; alone it is an unknown option.
        self.write("-w.ltx", WEAPON)
        self.assertRun(["-w.ltx"], 1, b"ERROR: unknown option '-w.ltx'; see " +
                       hint([self.started_as(), b"--help"]) + b"\n")
        self.assertEqual(self.listing(), sorted(["-w.ltx", "velkinor.ltx", self.tool_file()]))
        for args in (["--", "-w.ltx"], ["./-w.ltx"], [".\\-w.ltx"], ["-n", "--", "-w.ltx"]):
            with self.subTest(args):
                self.assertRun(args, 0, b"Modifying -w\n"
                               b"dispersion_factor = 0.500000\ndisp_decr = 0.05000\n")
                if "-n" in args:
                    self.assertEqual(self.read("-w.ltx"), WEAPON)
                    continue
                self.assertEqual(self.read("-w.ltx"), WEAPON + variants(b"wpn", FIVE_STEPS))
                self.assertEqual(self.read("-w.ltx.bak"), WEAPON)
                os.remove(self.path("-w.ltx.bak"))
                self.write("-w.ltx", WEAPON)

    def test_options_without_a_file_print_the_usage(self):
        for args in (["--dry-run"], ["--"], ["-n", "--"], ["--settings=velkinor.ltx"]):
            with self.subTest(args):
                self.assertRun(args, 1, b"USAGE: velkinor file1 [file2 ...]\n")


class SettingsOptionTest(CliTestCase):
    """--settings=FILE: the settings come from FILE instead of the file beside
    the program."""

    snapshot = OptionTest.snapshot

    def test_settings_from_another_file_make_other_variants(self):
        self.write("profiles/sniper.ltx", settings(sections=b"1", factor=b"0.25"))
        self.write("profiles/wide.ltx", settings(sections=b"3", factor=b"0.75"))
        sniper = (b"dispersion_factor = 0.250000\ndisp_decr = 0.10000\n",
                  [b"0.40000", b"0.30000"])
        wide = (b"dispersion_factor = 0.750000\ndisp_decr = 0.10000\n",
                [b"0.40000", b"0.30000", b"0.20000", b"0.10000"])
        beside = (b"dispersion_factor = 0.500000\ndisp_decr = 0.05000\n", FIVE_STEPS)
        cases = [
            (["--settings=profiles/sniper.ltx", "w.ltx"], sniper),
            (["w.ltx", "--settings=profiles\\sniper.ltx"], sniper),
            (["--settings=profiles/sniper.ltx", "--settings=profiles/wide.ltx", "w.ltx"], wide),
            (["--settings=" + self.native_path("profiles/wide.ltx"), "w.ltx"], wide),
            (["--settings=profiles/wide.ltx", "--settings=velkinor.ltx", "w.ltx"], beside),
        ]
        for args, (said, dispersions) in cases:
            with self.subTest(args):
                self.write("w.ltx", WEAPON)
                self.assertRun(args, 0, b"Modifying w\n" + said)
                self.assertEqual(self.read("w.ltx"), WEAPON + variants(b"wpn", dispersions))
                self.assertEqual(self.read("w.ltx.bak"), WEAPON)
                os.remove(self.path("w.ltx.bak"))
        # The profiles were only read.
        self.assertEqual(self.read("profiles/sniper.ltx"), settings(sections=b"1", factor=b"0.25"))
        self.assertFalse(self.exists("profiles/sniper.ltx.bak"))

    def test_settings_file_that_cannot_be_read_fails_and_touches_nothing(self):
        self.write("w.ltx", WEAPON)
        self.write("p1.ltx", settings())
        cases = [  # the argument's path, run as nobody
            ("gone.ltx", False),
            ("profiles/gone.ltx", False),
            ("", False),
            # Wildcards are not expanded in it, so that it names one file.
            ("p*.ltx", False),
            ("locked.ltx", True),
        ]
        for name, as_nobody in cases:
            with self.subTest(name):
                if as_nobody:
                    if not can_drop_privileges():
                        continue
                    self.write("locked.ltx", settings())
                    os.chmod(self.path("locked.ltx"), 0)
                before = self.snapshot()
                status, out, err = self.run_tool("--settings=" + name, "w.ltx", as_nobody=as_nobody)
                self.assertEqual((status, err), (1, b""))
                opening = b"Error opening file '%s'" % name.encode()
                loading = b"Error loading %s\n" % name.encode()
                if as_nobody:
                    self.assertSystemErrors(out, opening + b": Permission denied\n" + loading)
                elif name.startswith("p*") or not name:
                    self.assertRegex(out, b"^" + re.escape(opening) + rb": [^\n]+\n" + re.escape(loading) + b"$")
                else:
                    self.assertSystemErrors(out, opening + b": No such file or directory\n" + loading)
                self.assertEqual(self.snapshot(), before)

    def test_help_names_the_settings_file_of_its_command_line(self):
        # Neither file exists: the help reads nothing.
        for args, shown in ((["--help", "--settings=x.ltx"], b"x.ltx"),
                            (["--settings=a.ltx", "-h", "--settings=profiles/b.ltx"],
                             b"profiles/b.ltx"),
                            (["--help"], self.settings_shown())):
            with self.subTest(args):
                status, out, err = self.run_tool(*args)
                self.assertEqual((status, err), (0, b""))
                self.assertIn(b"\nSettings, section [velkinor] of " + shown + b":\n", out)

    def test_help_shows_what_the_settings_file_holds_now(self):
        # Case: the settings file's text (None: no file), the lines shown.
        cases = [
            ("the default", settings(), b"Now: suffix_format = _v%d, num_sections = 4, "
                                        b"dispersion_factor = 0.5\n"),
            ("edited", settings(b"_mk%d", b"2", b"0.25"),
             b"Now: suffix_format = _mk%d, num_sections = 2, dispersion_factor = 0.25\n"),
            ("missing", None, b"Now: the file is missing: a run would change nothing.\n"),
            ("refused", settings(factor=b"1.5"),
             b"Now: suffix_format = _v%d, num_sections = 4, dispersion_factor = 1.5\n"
             b"A run would stop at: ERROR: bad dispersion_factor '1.5' in s.ltx: a decimal number "
             b"of at most 1 is needed\n"),
            ("skipped sections", settings(skip=b"wpn_knife, wpn_rg6"),
             b"Now: suffix_format = _v%d, num_sections = 4, dispersion_factor = 0.5, "
             b"skip_sections = wpn_knife, wpn_rg6\n"),
            ("a key missing", b"[velkinor]\r\nsuffix_format = _v%d\r\ndispersion_factor = 0.5\r\n",
             b"Now: suffix_format = _v%d, num_sections missing, dispersion_factor = 0.5\n"
             b"A run would stop at: ERROR: can't find num_sections in s.ltx\n"),
            ("no section", b"; empty\r\n", b"Now: no section [velkinor]\n"
             b"A run would stop at: ERROR: can't find setting config section in s.ltx\n"),
            ("a section twice", b"[a]\r\n[a]\r\n",
             b"Now: the file defines a section twice: a run would change nothing.\n"),
            ("an unknown parent", b"[velkinor]:nowhere\r\nsuffix_format = _v%d\r\n"
             b"num_sections = 1\r\ndispersion_factor = 0.5\r\n",
             b"Now: suffix_format = _v%d, num_sections = 1, dispersion_factor = 0.5\n"),
        ]
        for case, text, shown in cases:
            with self.subTest(case):
                if self.exists("s.ltx"):
                    os.remove(self.path("s.ltx"))
                if text is not None:
                    self.write("s.ltx", text)
                status, out, err = self.run_tool("--help", "--settings=s.ltx")
                self.assertEqual((status, err), (0, b""))
                # The loader's own messages are not part of the help.
                self.assertTrue(out.startswith(b"Usage: "), out)
                # After the list of keys.
                self.assertIn(b" not\n\n" + shown + b"\n", out)

    @unittest.skipUnless(can_drop_privileges(), "needs root to run as another user")
    def test_help_says_when_the_settings_file_cannot_be_read(self):
        self.write("s.ltx", settings())
        os.chmod(self.path("s.ltx"), 0o200)
        status, out, _ = self.run_tool("--help", "--settings=s.ltx", as_nobody=True)
        self.assertEqual(status, 0)
        self.assertIn(b"\nNow: the file cannot be read (Permission denied): a run would change "
                      b"nothing.\n", out)


    @unittest.skipUnless(IS_WINDOWS_PROGRAM and cli_harness.EMULATOR, "a prompt of Wine's")
    def test_windows_program_typed_at_a_prompt_reads_its_own_settings(self):
        # Typed at a prompt and found through PATH, the program is told only
        # the name typed; the settings in the current folder do not count.
        tool = self.install_copy("tools/velkinor")
        self.write("tools/velkinor.ltx", settings(sections=b"1", factor=b"0.25"))
        self.write("work/velkinor.ltx", settings(sections=b"9"))
        self.write("work/w.ltx", WEAPON)
        line = "set PATH=%s;%%PATH%%&velkinor w.ltx" % cli_harness.wine_path(os.path.dirname(tool))
        proc = subprocess.run(list(cli_harness.EMULATOR) + ["cmd", "/c", line],
                              cwd=self.path("work"), capture_output=True, timeout=300)
        self.assertEqual((proc.returncode, proc.stdout),
                         (0, b"Modifying w\ndispersion_factor = 0.250000\ndisp_decr = 0.10000\n"))
        self.assertEqual(self.read("work/w.ltx"), WEAPON + variants(b"wpn", [b"0.40000", b"0.30000"]))


class DryRunTest(CliTestCase):
    """A dry run beside a real run of the same files."""

    def run_both(self, args):
        """Runs `args` with --dry-run, checks that nothing changed, then runs
        them for real; returns both results."""
        before = self.snapshot()
        dry = self.run_tool("--dry-run", *args)
        self.assertEqual(self.snapshot(), before, "a dry run changed the disk")
        real = self.run_tool(*args)
        return dry, real, before

    snapshot = OptionTest.snapshot

    def test_same_messages_and_status_and_the_real_run_does_what_it_said(self):
        base = weapon(b"wpn_base")
        self.write("base.ltx", base)
        self.write("a.ltx", b"[wpn_a]:wpn_base\r\n")
        self.write("u.ltx", b"; no weapon here\r\n[box]\r\n")
        self.write("c.ltx", WEAPON.replace(b"wpn", b"wpn_c"))
        self.write("c.ltx.bak", b"an older backup")
        self.write("d.ltx", WEAPON.replace(b"wpn", b"wpn_d"))
        cases = [
            ("rewritten and unchanged", ["--include=base.ltx", "a.ltx", "u.ltx"], 0),
            ("an existing backup stops it", ["--include=base.ltx", "u.ltx", "c.ltx", "d.ltx"], 1),
            ("a file that fails to load", ["a.ltx", "missing.ltx"], 1),
        ]
        for case, args, status in cases:
            with self.subTest(case):
                (dry_status, dry_out, dry_err), real, before = self.run_both(args)
                self.assertEqual((dry_status, dry_out, dry_err), real)
                self.assertEqual(dry_status, status)
                said_unchanged = {line[:-len(b" unchanged")].decode()
                                  for line in dry_out.splitlines() if line.endswith(b" unchanged")}
                stopped_at = re.search(rb"Error adjusting (\S+)\n", dry_out)
                for arg in args:
                    if arg.startswith("--include=") or not self.exists(arg):
                        continue
                    modified = b"Modifying " + arg[:-4].encode() + b"\n" in dry_out
                    failed = stopped_at is not None and stopped_at.group(1).decode() == arg
                    if modified and not failed and arg not in said_unchanged:
                        self.assertEqual(self.read(arg + ".bak"), before[arg], arg)
                        self.assertNotEqual(self.read(arg), before[arg], arg)
                        os.remove(self.path(arg + ".bak"))
                        self.write(arg, before[arg])
                    else:
                        self.assertEqual(self.read(arg), before[arg], arg)
                        self.assertEqual(self.exists(arg + ".bak"), arg + ".bak" in before, arg)

    def test_dry_run_of_a_rewrite_prints_what_the_run_prints(self):
        self.write("w.ltx", WEAPON)
        (dry_status, dry_out, dry_err), real, _ = self.run_both(["w.ltx"])
        self.assertEqual((dry_status, dry_out, dry_err), (0, WEAPON_STDOUT, b""))
        self.assertEqual(real, (0, WEAPON_STDOUT, b""))
        self.assertEqual(self.read("w.ltx"), WEAPON + variants(b"wpn", FIVE_STEPS))
        # -n is --dry-run, anywhere before "--".
        os.remove(self.path("w.ltx.bak"))
        self.write("w.ltx", WEAPON)
        self.assertRun(["w.ltx", "-n"], 0, WEAPON_STDOUT)
        self.assertEqual(self.read("w.ltx"), WEAPON)
        self.assertFalse(self.exists("w.ltx.bak"))


@unittest.skipIf(IS_WINDOWS_PROGRAM, "installs the POSIX program (the Windows one is packaged)")
class InstalledProgramTest(CliTestCase):
    def build_dir(self):
        directory = os.path.dirname(cli_harness.PROGRAM)
        while not os.path.exists(os.path.join(directory, "CMakeCache.txt")):
            parent = os.path.dirname(directory)
            if parent == directory:
                self.skipTest("the program is not in a CMake build tree")
            directory = parent
        return directory

    def test_an_install_keeps_the_settings_already_there(self):
        if shutil.which("cmake") is None:
            self.skipTest("no cmake to install with")
        prefix = self.path("prefix")
        installed = os.path.join(prefix, "." if IS_WINDOWS_PROGRAM else "bin", "velkinor.ltx")
        shipped = cli_harness.shipped_settings()
        for edited in (None, b"[velkinor]\r\nnum_sections = 9 ; mine\r\n"):
            with self.subTest(edited=edited):
                if edited is not None:
                    with open(installed, "wb") as f:
                        f.write(edited)
                proc = subprocess.run(["cmake", "--install", self.build_dir(), "--prefix", prefix],
                                      check=True, capture_output=True)
                with open(installed, "rb") as f:
                    self.assertEqual(f.read(), shipped if edited is None else edited)
                self.assertEqual(b"-- Kept: " in proc.stdout, edited is not None, proc.stdout)

    def test_installed_program_started_from_path_reads_its_own_settings(self):
        if cli_harness.EMULATOR:
            self.skipTest("an emulator is not started through PATH")
        if shutil.which("cmake") is None:
            self.skipTest("no cmake to install with")
        prefix = self.path("prefix")
        subprocess.run(["cmake", "--install", self.build_dir(), "--prefix", prefix],
                       check=True, capture_output=True)
        installed_settings = os.path.join(prefix, "bin", "velkinor.ltx")
        self.assertTrue(os.path.exists(installed_settings))
        with open(installed_settings, "wb") as f:
            f.write(b"[velkinor]\r\nsuffix_format = _v%d\r\nnum_sections = 1\r\n"
                    b"dispersion_factor = 0.25\r\n")
        # The folder the program runs in has settings of its own, which do
        # not count, and a file to rewrite.
        self.write("work/velkinor.ltx", b"[velkinor]\r\nnum_sections = 9\r\n")
        self.write("work/w.ltx", WEAPON)
        env = dict(os.environ, PATH=os.path.join(prefix, "bin") + os.pathsep + os.environ["PATH"])
        proc = subprocess.run(["velkinor", "w.ltx"], cwd=self.path("work"), env=env,
                              capture_output=True, timeout=300)
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                         (0, b"Modifying w\ndispersion_factor = 0.250000\ndisp_decr = 0.10000\n", b""))
        self.assertEqual(self.read("work/w.ltx"), WEAPON + variants(b"wpn", [b"0.40000", b"0.30000"]))
        proc = subprocess.run(["velkinor", "--help"], cwd=self.path("work"), env=env,
                              capture_output=True, timeout=300)
        self.assertIn(b"of " + installed_settings.encode() + b":", proc.stdout)


@unittest.skipIf(IS_WINDOWS_PROGRAM, "Windows has no manual pages: its package has none")
class ManPageTest(CliTestCase):
    build_dir = InstalledProgramTest.build_dir

    def test_installed_manual_page_renders_clean_and_has_every_option_of_the_help(self):
        if shutil.which("cmake") is None or shutil.which("groff") is None:
            self.skipTest("needs cmake and groff")
        prefix = self.path("prefix")
        subprocess.run(["cmake", "--install", self.build_dir(), "--prefix", prefix],
                       check=True, capture_output=True)
        manual = os.path.join(prefix, "share", "man")
        page = os.path.join(manual, "man1", "velkinor.1")
        self.assertTrue(os.path.isfile(page), page)
        # Plain text, with every warning on.
        proc = subprocess.run(["groff", "-ww", "-man", "-Tutf8", "-P-cbou", page],
                              capture_output=True, timeout=300)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        lines = [line.strip() for line in proc.stdout.decode("utf-8").splitlines()]
        for title in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "SETTINGS", "BACKUPS", "UNDO",
                      "STOPS", "EXIT STATUS", "FILES"):
            self.assertIn(title, lines)
        # Each entry of the help's option list starts a line of the page, as
        # typed (a plain '-', not a typographic hyphen); a term shorter than
        # the list's indent has its text after it on the same line.
        _, help_text, _ = self.run_tool("--help")
        terms = re.findall(r"^  (-[^ ]*(?:, -[^ ]+)*)(?:  |$)", help_text.decode(), re.M)
        options = help_text.decode().split("Options:\n", 1)[1].split("\n\n", 1)[0]
        entries = [line for line in options.splitlines() if line.startswith("  -")]
        self.assertEqual(len(terms), len(entries), help_text)
        self.assertIn("--strict", terms)
        for term in terms:
            self.assertTrue(any(line == term or line.startswith(term + " ") for line in lines), term)
        keys = [key for key, _, _, _ in cli_harness.settings_keys()]
        for key in keys:
            self.assertIn(key, lines)
        # Only the headings, the program's name and the entries' terms are
        # bold (overstruck, as a terminal shows them), never the text.
        proc = subprocess.run(["groff", "-ww", "-man", "-Tutf8", "-P-c", page],
                              capture_output=True, timeout=300)
        marked = re.sub(r"([^\x08\n])\x08\1", "\x01\\1", proc.stdout.decode("utf-8"))
        runs = re.findall(r"(?:\x01[^\x01\n])+(?: (?:\x01[^\x01\n])+)*", marked)
        bold = {run.replace("\x01", "") for run in runs}
        self.assertEqual(bold - set(terms), {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS",
                                             "SETTINGS", "BACKUPS", "UNDO", "STOPS", "EXIT STATUS",
                                             "LOOKING BEFORE A RUN",
                                             "FILES",
                                             "velkinor", "0", "1",
                                             "130", "velkinor.ltx", "FILE.bak",
                                             "FILE.velkinor.tmp"} | set(keys))
        # A paragraph after a list or a command is at the margin again.
        margin = {len(line) - len(line.lstrip()) for line in proc.stdout.decode("utf-8").splitlines()
                  if line.lstrip().startswith(("Adds graded copies", "Any other argument",
                                               "A settings file that", "puts each FILE back"))}
        self.assertEqual(len(margin), 1, margin)
        # Every '-' is the roff's minus, which every man shows as the '-' one
        # types; a plain one may become a hyphen.
        with open(page) as f:
            self.assertNotRegex(f.read(), r"(?<!\\)-")
        if shutil.which("man") is None:
            return
        # What `man velkinor` shows once the prefix's manual pages are searched.
        proc = subprocess.run(["man", "--warnings", "-M", manual, "velkinor"], capture_output=True,
                              env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"), timeout=300)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertIn(b"--settings=FILE", proc.stdout)

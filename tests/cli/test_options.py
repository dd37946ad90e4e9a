"""Options: --help, --version, --, --dry-run; and the installed program run
from PATH by its bare name."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import cli_harness
from cli_harness import CliTestCase, IS_WINDOWS_PROGRAM, variants, FIVE_STEPS, weapon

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
        # A settings file that would fail to load: neither option reads it.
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
        for needed in (b"--include=FILE", b"--dry-run", b"-n,", b"--help", b"-h,", b"--version",
                       b"\n  --  ", b"of " + settings + b":", b"suffix_format", b"num_sections",
                       b"dispersion_factor", b"FILE.bak", b"\n  --undo  ", b"again with --undo",
                       b"Ctrl-C"):
            self.assertIn(needed, help_text)

    def test_double_dash_ends_the_options(self):
        for name in ("--help", "-n", "--", "--include=w.ltx"):
            with self.subTest(name):
                self.write(name, WEAPON)
                shown = os.path.splitext(name)[0].encode()
                self.assertRun(["--", name], 0, b"Modifying " + shown + b"\n"
                               b"dispersion_factor = 0.500000\ndisp_decr = 0.05000\n")
                self.assertEqual(self.read(name), WEAPON + variants(b"wpn", FIVE_STEPS))
                self.assertEqual(self.read(name + ".bak"), WEAPON)
                os.remove(self.path(name))
                os.remove(self.path(name + ".bak"))

    def test_other_arguments_mean_what_they_always_meant(self):
        # Anything else that begins with '-' is a file's path, as before.
        for arg in ("-x", "--helpme", "---"):
            with self.subTest(arg):
                self.assertRun([arg], 1, b"Error opening file '%s'Error loading %s\n"
                               % (arg.encode(), arg.encode()), b"No such file or directory\n")
        # Options without a file: the usage line, as without arguments.
        for args in (["--dry-run"], ["--"], ["-n", "--"]):
            with self.subTest(args):
                self.assertRun(args, 1, b"USAGE: velkinor file1 [file2 ...]\n")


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


@unittest.skipIf(IS_WINDOWS_PROGRAM, "Windows passes a program its full path, found through PATH or not")
class InstalledProgramTest(CliTestCase):
    def build_dir(self):
        directory = os.path.dirname(cli_harness.PROGRAM)
        while not os.path.exists(os.path.join(directory, "CMakeCache.txt")):
            parent = os.path.dirname(directory)
            if parent == directory:
                self.skipTest("the program is not in a CMake build tree")
            directory = parent
        return directory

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

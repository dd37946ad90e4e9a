"""A look before the run: --check tells whether a run would change any file,
--diff shows how, as a patch that gives the run's bytes. Neither touches a
file."""
import os
import shutil
import subprocess
import unittest

import cli_harness
from cli_harness import CliTestCase, IS_WINDOWS_PROGRAM, settings, weapon, variants, FIVE_STEPS

# Each file of the tree: its name, its bytes, the argument that names it.
TREE = [
    ("crlf.ltx", weapon(b"wpn_a") + b"inv_name = a\r\n", "crlf.ltx"),
    ("lf.ltx", weapon(b"wpn_b").replace(b"\r\n", b"\n") + b"; last line\n", "lf.ltx"),
    ("no_break.ltx", weapon(b"wpn_c") + b"inv_name = c", "no_break.ltx"),
    ("tail.ltx", weapon(b"wpn_d") + b"\x1a junk after the end\r\n", "tail.ltx"),
    ("ends_in_nul.ltx", weapon(b"wpn_e") + b"\x00", "ends_in_nul.ltx"),
    ("sub/deep.ltx", b"; a weapon in a folder\r\n" + weapon(b"wpn_f"), "sub\\deep.ltx"),
    ("моды/ак 74.ltx", weapon(b"wpn_g") + b"; \xd0\xb0\xd0\xba\r\n", "моды/ак 74.ltx"),
    ("box.ltx", b"[box]\r\ninv_weight = 5\r\n", "box.ltx"),
]
ARGUMENTS = [argument for _, _, argument in TREE]
CHANGED = [argument for name, _, argument in TREE if name != "box.ltx"]


class LookTest(CliTestCase):
    def setUp(self):
        super().setUp()
        for name, data, _ in TREE:
            self.write("look/" + name, data)

    def run_in(self, folder, *args):
        """Runs the program in `folder` of the test directory, with the
        settings beside the program."""
        return self.run_tool("--settings=" + self.native_path("velkinor.ltx"), *args,
                             program=self.tool, cwd=folder)

    def snapshot(self, folder):
        files = {}
        for root, _, names in os.walk(self.path(folder)):
            for name in names:
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    files[os.path.relpath(path, self.path(folder))] = f.read()
        return files

    def run_for_real(self, folder):
        """The tree as a real run leaves it, without its backups."""
        shutil.copytree(self.path("look"), self.path(folder))
        status, _, err = self.run_in(folder, *ARGUMENTS)
        self.assertEqual((status, err), (0, b""))
        return {name: data for name, data in self.snapshot(folder).items()
                if not name.endswith(".bak")}


class CheckTest(LookTest):
    def test_check_names_what_a_run_would_change_and_touches_nothing(self):
        before = self.snapshot("look")
        named = b"".join(b"%s would be rewritten\n" % a.encode() for a in CHANGED)
        self.assertEqual(self.run_in("look", "--check", *ARGUMENTS), (1, named, b""))
        self.assertEqual(self.snapshot("look"), before)
        # Files a run made are up to date, their backups beside them or not.
        self.run_for_real("done")
        self.assertEqual(self.run_in("done", "--check", *ARGUMENTS), (0, b"", b""))
        for name, _, _ in TREE:
            if os.path.exists(self.path("done/" + name + ".bak")):
                os.remove(self.path("done/" + name + ".bak"))
        self.assertEqual(self.run_in("done", "--check", *ARGUMENTS), (0, b"", b""))
        # Settings changed since: every weapon file would change again.
        self.write("velkinor.ltx", settings(sections=b"2"))
        self.assertEqual(self.run_in("done", "--check", "--strict", *ARGUMENTS), (1, named, b""))

    def test_a_failure_has_a_status_of_its_own(self):
        self.write("look/orphan.ltx", b"[wpn_o]:wpn_nowhere\r\nammo_mag_size = 1\r\n")
        # Case: the settings, the arguments, what is printed.
        cases = [
            ("a file that does not load", settings(), ["crlf.ltx", "gone.ltx"],
             b"Error opening file 'gone.ltx': No such file or directory\nError loading gone.ltx\n"),
            ("a refused setting", settings(factor=b"2"), ["crlf.ltx"],
             b"ERROR: bad dispersion_factor '2' in " + self.native_path("velkinor.ltx").encode() +
             b": a decimal number of at most 1 is needed\n"),
            ("the load's messages, with --strict", settings(), ["--strict", "orphan.ltx"],
             b"ERROR: 'wpn_o' inherits from unknown section 'wpn_nowhere'\nNothing was changed: "
             b"with --strict, the 1 message of the load above stops the run; mend it, or run "
             b"without --strict.\n"),
            ("an unknown option", settings(), ["-x", "crlf.ltx"],
             b"ERROR: unknown option '-x'; see 'velkinor --help'\n"),
            ("no file", settings(), [], b"USAGE: velkinor file1 [file2 ...]\n"),
            ("with --undo", settings(), ["--undo", "crlf.ltx"],
             b"ERROR: --undo cannot be combined with --check or --diff\n"),
        ]
        before = self.snapshot("look")
        for case, settings_text, args, out in cases:
            for look in ("--check", "--diff"):
                with self.subTest(case, look=look):
                    self.write("velkinor.ltx", settings_text)
                    status, got_out, got_err = self.run_in("look", look, *args)
                    # --diff sends every message to standard error.
                    shown = got_out if look == "--check" else got_err
                    self.assertEqual((status, shown), (2, out))
                    self.assertEqual(got_out if look == "--diff" else b"", b"")
                    self.assertEqual(self.snapshot("look"), before)

    def test_check_shows_the_problems_of_the_rendering_but_no_progress(self):
        self.write("look/w.ltx", weapon(b"wpn") + b"[wpn_x\r\n")
        self.assertEqual(self.run_in("look", "--check", "w.ltx"),
                         (1, b"WARNING: can't find section [wpn_x\n]\nw.ltx would be rewritten\n",
                          b""))


@unittest.skipIf(shutil.which("patch") is None, "needs patch")
class DiffTest(LookTest):
    def apply(self, folder, diff, tool):
        """`folder`, a copy of the tree as it is now, with `diff` applied by
        `tool` ("patch" or "git"), as a snapshot."""
        shutil.copytree(self.path("look"), self.path(folder))
        command = (["patch", "-p1", "--quiet"] if tool == "patch" else
                   ["git", "apply", "-p1", "--whitespace=nowarn", "-"])
        proc = subprocess.run(command, input=diff, cwd=self.path(folder), capture_output=True,
                              timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stderr + proc.stdout)
        return self.snapshot(folder)

    def test_the_diff_applied_gives_the_bytes_of_a_run(self):
        before = self.snapshot("look")
        _, dry_out, _ = self.run_in("look", "--dry-run", *ARGUMENTS)
        status, diff, err = self.run_in("look", "--diff", *ARGUMENTS)
        # Only the diff is the output: the run's messages go to standard error.
        self.assertEqual((status, err), (1, dry_out))
        self.assertEqual(self.snapshot("look"), before)
        self.assertNotIn(b"\x1b", diff)
        self.assertNotIn(b"box.ltx", diff)
        for header in (b"--- a/sub/deep.ltx\n", "+++ b/моды/ак 74.ltx\t\n".encode(),
                       b"\\ No newline at end of file\n", b"-\x1a junk after the end\r\n",
                       b"Every line of lf.ltx ends in CR LF now.\n"):
            self.assertIn(header, diff)
        run = self.run_for_real("run")
        tools = ["patch"] + (["git"] if shutil.which("git") else [])
        for tool in tools:
            with self.subTest(tool):
                self.assertEqual(self.apply("applied_by_" + tool, diff, tool), run)
        # What a run made needs no patch.
        self.assertEqual(self.run_in("run", "--diff", *ARGUMENTS)[:2], (0, b""))

    @unittest.skipIf(IS_WINDOWS_PROGRAM, "Wine's console draws colours its own way")
    def test_colour_only_on_a_terminal(self):
        self.write("w.ltx", weapon(b"wpn"))
        status, screen, _ = self.run_on_terminal(self._command(["--diff", "w.ltx"])[0], raw=True)
        self.assertEqual(status, 1)
        self.assertIn(b"\x1b[1m--- a/w.ltx\x1b[m", screen)
        self.assertIn(b"\x1b[32m+[wpn_v0]:wpn\x1b[m", screen)
        status, diff, _ = self.run_tool("--diff", "w.ltx")
        self.assertEqual(status, 1)
        self.assertNotIn(b"\x1b", diff)
        self.assertIn(b"+" + variants(b"wpn", FIVE_STEPS)[:14], diff)


if __name__ == "__main__":
    unittest.main()

"""A look before the run: --check tells whether a run would change any file,
--diff shows how, as a patch that gives the run's bytes. Neither touches a
file."""
import os
import shutil
import subprocess
import unittest

import cli_harness
from cli_harness import CliTestCase, IS_WINDOWS_PROGRAM, hint, settings, weapon, variants, FIVE_STEPS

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
        # What a run would leave out is a problem, shown before the file's line.
        dropped = (b"WARNING: tail.ltx: a byte 0x1A on line 4 ends the text a rewrite keeps; the "
                   b"21 bytes after it are left out\n")
        self.assertEqual(self.run_in("look", "--check", *ARGUMENTS),
                         (1, named.replace(b"tail.ltx would", dropped + b"tail.ltx would"), b""))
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
             b"ERROR: unknown option '-x'; see " +
             hint([self.native_path(os.path.basename(self.tool)).encode(), b"--help"]) + b"\n"),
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
        _, dry_out, _ = self.run_in("look", "--dry-run", "--quiet", *ARGUMENTS)
        status, diff, err = self.run_in("look", "--diff", *ARGUMENTS)
        # Only the diff is the output: the run's problems go to standard
        # error, as a quiet run prints them, and no progress.
        self.assertIn(b"WARNING", dry_out)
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


from test_faults import open_pipe_when_read


class LookAtEveryFileTest(CliTestCase):
    """A look that fails at one file still looks at every file after it, and
    ends with the status of a failure."""

    def setUp(self):
        super().setUp()
        self.write("a.ltx", weapon(b"wpn_a"))
        self.write("b.ltx", weapon(b"wpn_b"))

    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    @unittest.skipIf(IS_WINDOWS_PROGRAM, "Wine's wrapper copies the output out after the run")
    def test_a_diff_that_cannot_be_written_is_reported_for_each_file(self):
        command, executable = self._command(["--diff", "a.ltx", "b.ltx"])
        with open("/dev/full", "wb") as full:
            proc = subprocess.run(command, cwd=self.dir, stdout=full, stderr=subprocess.PIPE,
                                  executable=executable, timeout=300)
        self.assertEqual(proc.returncode, 2)
        self.assertSystemErrors(proc.stderr,
                                b"Error writing the diff of a.ltx: No space left on device\n"
                                b"Error writing the diff of b.ltx: No space left on device\n")
        self.assertEqual(self.read("a.ltx"), weapon(b"wpn_a"))
        self.assertEqual(self.listing(), sorted([self.tool_file(), "velkinor.ltx", "a.ltx", "b.ltx"]))

    @unittest.skipIf(IS_WINDOWS_PROGRAM, "POSIX named pipes")
    def test_a_file_that_cannot_be_read_again_does_not_hide_the_next(self):
        # The last argument is an include that is a named pipe: once the
        # program opens it, a.ltx is loaded, and the fault made then is met
        # by the look.
        _, b_diff, b_messages = self.run_tool("--diff", "b.ltx")
        self.assertIn(b"+++ b/b.ltx\n", b_diff)

        def moved_away():
            os.rename(self.path("a.ltx"), self.path("moved.ltx"))

        def replaced_by_a_folder():
            moved_away()
            os.mkdir(self.path("a.ltx"))

        # Each case: the fault, the look, what it prints where.
        opening = b"Error opening file a.ltx: No such file or directory\n"
        reading = b"Error reading a.ltx: Is a directory\n"
        cases = [
            (moved_away, "--check", opening + b"b.ltx would be rewritten\n", b""),
            (moved_away, "--diff", b_diff, opening + b_messages),
            (replaced_by_a_folder, "--check", reading + b"b.ltx would be rewritten\n", b""),
            (replaced_by_a_folder, "--diff", b_diff, reading + b_messages),
        ]
        for fault, look, out, err in cases:
            with self.subTest(fault.__name__, look=look):
                for name in ("a.ltx", "moved.ltx", "pipe.ltx"):
                    if os.path.isdir(self.path(name)):
                        os.rmdir(self.path(name))
                    elif self.exists(name):
                        os.remove(self.path(name))
                self.write("a.ltx", weapon(b"wpn_a"))
                os.mkfifo(self.path("pipe.ltx"))
                proc = self.start_tool(look, "a.ltx", "b.ltx", "--include=pipe.ltx")
                self.addCleanup(proc.kill)
                fd = open_pipe_when_read(self, self.path("pipe.ltx"), proc)
                try:
                    fault()
                finally:
                    os.close(fd)
                got_out, got_err = proc.communicate(timeout=300)
                self.assertEqual((proc.returncode, got_out, got_err), (2, out, err))
                self.assertEqual(self.read("b.ltx"), weapon(b"wpn_b"))
                self.assertFalse(self.exists("b.ltx.bak"))


@unittest.skipIf(shutil.which("patch") is None, "needs patch")
class DiffOfAbsolutePathsTest(LookTest):
    def test_the_diff_applies_from_the_root_the_run_started_in(self):
        # An absolute path is shown without its drive and root: started at
        # the root (under Wine, Z:\ is the host's /), a Z:\... argument is a
        # file below the current folder, and the patch applies from there.
        run = self.run_for_real("run")
        arguments = [self.native_path("look/" + name) for name, _, _ in TREE]
        command, executable = self._command(["--diff"] + arguments, program=self.tool)
        proc = subprocess.run(command, cwd="/", capture_output=True, executable=executable,
                              timeout=300)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        below_root = os.path.relpath(self.path("look/sub/deep.ltx"), "/").encode()
        self.assertIn(b"--- a/%s\n+++ b/%s\n" % (below_root, below_root), proc.stdout)
        patched = subprocess.run(["patch", "-p1", "--quiet"], input=proc.stdout, cwd="/",
                                 capture_output=True, timeout=300)
        self.assertEqual(patched.returncode, 0, patched.stderr + patched.stdout)
        self.assertEqual(self.snapshot("look"), run)


if __name__ == "__main__":
    unittest.main()

"""`--undo`: a run's files put back from their backups, only where a file
still holds exactly what the run wrote, whatever the settings are now."""
import os
import shutil
import signal
import unittest

from cli_harness import CliTestCase, FIVE_STEPS, IS_WINDOWS_PROGRAM, hint, settings, variants, weapon
from test_stop import NO_LINK, StracedRun, folder_flushes, last_rename_into, needs_strace, nth

BASE = b"[wpn_base]\r\nammo_mag_size = 30\r\nfire_dispersion_base = 0.4\r\n"


INHERITED = b": what it inherits from is not what the run loaded (the same --include= files, as they were then)"


def changed(name, line, text=None, note=None):
    """The lines that refuse `name`, changed after the run at `line`, whose
    bytes are `text` (None: the file ends there), with the line `note` about
    a weapon; `name` may be text."""
    if isinstance(name, str):
        name = name.encode()
    backup = name + b".bak"
    return (b"ERROR: %s was changed after the run; not restored\n"
            b"  first change at line %d: %s\n%s"
            b"  if %s is that run's backup, to put it back anyway: %s\n"
            % (name, line, b"the file ends there" if text is None else text,
               b"" if note is None else b"  " + note + b"\n", backup,
               hint([b"mv", backup, name], [b"move", b"/y", backup, name])))


class UndoCase(CliTestCase):
    def run_ok(self, *args):
        status, out, err = self.run_tool(*args)
        self.assertEqual((status, err), (0, b""), out)
        return out

    def files(self, names):
        """The bytes of each of `names`, None for a missing one."""
        return {name: self.read(name) if self.exists(name) else None for name in names}

    def rewritten(self, files, args=None):
        """Writes `files`, runs the tool over them (`args`, or every file) and
        returns the files' bytes before the run."""
        for name, data in files.items():
            self.write(name, data)
        self.run_ok(*(args or list(files)))
        return files


class UndoAfterARunTest(UndoCase):
    def test_the_runs_own_command_line_with_undo_restores_every_file(self):
        # Each case: the settings of the run, the settings at the time of the
        # undo (None: the settings file is gone), and where --undo stands.
        later = settings(suffix=b"_x%03d", sections=b"1", factor=b"0.9")
        files = {
            "crlf.ltx": b"; \xd0\x9e\xd1\x80\xd1\x83\xd0\xb6\xd0\xb8\xd0\xb5\r\n[wpn_a]:wpn_base\r\n"
                        b"[box]\r\nsize = 1\r\n" + weapon("wpn_b"),
            "lf.ltx": b"[wpn_c]:wpn_base\n; lf\n\n[plain]\nk = v\n",
            "no_final_break.ltx": b"[wpn_d]:wpn_base\r\n; \xc0\xe2\xf2\xee\xec\xe0\xf2",
            "eof_mark.ltx": b"[wpn_e]:wpn_base\r\nk = 1\r\n\x1a[after]\r\nlost = 1\r\n",
            "cr_cr_lf.ltx": b"[wpn_f]:wpn_base\r\r\nx = a\rb\r\n\x00\r\n",
            "no_weapon.ltx": b"[armor]\r\nweight = 5\r\n",
        }
        cases = [
            ("same settings, --undo first", settings(), settings(), 0),
            ("other suffix and count", settings(), later, 0),
            ("count 0 to count 9", settings(sections=b"0"), settings(sections=b"9"), 0),
            ("settings file gone, --undo last", settings(suffix=b"-%x"), None, -1),
        ]
        for case, run_settings, undo_settings, where in cases:
            with self.subTest(case):
                self.write("base.ltx", BASE)
                self.write("velkinor.ltx", run_settings)
                args = ["--include=base.ltx"] + sorted(files)
                old = self.rewritten(files, args)
                new = self.files(files)
                for name in files:
                    self.assertEqual(self.exists(name + ".bak"), name != "no_weapon.ltx", name)
                    if name != "no_weapon.ltx":
                        self.assertNotEqual(new[name], old[name])
                if undo_settings is None:
                    os.remove(self.path("velkinor.ltx"))
                else:
                    self.write("velkinor.ltx", undo_settings)
                undo_args = list(args)
                undo_args.insert(len(undo_args) if where < 0 else where, "--undo")
                expected = b"".join(b"%s has no backup\n" % n.encode() if n == "no_weapon.ltx" else
                                    b"%s restored\n" % n.encode() for n in sorted(files))
                self.assertRun(undo_args, 0, expected)
                self.assertEqual(self.files(files), old)
                self.assertEqual(self.read("base.ltx"), BASE)
                self.assertEqual(sorted(n for n in self.listing() if n.endswith(".bak")), [])
                # Nothing is left to undo.
                self.assertRun(["--undo", "crlf.ltx"], 0, b"crlf.ltx has no backup\n")
                self.write("velkinor.ltx", settings())

    def test_undo_after_a_second_run_over_the_first_runs_output(self):
        # The first run's backups moved away, the settings changed, a second
        # run: undoing it gives back the first run's output.
        cases = [("same settings", settings()), ("other suffix", settings(suffix=b"_x%d")),
                 ("fewer variants", settings(sections=b"1")),
                 ("more variants", settings(suffix=b"_v%02d", sections=b"12"))]
        for case, second in cases:
            with self.subTest(case):
                self.write("velkinor.ltx", settings())
                original = {"w.ltx": weapon("wpn") + b"[wpn_a]:wpn\r\n; last"}
                self.rewritten(original)
                first = self.files(["w.ltx"])
                os.remove(self.path("w.ltx.bak"))
                self.write("velkinor.ltx", second)
                self.run_ok("w.ltx")
                # The same settings write the same text again.
                self.assertEqual(self.read("w.ltx") == first["w.ltx"], case == "same settings")
                self.assertRun(["w.ltx", "--undo"], 0, b"w.ltx restored\n")
                self.assertEqual(self.files(["w.ltx", "w.ltx.bak"]), dict(first, **{"w.ltx.bak": None}))

    def test_a_backup_that_is_a_second_name_of_the_file_is_dropped(self):
        # As a run killed before its rename leaves it: the file holds its old
        # text (here one a run could never have written), so only the name goes.
        data = b"[wpn]\nammo_mag_size = 30\n\x1a"
        self.write("w.ltx", data)
        os.link(self.path("w.ltx"), self.path("w.ltx.bak"))
        self.assertRun(["-n", "--undo", "w.ltx"], 0, b"w.ltx would be restored\n")
        self.assertTrue(self.exists("w.ltx.bak"))
        self.assertRun(["--undo", "w.ltx"], 0, b"w.ltx restored\n")
        self.assertEqual(self.files(["w.ltx", "w.ltx.bak"]), {"w.ltx": data, "w.ltx.bak": None})

    def test_an_include_is_never_touched(self):
        # Even one with a backup beside it: a run never rewrites an include.
        self.write("base.ltx", BASE)
        self.write("base.ltx.bak", b"[other]\r\n")
        self.rewritten({"w.ltx": b"[wpn_a]:wpn_base\r\n"}, ["--include=base.ltx", "w.ltx"])
        self.assertRun(["--undo", "--include=base.ltx", "w.ltx"], 0, b"w.ltx restored\n")
        self.assertEqual(self.files(["base.ltx", "base.ltx.bak", "w.ltx"]),
                         {"base.ltx": BASE, "base.ltx.bak": b"[other]\r\n", "w.ltx": b"[wpn_a]:wpn_base\r\n"})

    def test_after_the_end_of_options_undo_is_a_file_name(self):
        self.write("--undo", weapon())
        self.run_ok("--", "--undo")
        self.assertTrue(self.exists("--undo.bak"))
        self.assertRun(["--undo", "--", "--undo"], 0, b"--undo restored\n")
        self.assertEqual(self.read("--undo"), weapon())
        self.assertRun(["--undo"], 1, b"USAGE: velkinor file1 [file2 ...]\n")


class UndoByTheRunsRulesTest(UndoCase):
    """The undo renders the backup as the run did, with the files the run
    loaded: exact to the last digit, and a section the run left out by its
    name is no change."""

    def test_the_first_variants_number_edited_is_refused_at_its_line(self):
        # The weapon's dispersion its own, or inherited from an include.
        cases = [("its own", {"w.ltx": weapon("wpn", disp=b"0.3")}, ["w.ltx"], 5, None),
                 ("inherited", {"base.ltx": b"[base]\r\nammo_mag_size = 30\r\nfire_dispersion_base = 0.3\r\n",
                                "w.ltx": b"[wpn]:base\r\n"}, ["--include=base.ltx", "w.ltx"], 3,
                  b"wpn inherits fire_dispersion_base 0.3 as loaded now, but its variants begin at 0.30001" +
                  INHERITED)]
        for case, files, args, line, note in cases:
            with self.subTest(case):
                for name in self.listing():
                    if name.endswith(".bak"):
                        os.remove(self.path(name))
                self.rewritten(files, args)
                edited = self.read("w.ltx").replace(b"= 0.30000", b"= 0.30001", 1)
                self.write("w.ltx", edited)
                self.assertRun(["--undo"] + args, 1,
                               changed("w.ltx", line, b"fire_dispersion_base = 0.30001", note))
                self.assertEqual(self.read("w.ltx"), edited)
                self.assertTrue(self.exists("w.ltx.bak"))

    def test_a_section_of_the_users_own_left_out_by_the_run_comes_back(self):
        original = weapon("wpn_pm") + b"[pistol_v12x]\r\nk = 1\r\n"
        self.rewritten({"p.ltx": original})
        self.assertNotIn(b"pistol_v12x", self.read("p.ltx"))
        self.assertRun(["--undo", "p.ltx"], 0, b"p.ltx restored\n")
        self.assertEqual(self.read("p.ltx"), original)

    def test_an_include_changed_since_the_run_names_the_weapon(self):
        base = b"[base]\r\nammo_mag_size = 30\r\nfire_dispersion_base = 0.4\r\n"
        self.rewritten({"base.ltx": base, "w.ltx": b"[wpn]:base\r\n"}, ["--include=base.ltx", "w.ltx"])
        cases = [
            ("another dispersion", base.replace(b"0.4", b"0.5"), ["--include=base.ltx"], 3,
             b"fire_dispersion_base = 0.40000",
             b"wpn inherits fire_dispersion_base 0.5 as loaded now, but its variants begin at 0.40000"),
            ("no longer a weapon", base.replace(b"= 30", b"= 0"), ["--include=base.ltx"], 2,
             b"[wpn_v0]:wpn", b"wpn has variants, but as loaded now it is no weapon"),
            ("the include left out", base, [], 2, b"[wpn_v0]:wpn",
             b"wpn has variants, but as loaded now it is no weapon"),
        ]
        for case, now, include, line, text, note in cases:
            with self.subTest(case):
                self.write("base.ltx", now)
                self.assertRun(["--undo"] + include + ["w.ltx"], 1,
                               changed("w.ltx", line, text, note + INHERITED))
        self.write("base.ltx", base)
        self.assertRun(["--undo", "--include=base.ltx", "w.ltx"], 0, b"w.ltx restored\n")
        self.assertEqual(self.read("w.ltx"), b"[wpn]:base\r\n")
        # A section after the weapon whose name begins as its variants' do.
        self.rewritten({"w.ltx": b"[wpn]:base\r\n[wpn_gold]:wpn\r\n"}, ["--include=base.ltx", "w.ltx"])
        self.assertRun(["--undo", "w.ltx"], 1,
                       changed("w.ltx", 2, b"[wpn_v0]:wpn",
                               b"wpn has variants, but as loaded now it is no weapon" + INHERITED))


class UndoRefusedTest(UndoCase):
    def test_a_file_changed_after_the_run_is_not_restored(self):
        # Each edit of w.ltx's new text, and the first line at which it stops
        # being what a run could have written; a.ltx and b.ltx around it are
        # still undone, and both w.ltx and its backup stay byte for byte as
        # they were.
        def replace(old, new):
            return lambda text: text.replace(old, new, 1)
        edits = [
            ("a value", replace(b"ammo_mag_size = 30", b"ammo_mag_size = 31"), 2,
             b"ammo_mag_size = 31"),
            ("a variant's line", replace(b"quest_item           = true", b"quest_item           = 1"),
             7, b"quest_item           = 1"),
            ("a variant removed in part", replace(b"[wpn_v1]:wpn\r\nfire_dispersion_base = 0.35000\r\n",
                                                  b"[wpn_v1]:wpn\r\n"), 10, b"quest_item           = true"),
            ("a comment", replace(b"; rifle", b"; rifles"), 4, b"; rifles"),
            ("a line end", replace(b"; rifle\r\n", b"; rifle\n"), 4, b"; rifle"),
            ("an added line", replace(b"[box]\r\n", b"[box]\r\nadded = 1\r\n"), 26, b"added = 1"),
            ("a final line break added", lambda text: text + b"\r\n", 51, b""),
            ("the last byte removed", lambda text: text[:-1], 50, None),
            ("a section removed", replace(b"[box]\r\nsize = 1\r\n", b""), 25, b"[wpn_c]"),
            # The last variant gone from the first weapon: the second
            # weapon still has all of its own.
            ("a whole variant removed", replace(b"[wpn_v4]:wpn\r\nfire_dispersion_base = 0.20000\r\n"
                                                b"quest_item           = true\r\n\r\n", b""),
             21, b"[box]"),
            ("a variant renamed", replace(b"[wpn_v4]:wpn", b"[wpn_v5]:wpn"), 21, b"[wpn_v5]:wpn"),
            # A number of the first weapon: the second weapon's numbers
            # tell the factor.
            ("a number", replace(b"= 0.35000", b"= 0.35500"), 10, b"fire_dispersion_base = 0.35500"),
            # Of the second weapon, as a factor of 0.6 would write it: the
            # factor of the first leaves no room.
            ("a number of the second weapon", lambda text: text[:text.index(b"[wpn_c_v1]")] +
             text[text.index(b"[wpn_c_v1]"):].replace(b"= 0.35000", b"= 0.34000", 1),
             36, b"fire_dispersion_base = 0.34000"),
            ("emptied", lambda text: b"", 1, None),
        ]
        for case, edit, line, text in edits:
            with self.subTest(case):
                for name in self.listing():
                    if name.endswith(".bak"):
                        os.remove(self.path(name))
                self.write("velkinor.ltx", settings())
                old = self.rewritten({"a.ltx": weapon("wpn_a"), "b.ltx": weapon("wpn_b"),
                                      "w.ltx": weapon("wpn") + b"; rifle\r\n[box]\r\nsize = 1\r\n" +
                                               weapon("wpn_c") + b"; last"},
                                     ["a.ltx", "w.ltx", "b.ltx"])
                edited = edit(self.read("w.ltx"))
                self.write("w.ltx", edited)
                self.write("velkinor.ltx", settings(sections=b"2"))
                self.assertRun(["--undo", "a.ltx", "w.ltx", "b.ltx"], 1,
                               b"a.ltx restored\n" + changed("w.ltx", line, text) + b"b.ltx restored\n")
                self.assertEqual(self.files(["a.ltx", "b.ltx", "w.ltx", "w.ltx.bak"]),
                                 {"a.ltx": old["a.ltx"], "b.ltx": old["b.ltx"], "w.ltx": edited,
                                  "w.ltx.bak": old["w.ltx"]})

    def test_the_command_that_restores_anyway_quotes_a_path_a_shell_would_split(self):
        # Each file has a number changed; every one is refused with its own
        # path in both commands, and the plain file between them is undone.
        names = ["my weapons.ltx", "w&(1).ltx", "it's.ltx", "w^2.ltx", "plain_w.ltx", "w_$pm;x.ltx"]
        if not IS_WINDOWS_PROGRAM:
            names += ['say "w".ltx', "a|b.ltx", "<w>.ltx"]
        files = {name: weapon("wpn_%d" % n) for n, name in enumerate(names)}
        old = self.rewritten(dict(files, **{"a.ltx": weapon("wpn_a")}))
        edited = {}
        for name in names:
            edited[name] = self.read(name).replace(b"= 0.35000\r\n", b"= 0.36000\r\n")
            self.write(name, edited[name])
        status, out, err = self.run_tool("--undo", *names[:2], "a.ltx", *names[2:])
        self.assertEqual((status, err), (1, b""))
        lines = [changed(name, 13, b"fire_dispersion_base = 0.30000") for name in names]
        self.assertEqual(out, b"".join(lines[:2]) + b"a.ltx restored\n" + b"".join(lines[2:]))
        # Single quotes for sh, which expands and splits in double quotes
        # too; double quotes for cmd.exe.
        self.assertIn(b"mv 'my weapons.ltx.bak' 'my weapons.ltx' (on Windows: move /y \"my weapons"
                      b".ltx.bak\" \"my weapons.ltx\")", out)
        self.assertIn(b"mv 'w_$pm;x.ltx.bak' 'w_$pm;x.ltx' (on Windows: move /y \"w_$pm;x.ltx.bak\" "
                      b"\"w_$pm;x.ltx\")", out)
        self.assertIn(b"mv 'it'\\''s.ltx.bak' 'it'\\''s.ltx' (on Windows: move /y it's.ltx.bak it's.ltx)",
                      out)
        self.assertIn(b"mv plain_w.ltx.bak plain_w.ltx (on Windows: move /y plain_w.ltx.bak plain_w.ltx)",
                      out)
        self.assertEqual(self.files(names + [name + ".bak" for name in names] + ["a.ltx"]),
                         dict(edited, **{name + ".bak": old[name] for name in names},
                              **{"a.ltx": old["a.ltx"]}))

    def test_files_that_cannot_be_compared(self):
        # Each case: what stands at w.ltx and w.ltx.bak (None: nothing), the
        # message, the system's text, the status. a.ltx is undone in any case.
        # A directory opens on POSIX and fails to read; Windows opens none.
        cases = [
            ("no backup", weapon(), None, b"w.ltx has no backup\n", 0),
            ("file and backup missing", None, None,
             b"Error opening file w.ltx: No such file or directory\n", 1),
            ("backup is a folder", weapon(), "folder",
             (b"Error reading w.ltx.bak" if not IS_WINDOWS_PROGRAM else b"Error opening file w.ltx.bak")
             + b": Is a directory\n", 1),
        ]
        for case, file_data, backup_data, out, status in cases:
            with self.subTest(case):
                for name in ("w.ltx", "w.ltx.bak"):
                    if os.path.isdir(self.path(name)):
                        os.rmdir(self.path(name))
                    elif self.exists(name):
                        os.remove(self.path(name))
                self.rewritten({"a.ltx": weapon("wpn_a")})
                for name, data in (("w.ltx", file_data), ("w.ltx.bak", backup_data)):
                    if data == "folder":
                        os.makedirs(self.path(name))
                    elif data is not None:
                        self.write(name, data)
                got_status, got_out, got_err = self.run_tool("--undo", "a.ltx", "w.ltx")
                self.assertEqual((got_status, got_err), (status, b""))
                self.assertSystemErrors(got_out, b"a.ltx restored\n" + out)
                self.assertEqual(self.read("a.ltx"), weapon("wpn_a"))
                for name, data in (("w.ltx", file_data), ("w.ltx.bak", backup_data)):
                    if data == "folder":
                        self.assertTrue(os.path.isdir(self.path(name)))
                    else:
                        self.assertEqual(self.read(name) if self.exists(name) else None, data)


class UndoDryRunTest(UndoCase):
    def test_a_dry_run_prints_what_the_undo_prints_and_changes_nothing(self):
        self.rewritten({"a.ltx": weapon("wpn_a"), "w.ltx": weapon("wpn"), "n.ltx": b"[box]\r\n"})
        self.write("w.ltx", self.read("w.ltx") + b"; mine\r\n")
        before = self.files(self.listing())
        expected = b"a.ltx restored\n" + changed("w.ltx", 24, b"; mine") + b"n.ltx has no backup\n"
        for option in ("--dry-run", "-n"):
            with self.subTest(option):
                self.assertRun([option, "--undo", "a.ltx", "w.ltx", "n.ltx"], 1,
                               expected.replace(b"a.ltx restored", b"a.ltx would be restored"))
                self.assertEqual(self.files(self.listing()), before)
        # --quiet keeps the errors alone.
        self.assertRun(["-n", "-q", "--undo", "a.ltx", "w.ltx", "n.ltx"], 1, changed("w.ltx", 24, b"; mine"))
        self.assertRun(["--undo", "a.ltx", "w.ltx", "n.ltx"], 1, expected)
        self.assertEqual(self.read("a.ltx"), weapon("wpn_a"))
        self.assertFalse(self.exists("a.ltx.bak"))


@needs_strace
class UndoFaultTest(UndoCase):
    """A stop or a kill at each system call of an undo, and the rename made to fail."""

    def test_a_failing_rename_leaves_both_files(self):
        old = self.rewritten({"a.ltx": weapon("wpn_a"), "w.ltx": weapon("wpn")})
        new = self.files(["a.ltx", "w.ltx"])
        status, out, err = StracedRun(self).run(["--undo", "w.ltx", "a.ltx"],
                                                ["rename:error=EACCES:when=1"])
        self.assertEqual((status, out, err),
                         (1, b"Error renaming w.ltx.bak to w.ltx: Permission denied\na.ltx restored\n", b""))
        self.assertEqual(self.files(["w.ltx", "w.ltx.bak", "a.ltx", "a.ltx.bak"]),
                         {"w.ltx": new["w.ltx"], "w.ltx.bak": old["w.ltx"], "a.ltx": old["a.ltx"],
                          "a.ltx.bak": None})

    def test_a_stop_or_a_kill_at_any_call_leaves_each_file_whole(self):
        # Two files, so that a stop also falls between them. At every moment
        # each file holds its old text with no backup, or the run's text with
        # the old one in its backup; a stop ends the undo with the stop line.
        names = ["a.ltx", "w.ltx"]
        old = self.rewritten({"a.ltx": weapon("wpn_a"), "w.ltx": weapon("wpn")})
        new = self.files(names)
        strace = StracedRun(self)
        args = ["--undo"] + names
        calls = strace.calls(args)
        first = calls.index(next(c for c in calls if "a.ltx" in c[1]))
        self.assertEqual([" ".join(line.split()) for name, line in calls if name.startswith("rename")],
                         ['rename("a.ltx.bak", "a.ltx") = 0', 'rename("w.ltx.bak", "w.ltx") = 0'])
        moments, seen = [], {}
        for name, _ in calls:
            seen[name] = seen.get(name, 0) + 1
            moments.append((name, seen[name]))
        def as_after_the_run():
            for f in names:
                self.write(f, new[f])
                self.write(f + ".bak", old[f])
        for name, n in moments[first:]:
            for sig in (signal.SIGKILL, signal.SIGTERM):
                with self.subTest(call=name, n=n, signal=sig.name):
                    as_after_the_run()
                    status, out, _ = strace.run(args, ["%s:signal=%s:when=%d" % (name, sig.name, n)])
                    restored = []
                    for f in names:
                        if self.exists(f + ".bak"):
                            self.assertEqual(self.files([f, f + ".bak"]), {f: new[f], f + ".bak": old[f]})
                        else:
                            self.assertEqual(self.read(f), old[f])
                            restored.append(f)
                    self.assertEqual(self.listing(), sorted([self.tool_file(), "velkinor.ltx"] + names +
                                                            [f + ".bak" for f in names if f not in restored]))
                    # Files are undone in order.
                    self.assertEqual(restored, names[:len(restored)])
                    if sig == signal.SIGKILL:
                        self.assertEqual(status, -signal.SIGKILL)
                    else:
                        self.assertEqual(status, 128 + signal.SIGTERM)
                        self.assertTrue(out.endswith(b"\nStopped\n"), out)
                        told = [f for f in names if b"%s restored\n" % f.encode() in out]
                        # A file is named restored only once it is, and the
                        # line is out before the next file is begun.
                        self.assertEqual(told, restored[:len(told)])
                        self.assertLessEqual(len(restored) - len(told), 1)
        # A run without a fault puts both back.
        as_after_the_run()
        self.assertRun(args, 0, b"a.ltx restored\nw.ltx restored\n")


class UndoOfAFileLeftAsItsBackupTest(UndoCase):
    """A run killed between its two renames (without hard links) leaves the
    file's name free, the old text in its backup and the new one in its
    temporary file: the undo gives the backup its name back."""

    def test_a_missing_file_gets_its_backup_back(self):
        # Each case: the options, whether the killed run's temporary file is
        # there, the status and output, whether the files are put back.
        old, new = weapon("wpn"), weapon("wpn") + b"[wpn_v0]:wpn\r\n"
        cases = [
            ("backup alone", [], False, 0, b"w.ltx restored\n", True),
            ("backup and temporary file", [], True, 0, b"w.ltx restored\n", True),
            ("a dry run", ["--dry-run"], True, 0, b"w.ltx would be restored\n", False),
        ]
        for case, options, temp, status, out, restored in cases:
            with self.subTest(case):
                for name in self.listing():
                    if name.startswith(("a.ltx", "w.ltx")):
                        os.remove(self.path(name))
                a_old = self.rewritten({"a.ltx": weapon("wpn_a")})["a.ltx"]
                a_new = self.read("a.ltx")
                self.write("w.ltx.bak", old)
                if temp:
                    self.write("w.ltx.velkinor.tmp", new)
                before = self.files(self.listing())
                self.assertRun(options + ["--undo", "w.ltx", "a.ltx"], status,
                               out + (b"a.ltx would be restored\n" if options else b"a.ltx restored\n"))
                if restored:
                    self.assertEqual(self.files(["w.ltx", "w.ltx.bak", "w.ltx.velkinor.tmp", "a.ltx"]),
                                     {"w.ltx": old, "w.ltx.bak": None, "w.ltx.velkinor.tmp": None,
                                      "a.ltx": a_old})
                    self.assertEqual(self.listing(), sorted([self.tool_file(), "velkinor.ltx",
                                                             "a.ltx", "w.ltx"]))
                else:
                    self.assertEqual(self.files(self.listing()), before)
                    self.assertEqual(before["a.ltx"], a_new)

    @needs_strace
    def test_the_state_a_kill_between_the_renames_leaves(self):
        comment = b"; \xc0\xe2\xf2\r\n"
        old = weapon("wpn") + comment + b"[box]\nk = v"
        strace = StracedRun(self)
        self.write("w.ltx", old)
        # The run's second rename gives the new text the file's name.
        status, _, _ = strace.run(["w.ltx"], [NO_LINK, "renameat2:signal=SIGKILL:when=2"])
        self.assertEqual(status, -signal.SIGKILL)
        new = weapon("wpn") + comment + variants(b"wpn", FIVE_STEPS) + b"[box]\r\nk = v"
        self.assertEqual(self.files(["w.ltx", "w.ltx.bak", "w.ltx.velkinor.tmp"]),
                         {"w.ltx": None, "w.ltx.bak": old, "w.ltx.velkinor.tmp": new})
        killed = self.files(self.listing())
        self.assertRun(["-n", "--undo", "w.ltx"], 0, b"w.ltx would be restored\n")
        self.assertEqual(self.files(self.listing()), killed)
        self.assertRun(["--undo", "w.ltx"], 0, b"w.ltx restored\n")
        self.assertEqual(self.read("w.ltx"), old)
        self.assertEqual(self.listing(), sorted([self.tool_file(), "velkinor.ltx", "w.ltx"]))

    @needs_strace
    def test_faults_of_the_move_back(self):
        # Each case: the fault, the status, the output, the system's text and
        # what is left. Another file that has taken the name is never replaced.
        old, new = weapon("wpn"), weapon("wpn") + b"[wpn_v0]:wpn\r\n"
        left_as_killed = {"w.ltx": None, "w.ltx.bak": old, "w.ltx.velkinor.tmp": new}
        cases = [
            ("the rename fails", ["renameat2:error=EACCES"], 1,
             b"Error renaming w.ltx.bak to w.ltx: Permission denied\n", left_as_killed),
            ("the name is taken", ["renameat2:error=EEXIST"], 1,
             b"Error renaming w.ltx.bak to w.ltx: File exists\n", left_as_killed),
            ("the temporary file stays", ["unlink:error=EACCES"], 1,
             b"Error removing w.ltx.velkinor.tmp: Permission denied\n",
             {"w.ltx": old, "w.ltx.bak": None, "w.ltx.velkinor.tmp": new}),
            ("a kill at the removal", ["unlink:signal=SIGKILL"], -signal.SIGKILL, b"",
             {"w.ltx": old, "w.ltx.bak": None, "w.ltx.velkinor.tmp": new}),
            ("a stop at the rename is held until the removal", ["renameat2:signal=SIGTERM"],
             128 + signal.SIGTERM, b"\nStopped\n",
             {"w.ltx": old, "w.ltx.bak": None, "w.ltx.velkinor.tmp": None}),
        ]
        for case, faults, status, out, left in cases:
            with self.subTest(case):
                for name in self.listing():
                    if name.startswith("w.ltx"):
                        os.remove(self.path(name))
                self.write("w.ltx.bak", old)
                self.write("w.ltx.velkinor.tmp", new)
                self.assertEqual(StracedRun(self).run(["--undo", "w.ltx"], faults), (status, out, b""))
                self.assertEqual(self.files(list(left)), left)

    @needs_strace
    def test_only_a_file_that_is_not_there_is_taken_for_missing(self):
        # The file is there but fails to open: any error but "no such file"
        # is reported as it is; a file found missing that then turns up is
        # not replaced. Both files stay as they are.
        old = self.rewritten({"w.ltx": weapon("wpn")})["w.ltx"]
        new = self.read("w.ltx")
        strace = StracedRun(self)
        opening = nth(strace.calls(["-n", "--undo", "w.ltx"]), "openat", lambda line: '"w.ltx"' in line)
        cases = [
            ("EACCES", b"Error opening file w.ltx: Permission denied\n"),
            ("EIO", b"Error opening file w.ltx: Input/output error\n"),
            ("ENOENT", b"Error renaming w.ltx.bak to w.ltx: File exists\n"),
        ]
        for error, out in cases:
            with self.subTest(error):
                fault = "openat:error=%s:when=%d" % (error, opening)
                self.assertEqual(strace.run(["--undo", "w.ltx"], [fault]), (1, out, b""))
                self.assertEqual(self.files(["w.ltx", "w.ltx.bak"]), {"w.ltx": new, "w.ltx.bak": old})


@needs_strace
class UndoFolderFlushTest(UndoCase):
    """Once the undo pass is over, each folder in which it put a backup back
    is flushed to the disk, once, after the last rename into it."""

    NAMES = ["w1.ltx", "w2.ltx", "sub/w3.ltx"]

    def test_each_folder_of_a_restored_file_is_flushed_once(self):
        # Each case: the undo's arguments, the file edited after the run, the
        # status, the folders flushed.
        cases = [
            ("three files in two folders", ["--undo"] + self.NAMES, None, 0, [".", "sub/"]),
            ("a dry run", ["--dry-run", "--undo"] + self.NAMES, None, 0, []),
            ("a refused file alone", ["--undo", "w2.ltx"], "w2.ltx", 1, []),
        ]
        for case, args, edited, status, folders in cases:
            with self.subTest(case):
                shutil.rmtree(self.path("sub"), ignore_errors=True)
                for name in self.listing():
                    if name.startswith("w"):
                        os.remove(self.path(name))
                self.rewritten({"w1.ltx": weapon("wpn_1"), "w2.ltx": weapon("wpn_2"),
                                "sub/w3.ltx": weapon("wpn_3")})
                if edited:
                    self.write(edited, self.read(edited) + b"; mine\r\n")
                got, out, err, calls = StracedRun(self).run_traced(args)
                self.assertEqual(got, status, out + err)
                flushes = folder_flushes(calls)
                self.assertEqual([(f, result) for f, _, result in flushes],
                                 [(f, "0") for f in folders])
                for folder, index, _ in flushes:
                    self.assertGreater(index, last_rename_into(calls, folder), folder)


class UndoSummaryTest(UndoCase):
    def test_the_line_on_a_terminal_counts_each_kind_of_file(self):
        # A different count of each kind, so that no count can stand in for
        # another: restored, without a backup, refused as changed after the run.
        restored = ["r1.ltx", "r2.ltx", "r3.ltx"]
        refused = ["c1.ltx", "c2.ltx"]
        names = restored + ["none.ltx"] + refused
        files = {name: weapon("wpn_" + name[:2]) for name in restored + refused}
        files["none.ltx"] = b"[box]\r\n"
        old = self.rewritten(files, names)
        for name in refused:
            self.write(name, self.read(name) + b"; mine\r\n")
        after_run = self.files(names)
        # Each case: the options, the line, what the files hold after.
        cases = [
            (["--dry-run"], b"Dry run, nothing was changed: 3 files would come back from the "
                            b"backups, 1 had\n  none, 2 left as they are.\n", after_run),
            ([], b"Undone: 3 files came back from the backups, 1 had none, 2 left as they are.\n",
             dict(after_run, **{name: old[name] for name in restored})),
        ]
        for options, line, left in cases:
            with self.subTest(options):
                status, screen = self.run_tool_on_terminal(*options, "--undo", *names)
                self.assertEqual(status, 1)
                self.assertTrue(screen.endswith(line), screen)
                self.assertEqual(self.files(names), left)


class SkippedSectionsTest(UndoCase):
    """skip_sections keeps the sections it names as they are; --check,
    --diff and --undo know a file made with it."""

    def test_a_skipped_weapon_and_a_section_of_the_users_own_are_kept(self):
        original = (weapon(b"wpn_pm") + b"[wpn_knife]:wpn_pm\r\n" +
                    b"[pistol_v12x]\r\nk = 1\r\n")
        self.write("velkinor.ltx", settings(skip=b"wpn_knife , pistol_v12x"))
        self.write("w.ltx", original)
        self.assertRun(["w.ltx"], 0, b"Modifying w\ndispersion_factor = 0.500000\n"
                                      b"disp_decr = 0.05000\n")
        expected = (weapon(b"wpn_pm") + variants(b"wpn_pm", FIVE_STEPS) +
                    b"[wpn_knife]:wpn_pm\r\n[pistol_v12x]\r\nk = 1\r\n")
        self.assertEqual(self.read("w.ltx"), expected)
        # Up to date, with nothing to show; then back as it was, whatever
        # the settings are now.
        self.assertRun(["--check", "w.ltx"], 0, b"")
        self.assertEqual(self.run_tool("--diff", "w.ltx")[:2], (0, b""))
        self.write("velkinor.ltx", settings())
        self.assertRun(["--undo", "w.ltx"], 0, b"w.ltx restored\n")
        self.assertEqual(self.read("w.ltx"), original)
        self.assertFalse(self.exists("w.ltx.bak"))


if __name__ == "__main__":
    unittest.main()

"""The rewrite pass on real files: whole files compared byte for byte."""
import os
import shutil
import subprocess
import unittest

from cli_harness import (settings, CliTestCase, DATA, NOTHING_CHANGED, hint, variants, FIVE_STEPS,
                         weapon)
import cli_harness
from test_stop import (traced_environment, StracedRun, NO_LINK, TEMP, strace_missing,
                       first_write_of_the_new_file)

ROAD = (b"; weapons of the road test\r\n#include \"none.ltx\"\r\n\r\n"
        + weapon(b"wpn_base") + b"\r\n"
        b"[wpn_a]:wpn_base\r\n")
ROAD_OUT = (b"; weapons of the road test\r\n#include \"none.ltx\"\r\n\r\n"
            + weapon(b"wpn_base") + b"\r\n"
            + variants(b"wpn_base", FIVE_STEPS) + b"[wpn_a]:wpn_base\r\n" + variants(b"wpn_a", FIVE_STEPS))
NO_INCLUDE = b"Error opening file 'none.ltx': No such file or directory\n"
ROAD_STDOUT = NO_INCLUDE + (b"Modifying w\ndispersion_factor = 0.500000\n"
                            b"disp_decr = 0.05000\ndisp_decr = 0.05000\n")


class RewriteTest(CliTestCase):
    def test_road_of_one_file_and_a_second_run(self):
        self.write("w.ltx", ROAD)
        self.assertRun(["w.ltx"], 0, ROAD_STDOUT)
        self.assertEqual(self.read("w.ltx"), ROAD_OUT)
        self.assertEqual(self.read("w.ltx.bak"), ROAD)
        # A second run over what the first wrote makes it again from the
        # backup, which stays the original: the same settings, the same file.
        self.assertRun(["w.ltx"], 0, ROAD_STDOUT)
        self.assertEqual(self.read("w.ltx"), ROAD_OUT)
        self.assertEqual(self.read("w.ltx.bak"), ROAD)
        # Without the backup, old variants are dropped and written anew.
        os.remove(self.path("w.ltx.bak"))
        status, _, _ = self.run_tool("w.ltx")
        self.assertEqual(status, 0)
        self.assertEqual(self.read("w.ltx"), ROAD_OUT)
        self.assertEqual(self.read("w.ltx.bak"), ROAD_OUT)

    def test_lf_input_gets_crlf_throughout(self):
        self.write("w.ltx", ROAD.replace(b"\r\n", b"\n"))
        status, _, _ = self.run_tool("w.ltx")
        self.assertEqual(status, 0)
        self.assertEqual(self.read("w.ltx"), ROAD_OUT)

    def test_file_without_weapons_is_restored_and_reported(self):
        for name, data in [("plain.ltx", b"; only comments\r\nkey = 1"),
                           ("armor.ltx", b"[outfit]\r\ninv_weight = 5\r\n"),
                           ("old_variants.ltx", b"[gun]\r\nammo_mag_size = 0\r\n"
                                                b"[gun_v0]:gun\r\nfire_dispersion_base = 0.4\r\n"),
                           ("lf.ltx", b"[x]\n\x00\n\r\r\n")]:
            with self.subTest(name):
                self.write(name, data)
                settings_read = b"" if name == "plain.ltx" else b"dispersion_factor = 0.500000\n"
                self.assertRun([name], 0, b"Modifying " + name[:-4].encode() + b"\n" +
                               settings_read + name.encode() + b" unchanged\n")
                self.assertEqual(self.read(name), data)
                self.assertFalse(self.exists(name + ".bak"))
                os.remove(self.path(name))

    def test_headers_as_the_rewriter_sees_them(self):
        data = (b"[wpn_a] ; rifle\r\nammo_mag_size = 30\r\nfire_dispersion_base = 0.4\r\n"
                b";[wpn_b]\r\n"
                b"   [wpn_c]:wpn_a\r\n"
                b"[wpn_d\r\n"
                b"[wpn_e]\r\nammo_mag_size = 10\r\nfire_dispersion_base = 1.0")
        self.write("w.ltx", data)
        status, out, err = self.run_tool("w.ltx")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, b"Modifying w\ndispersion_factor = 0.500000\ndisp_decr = 0.05000\n"
                              b"disp_decr = 0.05000\nWARNING: can't find section [wpn_d\n]\n"
                              b"disp_decr = 0.12500\n")
        self.assertEqual(self.read("w.ltx"),
                         b"[wpn_a] ; rifle\r\nammo_mag_size = 30\r\nfire_dispersion_base = 0.4\r\n"
                         b";[wpn_b]\r\n" + variants(b"wpn_a", FIVE_STEPS) +
                         b"   [wpn_c]:wpn_a\r\n" + variants(b"wpn_c", FIVE_STEPS) +
                         b"[wpn_d\r\n"
                         + weapon(b"wpn_e", mag=b"10", disp=b"1.0") +
                         variants(b"wpn_e", [b"1.00000", b"0.87500", b"0.75000", b"0.62500", b"0.50000"]))

    def test_every_byte_passes_through(self):
        long_line = b"; " + b"\xe0\xf1" * 1500 + b"\r\n"
        data = (b"\xef\xbb\xbf; UTF-8 \xd0\xbe\xd1\x80\xd1\x83\xd0\xb6\xd0\xb8\xd0\xb5\r\n"
                b"[wpn]\r\nammo_mag_size\t= 30\t\t; \xea\xee\xec\xec\xe5\xed\xf2\r\n" + long_line +
                b"fire_dispersion_base = 0.4\r\nnul = a\x00b\r\nlone = a\rb\r\r\n")
        self.write("w.ltx", data)
        status, _, _ = self.run_tool("w.ltx")
        self.assertEqual(status, 0)
        self.assertEqual(self.read("w.ltx"), data + variants(b"wpn", FIVE_STEPS))

    def test_long_line_piece_starting_with_a_bracket_opens_a_section(self):
        data = (weapon() +
                b"k = " + b"v" * 995 + b"[tail]\r\n")
        self.write("w.ltx", data)
        status, out, _ = self.run_tool("w.ltx")
        self.assertEqual(status, 0)
        self.assertEqual(self.read("w.ltx"),
                         weapon() +
                         b"k = " + b"v" * 995 + b"\r\n" + variants(b"wpn", FIVE_STEPS) + b"[tail]\r\n")

    def test_ctrl_z_ends_the_text(self):
        data = weapon() + b"\x1a[lost]\r\n"
        self.write("w.ltx", data)
        status, _, _ = self.run_tool("w.ltx")
        self.assertEqual(status, 0)
        self.assertEqual(self.read("w.ltx"), data[:-9] + variants(b"wpn", FIVE_STEPS))
        self.assertEqual(self.read("w.ltx.bak"), data)

    def test_backups_that_no_run_made_stop_the_run_before_any_file_changes(self):
        # Case: the arguments, the files whose backups are in the way, as
        # named. Each file is a weapon; nothing may change.
        cases = [
            ("beside the second of three", ["a.ltx", "b.ltx", "c.ltx"], [b"b.ltx"]),
            ("beside two, in a strict dry run", ["-n", "a.ltx", "--strict", "b.ltx", "c.ltx"],
             [b"b.ltx", b"c.ltx"]),
            ("in a folder", ["b.ltx", "sub\\a.ltx"], [b"sub\\a.ltx"]),
            ("a name with a blank", ["my a.ltx"], [b"my a.ltx"]),
        ]
        for case, args, named in cases:
            with self.subTest(case):
                for name in ["a.ltx", "b.ltx", "c.ltx", "sub/a.ltx", "my a.ltx"]:
                    self.write(name, weapon(b"wpn_" + name.replace("/", "_").encode()))
                    if self.exists(name + ".bak"):
                        os.remove(self.path(name + ".bak"))
                for path in named:
                    self.write(path.decode().replace("\\", "/") + ".bak", b"an older backup")
                before = {name: self.read(name) for name in ["a.ltx", "b.ltx", "c.ltx", "sub/a.ltx"]}
                status, out, err = self.run_tool(*args)
                self.assertEqual((status, err), (1, b""))
                refused = b"".join(
                    self.backup_refused(path, 1, b"[wpn_%s]" % path.replace(b"\\", b"_"))
                    for path in named)
                self.assertEqual(out, refused + NOTHING_CHANGED)
                for name, data in before.items():
                    self.assertEqual(self.read(name), data, name)
                for path in named:
                    self.assertEqual(self.read(path.decode().replace("\\", "/") + ".bak"),
                                     b"an older backup")

    def test_a_copy_of_a_file_beside_it_is_no_backup_a_run_made(self):
        # A file without weapons, already as a run would write it: rendered
        # from the copy it is the same bytes, but a run that changes nothing
        # makes no backup, and the file has no first change to name.
        data = b"[armor]\r\ninv_weight = 5\r\n"
        self.write("w.ltx", data)
        self.write("w.ltx.bak", data)
        why = b"w.ltx holds the same bytes: a run that changes nothing makes no backup"
        self.assertRun(["w.ltx"], 1, self.backup_refused(b"w.ltx", 0, b"", why) + NOTHING_CHANGED)
        self.assertEqual((self.read("w.ltx"), self.read("w.ltx.bak")), (data, data))

    def test_the_same_file_named_twice_is_refused(self):
        self.write("w.ltx", weapon())
        for args, first, second in [(["w.ltx", "./w.ltx"], b"w.ltx", b"./w.ltx"),
                                    (["--include=w.ltx", "w.ltx"], b"w.ltx", b"w.ltx"),
                                    (["w.ltx", "w.ltx"], b"w.ltx", b"w.ltx")]:
            with self.subTest(args):
                said = b"ERROR: %s and %s name the same file; name each file once\n" % (first, second)
                self.assertRun(args, 1, said)
                self.assertEqual(self.run_tool("--check", *args), (2, said, b""))
                self.assertEqual(self.listing(), sorted([self.tool_file(), "velkinor.ltx", "w.ltx"]))

    def test_a_large_tree_gives_what_each_file_alone_gives(self):
        # Tens of MB, as the largest trees hold: every file and message must
        # still be what a run over it alone makes.
        names, expected_out = [], b""
        for i in range(24):
            name = "w%02d.ltx" % i
            weapons = [b"wpn_%02d_%03d" % (i, n) for n in range(400)]
            padding = b"".join(b"key_%05d = %d ; pad pad pad pad pad pad pad\r\n" % (k, k)
                               for k in range(25))
            text = b"".join(weapon(w) + padding for w in weapons)
            if i == 5:
                text = b"[box]\r\nsize = 3\r\n"
            self.write(name, text)
            names.append(name)
            expected_out += b"Modifying w%02d\n" % i
            if i == 0:
                expected_out += b"dispersion_factor = 0.500000\n"
            if i == 5:
                expected_out += b"w05.ltx unchanged\n"
            else:
                expected_out += b"disp_decr = 0.05000\n" * len(weapons)
        self.assertRun(names, 0, expected_out)
        for i, name in enumerate(names):
            if i == 5:
                self.assertFalse(self.exists(name + ".bak"))
                continue
            original = self.read(name + ".bak")
            sections = original.split(b"[wpn_")[1:]
            expected = b"".join(b"[wpn_" + section +
                                variants(b"wpn_" + section.split(b"]")[0], FIVE_STEPS)
                                for section in sections)
            self.assertEqual(self.read(name), expected, name)

    def test_settings_that_cannot_give_a_useful_run_end_it_with_status_1(self):
        # Each case: the settings, and the one line that refuses them before
        # any file is looked at (None: accepted, the file is rewritten).
        # Every file stays as it was.
        no_sections = b"; nothing but a comment\r\n"
        shown = self.settings_shown()
        at = b" in " + shown
        count = b"' in " + shown + b": a whole number of at most 10000 is needed\n"
        factor = b"' in " + shown + b": a decimal number of at most 1 is needed\n"
        cases = [
            (b"[other]\r\n", b"ERROR: can't find setting config section" + at + b"\n"),
            (settings().replace(b"num_sections = 4\r\n", b""),
             b"ERROR: can't find num_sections" + at + b"\n"),
            (settings(suffix=b"_v%s"),
             b"ERROR: bad suffix_format '_v%s'" + at + b": it may hold one number, as %d, "
             b"%i, %o, %u, %x or %X with flags, a width and a precision up to 99\n"),
            (settings(suffix=b"[%d]"),
             b"ERROR: bad suffix_format '[%d]'" + at + b": a ']' would end the variants' "
             b"names\n"),
            (settings(suffix=b"_v"),
             b"ERROR: bad suffix_format '_v'" + at + b": without a number in it, a "
             b"weapon's variants would all get one name\n"),
            (settings(suffix=b"_v", sections=b"0"), None),
            (settings(sections=b"four"), b"ERROR: bad num_sections 'four" + count),
            (settings(sections=b"4.5"), b"ERROR: bad num_sections '4.5" + count),
            (settings(sections=b"0x10"), b"ERROR: bad num_sections '0x10" + count),
            (settings(sections=b"10000000"), b"ERROR: bad num_sections '10000000" + count),
            (settings(sections=b"9999999999"), b"ERROR: bad num_sections '9999999999" + count),
            (settings(factor=b"0,5"), b"ERROR: bad dispersion_factor '0,5" + factor),
            (settings(factor=b"abc"), b"ERROR: bad dispersion_factor 'abc" + factor),
            (settings(factor=b"0.5abc"), b"ERROR: bad dispersion_factor '0.5abc" + factor),
            (settings(factor=b"1.5"), b"ERROR: bad dispersion_factor '1.5" + factor),
            (settings(factor=b"nan"), b"ERROR: bad dispersion_factor 'nan" + factor),
            (settings(factor=b"-inf"), b"ERROR: bad dispersion_factor '-inf" + factor),
            (settings(factor=b"1"), None),
            (settings(factor=b"-0.25"), None),
            (settings(factor=b"5e-1", sections=b"+4"), None),
            (settings(factor=b"0.5 ; half"), None),
            (settings(sections=b"10000"), None),
        ]
        for settings_text, refusal in cases:
            with self.subTest(settings_text):
                for name in os.listdir(self.dir):
                    if name.startswith(("w.ltx", "n.ltx")):
                        os.remove(self.path(name))
                self.write("velkinor.ltx", settings_text)
                self.write("w.ltx", ROAD)
                self.write("n.ltx", no_sections)
                status, out, _ = self.run_tool("n.ltx", "w.ltx")
                if refusal is None:
                    self.assertEqual(status, 0, out)
                    self.assertTrue(self.exists("w.ltx.bak"))
                    continue
                self.assertEqual((status, out), (1, NO_INCLUDE + refusal))
                self.assertEqual(self.read("w.ltx"), ROAD)
                self.assertEqual(self.read("n.ltx"), no_sections)
                self.assertFalse(self.exists("w.ltx.bak"))
                for look, look_status in (("--check", 2), ("--diff", 2), ("--dry-run", 1)):
                    status, out, err = self.run_tool(look, "n.ltx")
                    self.assertEqual((status, out + err), (look_status, refusal), look)

    def test_examples_match_their_expected_output(self):
        source = os.path.join(DATA, "..", "..", "examples")
        expected_dir = os.path.join(DATA, "example.expected")
        # Without its inputs or its expected files this test would compare nothing.
        self.assertTrue(os.path.isdir(source), source)
        self.assertTrue(os.path.isfile(os.path.join(expected_dir, "stdout.txt")), expected_dir)
        for name in sorted(os.listdir(source)):
            with open(os.path.join(source, name), "rb") as f:
                self.write(name, f.read())
        with open(os.path.join(expected_dir, "args.txt")) as f:
            args = f.read().split()
        status, out, err = self.run_tool(*args)
        with open(os.path.join(expected_dir, "stdout.txt"), "rb") as f:
            self.assertEqual(out, f.read())
        self.assertEqual((status, err), (0, b""))
        expected_files = sorted(set(os.listdir(expected_dir)) - {"args.txt", "stdout.txt"})
        left = sorted(set(self.listing()) - {self.tool_file(), "velkinor.ltx"})
        self.assertEqual(left, expected_files)
        for name in expected_files:
            with open(os.path.join(expected_dir, name), "rb") as f:
                self.assertEqual(self.read(name), f.read(), name)



WEAPON = weapon()


class LongSectionTest(CliTestCase):
    def test_the_last_value_of_a_repeated_key_wins_in_a_long_section(self):
        # A weapon of a few thousand lines: its key lines past the 1023rd are
        # found another way while loading, and the value written last still
        # decides. Each case: where the two lines of each key stand.
        def filler(first, count):
            return b"".join(b"k%d = %d\r\n" % (i, i) for i in range(first, first + count))

        cases = [
            ("repeated past line 1023", b"ammo_mag_size = 0\r\nfire_dispersion_base = 0.8\r\n"
             + filler(0, 1100) + b"ammo_mag_size = 30\r\nfire_dispersion_base = 0.4\r\n"),
            ("both past line 1023", filler(0, 1100) + b"ammo_mag_size = 0\r\n"
             b"fire_dispersion_base = 0.8\r\n" + filler(1100, 700) +
             b"fire_dispersion_base = 0.4\r\n" + filler(1800, 10) + b"ammo_mag_size = 30\r\n"),
        ]
        for case, body in cases:
            with self.subTest(case):
                data = b"[wpn]\r\n" + body
                self.write("w.ltx", data)
                self.assertRun(["w.ltx"], 0, b"Modifying w\ndispersion_factor = 0.500000\n"
                                             b"disp_decr = 0.05000\n")
                self.assertEqual(self.read("w.ltx"), data + variants(b"wpn", FIVE_STEPS))
                os.remove(self.path("w.ltx.bak"))


@unittest.skipIf(cli_harness.IS_WINDOWS_PROGRAM, "POSIX permission bits and owners")
class PermissionTest(CliTestCase):
    """The new file gets the old one's permissions, whatever the umask; the
    backup is the old file itself."""

    def setUp(self):
        super().setUp()
        # A permissive umask: a file created with the default mode would be
        # 0666 and readable by everyone.
        previous = os.umask(0)
        self.addCleanup(os.umask, previous)

    def protocols(self):
        yield "hard link", []
        if shutil.which("strace") and not cli_harness.EMULATOR:
            yield "no hard links", ["strace", "-qq", "-o", os.devnull,
                                    "-e", "inject=linkat:error=EPERM:when=1"]

    def test_modes_survive_the_rewrite(self):
        owner = (65534, 65534) if os.geteuid() == 0 else (os.geteuid(), os.getegid())
        for protocol, prefix in self.protocols():
            for mode in (0o600, 0o640, 0o755):
                with self.subTest(protocol=protocol, mode=oct(mode)):
                    self.write("w.ltx", WEAPON)
                    os.chmod(self.path("w.ltx"), mode)
                    os.chown(self.path("w.ltx"), *owner)
                    proc = subprocess.run(prefix + [self.tool, "w.ltx"], cwd=self.dir,
                                          capture_output=True, timeout=300,
                                          env=traced_environment() if prefix else None)
                    self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                    self.assertEqual(self.read("w.ltx"), WEAPON + variants(b"wpn", FIVE_STEPS))
                    for name in ("w.ltx", "w.ltx.bak"):
                        info = os.stat(self.path(name))
                        self.assertEqual((oct(info.st_mode & 0o7777), info.st_uid, info.st_gid),
                                         (oct(mode),) + owner, name)
                    os.remove(self.path("w.ltx.bak"))


@unittest.skipIf(cli_harness.IS_WINDOWS_PROGRAM, "POSIX permission bits and umasks")
class UmaskTest(CliTestCase):
    """Under the umasks users set (077: nobody else reads; 027: the group
    reads), the new file, its backup, and the file the new text is written to
    before it takes the name all have the old file's mode."""

    def protocols(self):
        yield "hard link", []
        if not strace_missing() and not cli_harness.EMULATOR:
            yield "no hard links", [NO_LINK]

    def run_straced_or_not(self, injections):
        if not injections:
            return self.run_tool("w.ltx")
        return StracedRun(self).run(["w.ltx"], injections)

    def fresh_file(self, mode):
        for name in os.listdir(self.dir):
            if name.startswith("w.ltx"):
                os.remove(self.path(name))
        self.write("w.ltx", WEAPON)
        os.chmod(self.path("w.ltx"), mode)

    def mode_of(self, name):
        return oct(os.stat(self.path(name)).st_mode & 0o7777)

    def test_modes_hold_under_each_umask(self):
        for mask in (0o077, 0o027):
            previous = os.umask(mask)
            try:
                self.check_modes(mask)
            finally:
                os.umask(previous)

    def check_modes(self, mask):
        for protocol, injections in self.protocols():
            for mode in (0o600, 0o640, 0o644, 0o755):
                with self.subTest(umask=oct(mask), protocol=protocol, mode=oct(mode)):
                    self.fresh_file(mode)
                    status, _, err = self.run_straced_or_not(injections)
                    self.assertEqual((status, err), (0, b""))
                    self.assertEqual(self.read("w.ltx"), WEAPON + variants(b"wpn", FIVE_STEPS))
                    self.assertEqual((self.mode_of("w.ltx"), self.mode_of("w.ltx.bak")),
                                     (oct(mode), oct(mode)))
                    if strace_missing() or cli_harness.EMULATOR:
                        continue
                    # Killed as it writes the new text: the file it writes
                    # to has the mode already.
                    strace = StracedRun(self)
                    self.fresh_file(mode)
                    when = first_write_of_the_new_file(strace.calls(["w.ltx"], injections))
                    self.fresh_file(mode)
                    strace.run(["w.ltx"], injections + ["write:signal=SIGKILL:when=%d" % when])
                    written = "w.ltx" if injections else TEMP
                    self.assertEqual(self.mode_of(written), oct(mode))


class LinkTest(CliTestCase):
    def test_a_hard_link_keeps_the_old_text(self):
        # The new file is a new file: another name of the old one is left
        # with the old text, as the backup is.
        self.write("w.ltx", WEAPON)
        os.link(self.path("w.ltx"), self.path("other.ltx"))
        status, _, err = self.run_tool("w.ltx")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(self.read("w.ltx"), WEAPON + variants(b"wpn", FIVE_STEPS))
        self.assertEqual(self.read("other.ltx"), WEAPON)
        self.assertEqual(self.read("w.ltx.bak"), WEAPON)


class SummaryTest(CliTestCase):
    """A person at a terminal gets one line that sums the run up; a script
    reading a pipe or a file gets the messages alone."""

    def setUp(self):
        super().setUp()
        self.write("a.ltx", weapon(b"wpn_a") + weapon(b"wpn_b"))
        self.write("b.ltx", weapon(b"wpn_c"))
        self.write("u.ltx", b"[box]\r\n")

    def test_the_line_on_a_terminal_and_none_in_a_pipe(self):
        messages = (b"Modifying a\ndispersion_factor = 0.500000\ndisp_decr = 0.05000\n"
                    b"disp_decr = 0.05000\nModifying b\ndisp_decr = 0.05000\n"
                    b"Modifying u\nu.ltx unchanged\n")
        settings_line = (b"Settings %s: suffix_format = _v%%d, num_sections = 4, dispersion_factor = 0.5"
                         % self.settings_shown())
        # Within 79 columns, broken at a blank, the rest indented.
        if len(settings_line) > 79:
            cut = settings_line.rindex(b" ", 0, 80)
            settings_line = settings_line[:cut] + b"\n  " + settings_line[cut + 1:]
        files = ["a.ltx", "b.ltx", "u.ltx"]
        # --check ends with its count on a terminal too; --quiet leaves it out.
        named = b"a.ltx would be rewritten\nb.ltx would be rewritten\n"
        self.assertEqual(self.run_tool_on_terminal("--check", *files),
                         (1, named + b"Checked 3 files: 2 would be rewritten, 1 up to date.\n"))
        self.assertEqual(self.run_tool_on_terminal("--check", "-q", *files), (1, named))
        # Each case, in turn: the arguments, the summary (None: a pipe,
        # where none is printed; --quiet prints none either, nor progress).
        cases = [
            ("a dry run", ["-n"] + files, b"Dry run, nothing was changed: 2 files would be "
             b"rewritten, 1 unchanged; 3\n  weapons would get 15 variants.\n"),
            ("in a pipe", ["-n"] + files, None),
            ("a run", files, b"Done: 2 files rewritten, 1 unchanged; 3 weapons got 15 variants.\n"),
        ]
        for case, args, summary in cases:
            with self.subTest(case):
                if summary is None:
                    self.assertRun(args, 0, messages)
                else:
                    status, screen = self.run_tool_on_terminal(*args)
                    self.assertEqual((status, screen),
                                     (0, messages + summary + settings_line + b"\n"))
                    self.assertLessEqual(max(len(line) for line in screen.splitlines()), 80)
        for name in files:
            if self.exists(name + ".bak"):
                os.replace(self.path(name + ".bak"), self.path(name))
        self.assertEqual(self.run_tool_on_terminal("--quiet", *files), (0, b""))
        self.assertTrue(self.exists("a.ltx.bak"))

    def test_an_undo_says_how_many_files_came_back(self):
        self.assertEqual(self.run_tool("a.ltx", "b.ltx", "u.ltx")[0], 0)
        self.write("b.ltx", self.read("b.ltx").replace(b"0.35000", b"0.33000"))
        status, screen = self.run_tool_on_terminal("--undo", "-n", "a.ltx", "b.ltx", "u.ltx")
        self.assertEqual(status, 1)
        self.assertTrue(screen.endswith(b"Dry run, nothing was changed: 1 file would come back "
                                        b"from the backups, 1 had\n  none, 1 left as they are.\n"),
                        screen)
        self.assertRun(["--undo", "a.ltx", "u.ltx"], 0, b"a.ltx restored\nu.ltx has no backup\n")

    def test_an_error_and_its_cause_read_as_one_line_on_a_terminal(self):
        # Standard output and standard error share the terminal; a load
        # that fails sums nothing up.
        status, screen = self.run_tool_on_terminal("gone.ltx")
        self.assertEqual((status, screen), (1, b"Error opening file 'gone.ltx': No such file or "
                                               b"directory\nError loading gone.ltx\n"))

    def test_a_run_that_fails_says_so_and_counts_what_it_did(self):
        # The temporary file's name is taken by a folder: b.ltx cannot be
        # rewritten, after a.ltx was.
        os.mkdir(self.path("b.ltx.velkinor.tmp"))
        status, screen = self.run_tool_on_terminal("a.ltx", "b.ltx")
        self.assertEqual(status, 1)
        self.assertIn(b"Error adjusting b.ltx\n"
                      b"Ended at a failure: 1 file rewritten, 0 unchanged; 2 weapons got 10 "
                      b"variants.\nSettings ", screen)
        os.rmdir(self.path("b.ltx.velkinor.tmp"))
        # Settings that are refused stop the run before any file: there is
        # nothing to sum up.
        self.write("velkinor.ltx", settings(suffix=b"_v"))
        status, screen = self.run_tool_on_terminal("b.ltx")
        self.assertEqual(status, 1)
        self.assertTrue(screen.startswith(b"ERROR: bad suffix_format '_v'"), screen)
        self.assertNotIn(b"Ended", screen)
        self.write("velkinor.ltx", settings())
        self.write("b.ltx.bak", b"older")
        status, screen = self.run_tool_on_terminal("b.ltx")
        self.assertEqual(status, 1)
        self.assertNotIn(b"Done", screen)
        self.assertNotIn(b"Ended", screen)


class NothingDroppedSilentlyTest(CliTestCase):
    """What a rewrite leaves out of a file that is the user's own is named;
    the backup keeps it."""

    def run_ok(self, name, data, out):
        self.write(name, data)
        self.assertRun([name], 0, out)
        if self.exists(name + ".bak"):
            self.assertEqual(self.read(name + ".bak"), data)

    def test_a_left_out_section_that_is_no_variant_a_run_wrote_is_named(self):
        old_variant = b"[wpn_pm_v3]:wpn_pm\r\nfire_dispersion_base = 0.30000\r\nquest_item           = true\r\n\r\n"
        data = (weapon(b"wpn_pm") + old_variant + old_variant.replace(b"v3", b"v4").replace(b"\r\n", b"\n") +
                b"[wpn_pm_v2_gold]:wpn_pm\r\ninv_name = gold\r\n" + b"[pistol_v12x]\r\nk = 1\r\n")
        warning = (b"WARNING: leaving out [%s]: its name holds a variant's suffix, but it is no "
                   b"variant a run wrote (name it in skip_sections to keep it)\n")
        self.run_ok("w.ltx", data, b"Modifying w\ndispersion_factor = 0.500000\ndisp_decr = 0.05000\n" +
                    warning % b"wpn_pm_v2_gold" + warning % b"pistol_v12x")
        self.assertEqual(self.read("w.ltx"), weapon(b"wpn_pm") + variants(b"wpn_pm", FIVE_STEPS))
        # A file a run leaves as it is loses nothing: nothing to say.
        self.run_ok("n.ltx", b"[pistol_v12x]\r\nk = 1\r\n",
                    b"Modifying n\ndispersion_factor = 0.500000\nn.ltx unchanged\n")

    def test_text_after_a_byte_0x1a_is_named_but_a_last_lone_one(self):
        cases = [(weapon() + b"k = 1\x1a[lost]\r\nkey = 2\r\n",
                  b"WARNING: a.ltx: a byte 0x1A on line 4 ends the text a rewrite keeps; the 17 "
                  b"bytes after it are left out\n"),
                 (weapon() + b"\x1a", b"")]
        for data, warning in cases:
            with self.subTest(data):
                for name in os.listdir(self.dir):
                    if name.startswith("a.ltx"):
                        os.remove(self.path(name))
                self.run_ok("a.ltx", data, b"Modifying a\ndispersion_factor = 0.500000\n"
                            b"disp_decr = 0.05000\n" + warning)

    def test_a_byte_order_mark_before_the_first_header_is_named(self):
        bom = b"\xef\xbb\xbf"
        self.write("b.ltx", bom + weapon(b"wpn_pm"))
        warning = (b"WARNING: b.ltx begins with a UTF-8 byte-order mark, so [wpn_pm] on its first "
                   b"line is not read as a section; save the file without the mark\n")
        self.assertRun(["--check", "b.ltx"], 0, warning)
        self.assertRun(["--strict", "b.ltx"], 1, warning + b"Nothing was changed: with --strict, "
                       b"the 1 message of the load above stops the run; mend it, or run without "
                       b"--strict.\n")
        # Before a comment or a key line it harms nothing.
        self.write("c.ltx", bom + b"; comment\r\n" + weapon(b"wpn_c"))
        status, out, _ = self.run_tool("--check", "c.ltx")
        self.assertEqual((status, out), (1, b"c.ltx would be rewritten\n"))


class RunAgainTest(CliTestCase):
    """A run over files that a run made is made again from their backups,
    which stay the originals; any other backup stops the run."""

    ORIGINAL = weapon(b"wpn_a") + b"[box]\r\nsize = 1\r\n" + weapon(b"wpn_b") + b"[pistol_v12x]\r\nk = 1\r\n"

    def fresh_run(self, settings_text):
        """What a first run with `settings_text` makes of ORIGINAL."""
        self.write("fresh/velkinor.ltx", settings_text)
        self.write("fresh/w.ltx", self.ORIGINAL)
        tool = self.install_copy("fresh/velkinor")
        status, _, _ = self.run_tool("w.ltx", program=tool, cwd="fresh")
        self.assertEqual(status, 0)
        return self.read("fresh/w.ltx")

    def test_a_second_run_with_other_settings_gives_what_a_fresh_run_gives(self):
        self.write("w.ltx", self.ORIGINAL)
        self.assertEqual(self.run_tool("w.ltx")[0], 0)
        first = self.read("w.ltx")
        later = settings(suffix=b"_x%02d", sections=b"2", factor=b"0.3")
        self.write("velkinor.ltx", later)
        wanted = self.fresh_run(later)
        # A look shows what the run will do; its diff, applied, gives it.
        self.assertEqual(self.run_tool("--check", "w.ltx"), (1, b"w.ltx would be rewritten\n", b""))
        status, diff, _ = self.run_tool("--diff", "w.ltx")
        self.assertEqual(status, 1)
        self.assertIn(b"-[wpn_a_v0]:wpn_a\r\n+[wpn_a_x00]:wpn_a\r\n", diff)
        if shutil.which("patch"):
            self.write("patched/w.ltx", first)
            patched = subprocess.run(["patch", "-p1", "--quiet", "--binary"], input=diff,
                                     cwd=self.path("patched"), capture_output=True, timeout=300)
            self.assertEqual(patched.returncode, 0, patched.stdout + patched.stderr)
            self.assertEqual(self.read("patched/w.ltx"), wanted)
        # The section the first run left out for its suffix is no longer one.
        self.assertIn(b"[pistol_v12x]", wanted)
        self.assertRun(["-n", "w.ltx"], 0, b"Modifying w\ndispersion_factor = 0.300000\n"
                       b"disp_decr = 0.06000\ndisp_decr = 0.06000\n")
        self.assertEqual(self.read("w.ltx"), first)
        status, _, _ = self.run_tool("w.ltx")
        self.assertEqual(status, 0)
        self.assertEqual(self.read("w.ltx"), wanted)
        self.assertEqual(self.read("w.ltx.bak"), self.ORIGINAL)
        # Up to date now; and the undo brings the original back.
        self.assertEqual(self.run_tool("--check", "w.ltx"), (0, b"", b""))
        self.assertRun(["--undo", "w.ltx"], 0, b"w.ltx restored\n")
        self.assertEqual(self.read("w.ltx"), self.ORIGINAL)
        self.assertFalse(self.exists("w.ltx.bak"))

    def test_a_run_in_which_no_section_gets_variants_now_puts_the_backup_back(self):
        self.write("w.ltx", self.ORIGINAL)
        self.assertEqual(self.run_tool("w.ltx")[0], 0)
        self.write("velkinor.ltx", settings(skip=b"wpn_a, wpn_b"))
        self.assertEqual(self.run_tool("--check", "w.ltx"), (1, b"w.ltx would be rewritten\n", b""))
        self.assertRun(["w.ltx"], 0, b"Modifying w\ndispersion_factor = 0.500000\nw.ltx unchanged: no "
                       b"section gets variants now; w.ltx.bak takes its name back\n")
        self.assertEqual(self.read("w.ltx"), self.ORIGINAL)
        self.assertFalse(self.exists("w.ltx.bak"))

    def test_a_file_changed_since_the_run_stops_the_run_and_every_file_stays(self):
        self.write("a.ltx", weapon(b"wpn_x"))
        self.write("w.ltx", self.ORIGINAL)
        self.assertEqual(self.run_tool("a.ltx", "w.ltx")[0], 0)
        edited = self.read("w.ltx").replace(b"0.35000", b"0.35001", 1)
        self.write("w.ltx", edited)
        before = {name: self.read(name) for name in ("a.ltx", "a.ltx.bak", "w.ltx", "w.ltx.bak")}
        refused = self.backup_refused(b"w.ltx", 9, b"fire_dispersion_base = 0.35001") + NOTHING_CHANGED
        for look, status in (([], 1), (["-n"], 1), (["--check"], 2)):
            with self.subTest(look):
                self.assertRun(look + ["a.ltx", "w.ltx"], status, refused)
                self.assertEqual({name: self.read(name) for name in before}, before)

    def test_a_file_missing_beside_its_backup_is_put_back_by_the_undo_named(self):
        # As a run stopped between its two renames leaves it; the undo shown
        # names the file after "--" when it begins with '-'.
        self.write("-n.bak", weapon())
        self.write("a.ltx", weapon(b"wpn_a"))
        self.write("base.ltx", b"[base]\r\n")
        status, out, _ = self.run_tool("--include=base.ltx", "a.ltx", "--", "-n")
        self.assertEqual(status, 1)
        self.assertEqual(out, b"ERROR: -n is missing, and -n.bak holds its text from before a run that "
                              b"was stopped between its two renames\n  to put it back: " +
                         hint([self.started_as(), b"--undo", b"--include=base.ltx", b"--", b"-n"]) +
                         b"\n" + NOTHING_CHANGED)
        self.assertEqual(self.run_tool("--undo", "--include=base.ltx", "--", "-n")[0], 0)
        self.assertEqual(self.read("-n"), weapon())
        self.assertEqual(self.read("a.ltx"), weapon(b"wpn_a"))


class LookOutsideTheFolderTest(CliTestCase):
    def test_a_diff_of_a_file_above_the_current_folder_is_refused(self):
        self.write("w.ltx", weapon())
        os.makedirs(self.path("sub"))
        said = (b"ERROR: --diff names each file from the current folder, and %s is outside it; run it "
                b"from a folder above every FILE\n")
        for path in ("../w.ltx", "sub/../../w.ltx", "..\\w.ltx"):
            with self.subTest(path):
                status, out, err = self.run_tool("--settings=../velkinor.ltx", "--diff", path,
                                                 program=self.tool, cwd="sub")
                self.assertEqual((status, out, err), (2, b"", said % path.encode()))
        # --check names no path in a patch: it looks from anywhere.
        self.assertEqual(self.run_tool("--settings=../velkinor.ltx", "--check", "../w.ltx",
                                       program=self.tool, cwd="sub"),
                         (1, b"../w.ltx would be rewritten\n", b""))
        self.assertEqual(self.read("w.ltx"), weapon())

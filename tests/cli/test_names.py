"""File names in any script, long paths, wildcards over such names, and the
console window a run leaves behind.

The Windows program runs under Wine in a locale whose ANSI code page (1252)
spells no Cyrillic, so a name that went through the narrow calls would fail
here as it fails for a user; some cases also run with the Russian code page.
The POSIX program takes names as bytes: the same cases give the reference."""
import os
import re
import shutil
import subprocess
import unittest

import cli_harness
from cli_harness import (CliEnvTestCase, IS_WINDOWS_PROGRAM, in_wine_locale, variants, weapon,
                         FIVE_STEPS)

RUSSIAN = "ru_RU.UTF-8"  # code page 1251 under Wine


def rewritten(section):
    return weapon(section) + variants(section, FIVE_STEPS)


def modifying(*names):
    """What a run prints for rewriting one weapon in each of the files `names`."""
    out = b""
    for n, name in enumerate(names):
        out += b"Modifying %s\n" % name.encode()
        if n == 0:
            out += b"dispersion_factor = 0.500000\n"
        out += b"disp_decr = 0.05000\n"
    return out


def windows_only(reason):
    return unittest.skipUnless(IS_WINDOWS_PROGRAM, reason)


class NamesTest(CliEnvTestCase):
    def assertRewritten(self, name, section):
        self.assertEqual(self.read(name), rewritten(section))
        self.assertEqual(self.read(name + ".bak"), weapon(section))

    def assertUntouched(self, name, data):
        self.assertEqual(self.read(name), data)
        self.assertFalse(self.exists(name + ".bak"))

    def test_look_alike_names_stay_apart(self):
        # A code page without 'é' (1251) or 'ł' (1252) spells each name as the
        # one beside it; only the file named is rewritten.
        locales = [None, RUSSIAN] if IS_WINDOWS_PROGRAM else [None]
        for locale in locales:
            for named, twin in (("pistolé", "pistole"), ("pistoł", "pistol")):
                with self.subTest(locale=locale, name=named):
                    self.write(named + ".ltx", weapon(b"wpn_named"))
                    self.write(twin + ".ltx", weapon(b"wpn_twin"))
                    env = in_wine_locale(locale) if locale else os.environ
                    self.assertEqual(self.run_tool_env(env, named + ".ltx"), (0, modifying(named), b""))
                    self.assertRewritten(named + ".ltx", b"wpn_named")
                    self.assertUntouched(twin + ".ltx", weapon(b"wpn_twin"))
                    for name in (named, twin):
                        os.remove(self.path(name + ".ltx"))
                    os.remove(self.path(named + ".ltx.bak"))

    def test_names_in_any_script(self):
        cases = [
            ("Cyrillic file", "оружие.ltx", "оружие"),
            ("Cyrillic folder", "моды\\w.ltx", "w"),
            ("accented Latin", "armée/fusil_à_pompe.ltx", "fusil_à_pompe"),
            ("Greek", "όπλα/τουφέκι.ltx", "τουφέκι"),
            ("CJK", "武器/步枪.ltx", "步枪"),
            ("Cyrillic folder and file, absolute", "ящик/ружьё.ltx", "ружьё"),
        ]
        for label, name, shown in cases:
            with self.subTest(label):
                self.write(name, weapon(b"wpn"))
                given = self.native_path(name) if "absolute" in label else name
                self.assertRun([given], 0, modifying(shown))
                self.assertRewritten(name, b"wpn")

    def test_include_argument_with_cyrillic_name(self):
        base = weapon(b"wpn_base")
        self.write("база/оружие.ltx", base)
        self.write("w.ltx", b"[wpn_a]:wpn_base\r\n")
        self.assertRun(["--include=база\\оружие.ltx", "w.ltx"], 0,
                       b"Modifying w\ndispersion_factor = 0.500000\ndisp_decr = 0.05000\n")
        self.assertUntouched("база/оружие.ltx", base)
        self.assertEqual(self.read("w.ltx"), b"[wpn_a]:wpn_base\r\n" + variants(b"wpn_a", FIVE_STEPS))

    def test_program_in_a_cyrillic_folder_started_by_its_full_path(self):
        tool = self.install_copy("программы/velkinor")
        self.write("программы/velkinor.ltx", b"[velkinor]\r\nsuffix_format = _v%d\r\n"
                                              b"num_sections = 1\r\ndispersion_factor = 0.25\r\n")
        self.write("другая папка/velkinor.ltx", b"[velkinor]\r\n")
        self.write("данные/w.ltx", weapon(b"wpn"))
        self.assertRun([self.native_path("данные/w.ltx")], 0,
                       b"Modifying w\ndispersion_factor = 0.250000\ndisp_decr = 0.10000\n",
                       program=tool, cwd="другая папка")
        self.assertEqual(self.read("данные/w.ltx"), weapon(b"wpn") + variants(b"wpn", [b"0.40000", b"0.30000"]))
        self.assertRun([], 1, b"USAGE: velkinor file1 [file2 ...]\n", program=tool, cwd="другая папка")
        # Without its settings, the message names them as the system gave the path.
        os.remove(self.path("программы/velkinor.ltx"))
        settings = (self.native_path("программы/velkinor.ltx") if IS_WINDOWS_PROGRAM
                    else tool[:-len("velkinor")] + "velkinor.ltx").encode()
        self.assertRun([self.native_path("данные/w.ltx")], 1,
                       b"Error opening file '%s': No such file or directory\nError loading %s\n"
                       % (settings, settings), program=tool, cwd="другая папка")

    def test_paths_longer_than_300_characters(self):
        # Five folders of 60 letters, in ASCII or with a Cyrillic one, and an
        # include beside the weapon, which the loader joins to the long
        # directory.
        for last in ("e" * 60, "п" * 60):
            folders = ["d%d" % n + "x" * 58 for n in range(4)] + [last]
            self.check_long_paths(folders)

    def check_long_paths(self, folders):
        deep = "/".join(folders)
        self.write(deep + "/base.ltx", weapon(b"wpn_base"))
        file_text = b"#include \"base.ltx\"\r\n[wpn_a]:wpn_base\r\n"
        out = b"Modifying w\ndispersion_factor = 0.500000\ndisp_decr = 0.05000\n"
        detour = "%s/./%s/../%s" % (folders[0], folders[1], "/".join(folders[1:]))
        for label, given in (("relative", deep + "/w.ltx"),
                             ("absolute", self.native_path(deep + "/w.ltx")),
                             ("relative with . and ..", detour + "/w.ltx"),
                             ("backslashes", deep.replace("/", "\\") + "\\w.ltx")):
            with self.subTest(label, last_folder=folders[-1][0]):
                self.assertGreater(len(given), 300)
                self.write(deep + "/w.ltx", file_text)
                self.assertRun([given], 0, out)
                self.assertEqual(self.read(deep + "/w.ltx"), file_text + variants(b"wpn_a", FIVE_STEPS))
                self.assertEqual(self.read(deep + "/w.ltx.bak"), file_text)
                os.remove(self.path(deep + "/w.ltx.bak"))

    def test_wildcard_over_non_ascii_names(self):
        # The runtime's order: ASCII capitals count as small letters, so "w_b"
        # comes before "Wa" ('_' before 'a'); other letters by their code.
        # A hidden file (Wine hides names with a leading '.') is a match too.
        names = ["Пистолет", "w_b", "Wa", "оружие_а", "оружие_б", ".скрытое"]
        for name in names:
            self.write("папка/%s.ltx" % name, weapon(name.encode()))
        self.write("папка/заметки.txt", b"not a match")
        order = [".скрытое", "w_b", "Wa", "Пистолет", "оружие_а", "оружие_б"]
        if IS_WINDOWS_PROGRAM:
            args = ["папка\\*.ltx"]
        else:
            args = ["папка\\%s.ltx" % name for name in order]  # as a shell would expand it
        self.assertRun(args, 0, modifying(*order))
        for name in names:
            self.assertRewritten("папка/%s.ltx" % name, name.encode())
        self.assertUntouched("папка/заметки.txt", b"not a match")

    def test_wildcard_that_matches_nothing(self):
        self.write("папка/оружие.ltx", weapon(b"wpn"))
        os.makedirs(self.path("пустая"))  # where only '.' and '..' match
        for pattern in ("папка/ничего*.ltx", "*.нет", "папка/оруж?.ltx", "пустая\\*"):
            with self.subTest(pattern):
                # One line, on every system: a POSIX shell leaves such an
                # argument as it is, as the Windows program does.
                self.assertRun(["папка/оружие.ltx", pattern], 1,
                               b"ERROR: no file matches '%s'\n" % pattern.encode())
                self.assertUntouched("папка/оружие.ltx", weapon(b"wpn"))


class IncludeNamesTest(CliEnvTestCase):
    """Include names are bytes of the file, in its own 8-bit code page: on
    Windows they name files through the ANSI code page, as they always did,
    whatever letters the including file's own path has."""

    def write_bytes_name(self, directory, raw_name, data):
        path = os.path.join(os.fsencode(self.path(directory)), raw_name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def test_include_name_through_the_code_page(self):
        # "база" in code page 1251; 1252 reads the same bytes as "áàçà".
        raw = b"\xe1\xe0\xe7\xe0.ltx"
        spelt = {None: "áàçà.ltx", RUSSIAN: "база.ltx"}
        text = b"#include \"" + raw + b"\"\r\n[wpn_a]:wpn_base\r\n"
        for locale in ([None, RUSSIAN] if IS_WINDOWS_PROGRAM else [None]):
            with self.subTest(locale=locale):
                directory = "моды %s" % (locale or "default")
                if IS_WINDOWS_PROGRAM:
                    self.write("%s/%s" % (directory, spelt[locale]), weapon(b"wpn_base"))
                else:
                    self.write_bytes_name(directory, raw, weapon(b"wpn_base"))
                self.write(directory + "/w.ltx", text)
                env = in_wine_locale(locale) if locale else os.environ
                status, out, err = self.run_tool_env(env, directory + "\\w.ltx")
                self.assertEqual((status, out, err),
                                 (0, b"Modifying w\ndispersion_factor = 0.500000\ndisp_decr = 0.05000\n", b""))
                self.assertEqual(self.read(directory + "/w.ltx"), text + variants(b"wpn_a", FIVE_STEPS))

    def test_missing_include_is_named_as_the_tool_holds_it(self):
        # Windows holds the name as UTF-8 once read through the code page;
        # POSIX holds the file's bytes.
        self.write("моды/w.ltx", b"#include \"\xe9gal.ltx\"\r\n" + weapon(b"wpn"))
        shown = "моды/égal.ltx".encode() if IS_WINDOWS_PROGRAM else "моды/".encode() + b"\xe9gal.ltx"
        status, out, err = self.run_tool("моды/w.ltx")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, b"Error opening file '%s': No such file or directory\n" % shown +
                         modifying("w"))


PROMPT = b"Press Enter to close this window."


@windows_only("a console window is a Windows thing")
class ConsoleWindowTest(CliEnvTestCase):
    """Runs the program on a terminal, which Wine turns into its console:
    started alone on it, the program has the window to itself, as when
    Explorer starts it for a drop."""

    def test_alone_on_its_console_it_waits_for_enter(self):
        self.write("w.ltx", weapon(b"wpn"))
        command = cli_harness.EMULATOR + [self.tool_file(), "w.ltx"]
        status, screen, waiting = self.run_on_terminal(command, prompt=PROMPT, answer=True)
        self.assertEqual(status, 0, screen)
        self.assertTrue(waiting, screen)
        self.assertIn(b"Modifying w", screen)
        self.assertRewritten("w.ltx")
        # A run that fails waits too: its messages are the ones to read.
        status, screen, waiting = self.run_on_terminal(cli_harness.EMULATOR + [self.tool_file()],
                                                       prompt=PROMPT, answer=True)
        self.assertEqual((status, waiting), (1, True), screen)
        self.assertIn(b"USAGE:", screen)

    def test_from_a_prompt_or_redirected_it_never_waits(self):
        # cmd shares the console, as a prompt, a script or `cmd /k` does; a
        # redirected run leaves no window to read. Enter is never typed.
        self.write("a.ltx", weapon(b"wpn"))
        self.write("b.ltx", weapon(b"wpn"))
        prompt = cli_harness.EMULATOR + ["cmd", "/c", "%s a.ltx" % self.tool_file()]
        status, screen, waiting = self.run_on_terminal(prompt)
        self.assertEqual((status, waiting), (0, None), screen)
        self.assertNotIn(PROMPT, screen)
        self.assertIn(b"Modifying a", screen)
        self.assertRewritten("a.ltx")
        redirected = self.path("out.txt")
        status, screen, waiting = self.run_on_terminal(cli_harness.EMULATOR + [self.tool_file(), "b.ltx"],
                                                       redirect_to=redirected)
        self.assertEqual((status, waiting), (0, None), screen)
        with open(redirected, "rb") as f:
            self.assertEqual(f.read(), modifying("b"))
        self.assertRewritten("b.ltx")

    def test_the_prompt_gets_its_code_page_back(self):
        # The run sets the console to UTF-8; the prompt's own code page (437
        # here, as on an English system) must be back when it ends, however
        # it ends. The probe is a program that shows the console's code page.
        probe = os.environ.get("VELKINOR_CODE_PAGE_PROBE")
        if not probe:
            self.skipTest("VELKINOR_CODE_PAGE_PROBE names no program that shows the code page")
        shutil.copy(probe, self.path("probe.exe"))
        self.write("w.ltx", weapon(b"wpn"))
        for args in ("w.ltx", "missing.ltx", ""):
            with self.subTest(args):
                line = "probe.exe & %s %s & probe.exe" % (self.tool_file(), args)
                status, screen, _ = self.run_on_terminal(cli_harness.EMULATOR + ["cmd", "/c", line])
                shown = re.findall(rb"consoleoutputcodepage(\d+)", screen.replace(b" ", b""))
                self.assertEqual(shown, [b"437", b"437"], screen)

    def assertRewritten(self, name):
        self.assertEqual(self.read(name), rewritten(b"wpn"))
        self.assertEqual(self.read(name + ".bak"), weapon(b"wpn"))

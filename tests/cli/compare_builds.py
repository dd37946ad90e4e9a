#!/usr/bin/env python3
"""Runs the same inputs through a POSIX build and a Windows build of velkinor
and checks that they give the same results, byte for byte.

    compare_builds.py --posix build/dev/src/velkinor \\
        --windows build/windows/src/velkinor.exe --emulator "WINE COMMAND"

Each case is a directory of files (the examples, or a small hard input) and a
command line. Both programs run on their own copy of it; the exit status,
standard output and every file left behind (rewritten files and backups)
must be the same bytes. Standard error must have the same number of lines;
where a line differs (the two C runtimes word some system errors in their
own way) both are shown side by side.
"""
import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

from cli_harness import DEFAULT_SETTINGS, settings, weapon

SOURCE_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

WEAPON = weapon()


def example_case():
    files = {}
    examples = os.path.join(SOURCE_DIR, "examples")
    for name in sorted(os.listdir(examples)):
        with open(os.path.join(examples, name), "rb") as f:
            files[name] = f.read()
    with open(os.path.join(SOURCE_DIR, "tests", "data", "example.expected", "args.txt")) as f:
        args = f.read().split()
    return "examples", files, [args]


# Small inputs where a runtime's text mode, number conversions or error paths
# could show through: (name, files besides the settings, command lines run
# one after the other in the same directory).
HARD_CASES = [
    ("line ends", {"w.ltx": b"; CR CR LF\r\r\n[wpn]\r\nammo_mag_size = 30\r\n"
                            b"lone = a\rb\r\nfire_dispersion_base = 0.4\n\n\r\r"}, [["w.ltx"]]),
    ("NUL and 0x1A", {"w.ltx": WEAPON + b"nul = a\x00b\r\n\x00\r\n\x1a[lost]\r\nx = 1\r\n"},
     [["w.ltx"]]),
    ("long lines and 8-bit text",
     {"w.ltx": b"; \xc0\xe2\xf2\xee\xec\xe0\xf2\r\n[wpn]\r\nammo_mag_size = 30\r\n" +
               b"k = " + b"\xe0" * 70000 + b"\r\n" + b"v" * 995 + b"[tail]\r\n" +
               b"fire_dispersion_base = 0.4"}, [["w.ltx"]]),
    ("no weapon, restored", {"w.ltx": b"[armor]\r\ninv_weight = 5\r\n", "n.ltx": b"; none"},
     [["w.ltx", "n.ltx"]]),
    ("num_sections = 0", {"velkinor.ltx": settings(sections=b"0"), "w.ltx": WEAPON}, [["w.ltx"]]),
    ("negative num_sections", {"velkinor.ltx": settings(sections=b"-3"), "w.ltx": WEAPON},
     [["w.ltx"]]),
    ("odd numbers", {"velkinor.ltx": settings(suffix=b"%#+05x!%%", factor=b"75e-2"),
                     "w.ltx": b"[wpn]\r\nammo_mag_size = -5 rounds\r\n"
                              b"fire_dispersion_base = 1.000000059604644775390626e0\r\n"
                              b"[big]:wpn\r\nfire_dispersion_base = 3.4028234e38\r\n"
                              b"[tiny]:wpn\r\nfire_dispersion_base = 1e-45\r\n"
                              b"[not]:wpn\r\nfire_dispersion_base = nan\r\n"}, [["w.ltx"]]),
    ("refused suffix_format", {"velkinor.ltx": settings(suffix=b"_v%s"), "w.ltx": WEAPON},
     [["w.ltx"]]),
    ("refused num_sections", {"velkinor.ltx": settings(sections=b"99999999999"), "w.ltx": WEAPON},
     [["w.ltx"]]),
    ("settings missing", {"velkinor.ltx": b"[velkinor]\r\nsuffix_format = _v%d\r\n", "w.ltx": WEAPON},
     [["w.ltx"]]),
    ("second run and failures", {"w.ltx": b"#include \"sub\\gone.ltx\"\r\n" + WEAPON,
                                 "b.ltx": b"[b]:wpn\r\n", "b.ltx.bak": b"older"},
     [["w.ltx"], ["w.ltx"], ["w.ltx", "b.ltx"], ["missing.ltx"], ["--include=w.ltx"]]),
    ("load failures", {"a.ltx": WEAPON, "d.ltx": WEAPON}, [["a.ltx", "d.ltx"], [], [""]]),
    ("undo", {"w.ltx": b"; CR CR LF\r\r\n[wpn_w]\r\nammo_mag_size = 30\r\nfire_dispersion_base = 0.4\n",
              "e.ltx": weapon("wpn_e") + b"; \xc0\xe2\xf2\r\n\x1a[lost]\r\n", "b.ltx": weapon("wpn_b"),
              "n.ltx": b"[box]\r\n"},
     [["w.ltx", "e.ltx", "b.ltx"], ["-n", "--undo", "w.ltx", "e.ltx", "n.ltx", "gone.ltx"],
      ["w.ltx", "e.ltx", "n.ltx", "gone.ltx", "--undo"], ["--undo", "b.ltx.bak", "b.ltx"]]),
    ("undo of files left only as their backups",
     {"w.ltx.bak": weapon("wpn_w"), "w.ltx.velkinor.tmp": weapon("wpn_w") + b"[wpn_w_v0]:wpn_w\r\n",
      "o.ltx.bak": b"[box]\n\x1a"},
     [["-n", "--undo", "w.ltx", "o.ltx"], ["--undo", "w.ltx", "o.ltx"]]),
]


LONG_DIR = "/".join(["d%d" % n + "x" * 58 for n in range(4)] + ["п" * 60])
NAMES_IN_FOLDER = ["Пистолет", "w_b", "Wa", "оружие_а"]

# File names in several scripts, long paths and wildcards, run in a folder
# with Cyrillic letters that also holds the program and its settings. A
# command line given as a pair is (POSIX, Windows): the Windows program
# expands a wildcard itself, which a POSIX shell would have expanded to the
# same names in the same order.
NAME_CASES = [
    ("names in any script",
     {"оружие.ltx": weapon("wpn_ru"), "моды/w.ltx": weapon("wpn_dir"),
      "armée/fusil_à_pompe.ltx": weapon("wpn_fr"), "όπλα/τουφέκι.ltx": weapon("wpn_el"),
      "武器/步枪.ltx": weapon("wpn_zh"), "pistolé.ltx": weapon("wpn_e"), "pistole.ltx": weapon("wpn_plain")},
     [["оружие.ltx", "моды\\w.ltx"], ["armée/fusil_à_pompe.ltx", "όπλα/τουφέκι.ltx", "武器\\步枪.ltx"],
      ["pistolé.ltx"], ["pistolé.ltx"]]),
    ("Cyrillic include argument",
     {"база/оружие.ltx": weapon("wpn_base"), "w.ltx": b"[wpn_a]:wpn_base\r\n"},
     [["--include=база\\оружие.ltx", "w.ltx"]]),
    ("missing names", {"оружие.ltx": weapon("wpn")},
     [["нет.ltx"], ["--include=ни*.ltx", "оружие.ltx"], ["оружие.ltx", "нет/файла.ltx"]]),
    ("paths over 300 characters",
     {LONG_DIR + "/w.ltx": b"#include \"base.ltx\"\r\n[wpn_a]:wpn_base\r\n",
      LONG_DIR + "/base.ltx": weapon("wpn_base")},
     [[LONG_DIR + "/w.ltx"], [LONG_DIR.replace("/", "\\") + "\\w.ltx"]]),
    ("wildcard over non-ASCII names",
     dict([("папка/%s.ltx" % name, weapon(name)) for name in NAMES_IN_FOLDER] +
          [("папка/заметки.txt", b"no match")]),
     [(["папка\\%s.ltx" % name for name in ["w_b", "Wa", "Пистолет", "оружие_а"]], ["папка\\*.ltx"])]),
    ("undo under any name and a long path",
     {"оружие.ltx": weapon("wpn_ru"), "武器/步枪.ltx": weapon("wpn_zh"), LONG_DIR + "/w.ltx": weapon("wpn"),
      "папка/Wa.ltx": weapon("wpn_a"), "папка/w_b.ltx": weapon("wpn_b")},
     [["оружие.ltx", "武器\\步枪.ltx", LONG_DIR + "/w.ltx", "папка/Wa.ltx", "папка/w_b.ltx"],
      ["--undo", "оружие.ltx", "武器\\步枪.ltx", LONG_DIR.replace("/", "\\") + "\\w.ltx"],
      (["--undo", "папка\\w_b.ltx", "папка\\Wa.ltx"], ["--undo", "папка\\*.ltx"])]),
]


def prepare(directory, program, files):
    os.makedirs(directory)
    shutil.copy(program, directory)
    contents = {"velkinor.ltx": DEFAULT_SETTINGS}
    contents.update(files)
    for name, data in contents.items():
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def tree(directory, program_name):
    """Every file in `directory` but the program, with its bytes."""
    found = {}
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            relative = os.path.relpath(path, directory)
            if relative != program_name:
                with open(path, "rb") as f:
                    found[relative] = f.read()
    return found


def run(command, directory):
    proc = subprocess.run(command, cwd=directory, capture_output=True, timeout=120)
    return proc.returncode, proc.stdout, proc.stderr


def as_started_like_posix(output, directory):
    """Wine hands a program its full path as its name, where the POSIX program
    is started as ./velkinor: the settings file is then named by the folder's
    full path. That path stands for ./ here."""
    wine_folder = ("Z:" + directory.replace("/", "\\") + "\\").encode()
    return output.replace(wine_folder, b"./")


def compare_case(name, files, command_lines, builds, work):
    """Runs one case on every build; returns the differences found."""
    problems = []
    results = {}
    for label, (program, emulator) in builds.items():
        directory = os.path.join(work, label)
        prepare(directory, program, files)
        runs = []
        for args in command_lines:
            if isinstance(args, tuple):
                args = args[0] if label == "posix" else args[1]
            start = emulator + [os.path.basename(program)] if emulator else ["./" + os.path.basename(program)]
            status, out, err = run(start + args, directory)
            if emulator:
                out, err = as_started_like_posix(out, directory), as_started_like_posix(err, directory)
            runs.append((status, out, err))
        results[label] = (runs, tree(directory, os.path.basename(program)))
    (posix_runs, posix_tree), (windows_runs, windows_tree) = results["posix"], results["windows"]
    for args, (p_status, p_out, p_err), (w_status, w_out, w_err) in zip(command_lines, posix_runs,
                                                                          windows_runs):
        if (p_status, p_out) != (w_status, w_out):
            problems.append("%s %s: status/stdout differ:\n  posix   %r %r\n  windows %r %r"
                            % (name, args, p_status, p_out[:300], w_status, w_out[:300]))
        p_lines, w_lines = p_err.splitlines(), w_err.splitlines()
        if len(p_lines) != len(w_lines):
            problems.append("%s %s: stderr has %d lines on posix, %d on windows:\n  %r\n  %r"
                            % (name, args, len(p_lines), len(w_lines), p_err, w_err))
        for p_line, w_line in zip(p_lines, w_lines):
            if p_line != w_line:
                print("  %-24s error text: posix %r, windows %r" % (name, p_line, w_line))
    if posix_tree != windows_tree:
        for path in sorted(set(posix_tree) | set(windows_tree)):
            if posix_tree.get(path) != windows_tree.get(path):
                problems.append("%s: file %s differs (posix %s bytes, windows %s bytes)"
                                % (name, path, len(posix_tree.get(path, b"")) if path in posix_tree else "no",
                                   len(windows_tree.get(path, b"")) if path in windows_tree else "no"))
    size = sum(len(data) for data in posix_tree.values())
    print("%-26s %d run(s), statuses %s, %d files (%d bytes) compared: %s"
          % (name, len(command_lines), [r[0] for r in posix_runs], len(posix_tree), size,
             "same" if not problems else "DIFFERENT"))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--posix", required=True, help="the POSIX program")
    parser.add_argument("--windows", required=True, help="the Windows program (.exe)")
    parser.add_argument("--emulator", default="", help="command that runs the Windows program")
    args = parser.parse_args()
    builds = {"posix": (os.path.abspath(args.posix), []),
              "windows": (os.path.abspath(args.windows), shlex.split(args.emulator))}
    for program, _ in builds.values():
        if not os.path.isfile(program):
            print("no program at %s: build it first" % program, file=sys.stderr)
            return 1
    problems = []
    with tempfile.TemporaryDirectory(prefix="velkinor-compare-") as work:
        for number, (name, files, command_lines) in enumerate([example_case()] + HARD_CASES):
            problems += compare_case(name, files, command_lines, builds,
                                     os.path.join(work, str(number)))
        for number, (name, files, command_lines) in enumerate(NAME_CASES):
            problems += compare_case(name, files, command_lines, builds,
                                     os.path.join(work, "инструмент %d" % number))
    for problem in problems:
        print(problem, file=sys.stderr)
    print("identical results: %s" % ("yes" if not problems else "NO, %d difference(s)" % len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Checks the release packages as a user gets them.

    check_packages.py PACKAGE... [--emulator "WINE COMMAND"]

Each package (a .tar.gz or .zip from tools/package.sh) is unpacked into a
temporary directory; it must hold the program with the default velkinor.ltx
beside it, the README and the licence, and the Linux one the manual page
share/man/man1/velkinor.1, which must render without a warning. The unpacked program is then started
by its full path from another directory, as Explorer does for files dropped
on it, on a copy of the examples; it must find its settings beside itself and
give the expected files and messages of tests/data/example.expected.
"""
import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

from cli_harness import wine_path

SOURCE_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
EXPECTED_DIR = os.path.join(SOURCE_DIR, "tests", "data", "example.expected")


def unpack(package, into):
    if package.endswith(".zip"):
        with zipfile.ZipFile(package) as archive:
            archive.extractall(into)
        return
    with tarfile.open(package) as archive:
        if hasattr(tarfile, "tar_filter"):  # Python 3.12, and backported to some 3.11
            archive.extractall(into, filter="tar")
        else:
            archive.extractall(into)


def find(root, name):
    for directory, _, names in os.walk(root):
        if name in names:
            return os.path.join(directory, name)
    return None


def check_manual_page(package, prefix):
    """Returns the problems of the manual page under the unpacked `prefix`."""
    manual = os.path.join(prefix, "share", "man")
    if not os.path.isfile(os.path.join(manual, "man1", "velkinor.1")):
        return ["%s: no share/man/man1/velkinor.1 beside bin/" % package]
    if shutil.which("man") is None:
        return ["%s: no man program to read the manual page with" % package]
    proc = subprocess.run(["man", "--warnings", "-M", manual, "velkinor"], capture_output=True,
                          env=dict(os.environ, MANPAGER="cat"), timeout=120)
    if proc.returncode != 0 or proc.stderr or b"--settings=FILE" not in proc.stdout:
        return ["%s: man velkinor gives status %d, stderr %r" % (package, proc.returncode, proc.stderr)]
    return []


def check_package(package, emulator, work):
    """Returns the problems found in one package."""
    unpack(package, os.path.join(work, "unpacked"))
    is_windows = package.endswith(".zip")
    program = find(os.path.join(work, "unpacked"), "velkinor.exe" if is_windows else "velkinor")
    if program is None:
        return ["%s: no program in it" % package]
    problems = []
    for name in ("velkinor.ltx", "README.md", "LICENSE"):
        if find(os.path.join(work, "unpacked"), name) is None:
            problems.append("%s: no %s in it" % (package, name))
    settings = os.path.join(os.path.dirname(program), "velkinor.ltx")
    if not os.path.isfile(settings):
        problems.append("%s: velkinor.ltx is not beside the program" % package)
    if not is_windows:
        problems += check_manual_page(package, os.path.dirname(os.path.dirname(program)))

    data = os.path.join(work, "data")
    os.makedirs(data)
    examples = os.path.join(SOURCE_DIR, "examples")
    for name in os.listdir(examples):
        if name != "velkinor.ltx":  # the settings must come from the package
            with open(os.path.join(examples, name), "rb") as src, \
                    open(os.path.join(data, name), "wb") as dst:
                dst.write(src.read())
    with open(os.path.join(EXPECTED_DIR, "args.txt")) as f:
        args = f.read().split()
    spell = wine_path if is_windows else (lambda path: path)
    full_args = [a.replace("--include=", "--include=" + spell(data + "/")) if a.startswith("--include=")
                 else spell(os.path.join(data, a)) for a in args]
    command = (shlex.split(emulator) if is_windows else []) + [program] + full_args
    elsewhere = os.path.join(work, "elsewhere")
    os.makedirs(elsewhere)
    proc = subprocess.run(command, cwd=elsewhere, capture_output=True, timeout=120)
    if (proc.returncode, proc.stderr) != (0, b""):
        problems.append("%s: status %d, stderr %r" % (package, proc.returncode, proc.stderr))
    with open(os.path.join(EXPECTED_DIR, "stdout.txt"), "rb") as f:
        if proc.stdout != f.read():
            problems.append("%s: unexpected output %r" % (package, proc.stdout))
    for name in sorted(os.listdir(EXPECTED_DIR)):
        if name in ("args.txt", "stdout.txt"):
            continue
        with open(os.path.join(EXPECTED_DIR, name), "rb") as f, \
                open(os.path.join(data, name), "rb") as g:
            if f.read() != g.read():
                problems.append("%s: %s is not as expected" % (package, name))
    print("%s: %s" % (os.path.basename(package), "ok" if not problems else "FAILED"))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("packages", nargs="+")
    parser.add_argument("--emulator", default="", help="command that runs the Windows program")
    args = parser.parse_args()
    problems = []
    for package in args.packages:
        with tempfile.TemporaryDirectory(prefix="velkinor-package-") as work:
            problems += check_package(os.path.abspath(package), args.emulator, work)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

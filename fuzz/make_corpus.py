#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora, made from the tests' fixtures, into
OUT/load, OUT/rewrite and OUT/suffix.

Usage: make_corpus.py SOURCE_DIR OUT"""
import glob
import hashlib
import importlib
import os
import re
import sys

SEPARATOR = b"\n#FILE\n"  # fuzz_file_separator in fuzz_util.h


def fixture_files(source):
    names = sorted(glob.glob(os.path.join(source, "examples", "*.ltx")) +
                   glob.glob(os.path.join(source, "tests", "data", "*", "*.ltx*")))
    files = {}
    for name in names:
        with open(name, "rb") as f:
            files[os.path.relpath(name, source)] = f.read()
    return files


def cli_fixtures(source):
    """The byte strings the command-line tests write as files."""
    sys.dont_write_bytecode = True  # leave the source tree clean
    sys.path.insert(0, os.path.join(source, "tests", "cli"))
    found = []
    for path in sorted(glob.glob(os.path.join(source, "tests", "cli", "test_*.py"))):
        module = importlib.import_module(os.path.basename(path)[:-3])
        found += [v for k, v in sorted(vars(module).items())
                  if isinstance(v, bytes) and k.isupper()]
    harness = importlib.import_module("cli_harness")
    return found, harness.DEFAULT_SETTINGS


def suffix_patterns(source):
    with open(os.path.join(source, "tests", "rewrite", "suffix_test.cpp"), encoding="utf-8") as f:
        text = f.read()
    literals = re.findall(r'"((?:[^"\\]|\\.)*)"', text)
    return sorted({lit.encode().decode("unicode_escape").encode("latin-1")
                   for lit in literals if "%" in lit and "\\" not in lit})


def write_corpus(out, name, inputs):
    folder = os.path.join(out, name)
    os.makedirs(folder, exist_ok=True)
    for data in inputs:
        with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
            f.write(data)


def main():
    source, out = sys.argv[1], sys.argv[2]
    files = fixture_files(source)
    cli, settings = cli_fixtures(source)
    examples = {k: v for k, v in files.items() if k.startswith("examples")}
    base = examples.get(os.path.join("examples", "base_weapons.ltx"), b"")
    own_settings = examples.get(os.path.join("examples", "velkinor.ltx"), settings)
    weapons = [v for k, v in sorted(files.items()) if "w_" in k] + cli

    load = list(files.values()) + cli
    for w in weapons:
        # f0 includes f1, which includes f0 again: parents, then a cycle.
        load.append(b'#include "f1.ltx"\r\n' + w + SEPARATOR + base + SEPARATOR +
                    b'#include "f0.ltx"\r\n#include "f2.ltx"\r\n')
    write_corpus(out, "load", load)

    rewrite = [own_settings + base + SEPARATOR + w for w in weapons]
    rewrite += [settings + SEPARATOR + w for w in weapons]
    write_corpus(out, "rewrite", rewrite)

    names = [b"wpn_a", b"wpn_a_v3", b"pistol_v12x", b"w[0x0000ff]", b"a  42|b", b"w_v+7"]
    write_corpus(out, "suffix", [bytes([last]) + p + b"\n" + n
                                 for p in suffix_patterns(source) for n in names
                                 for last in (4, 63, 235)])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs two builds of the tool on the generated corpora and compares what they
leave behind, byte for byte.

  bench/compare_outputs.py BEFORE AFTER [--work DIR] [--corpus NAME ...]

BEFORE and AFTER are the two programs (say, main's build and this branch's).
For each corpus (made by bench/make_corpus.py into DIR when missing), each
program runs on its own fresh copy of the corpus, from inside it and under
the name `velkinor`, so that it reads the corpus's settings file. Then the
exit status, standard output, standard error and every file in the two
copies (rewritten files, backups, untouched files) must be the same bytes.
Prints one line per corpus and exits with status 1 when anything differs.
"""

import argparse
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

from corpora import CORPORA, make_corpus  # noqa: E402


def run_in_copy(program, pristine, scratch):
    shutil.rmtree(scratch, ignore_errors=True)
    shutil.copytree(pristine, scratch)
    shutil.copy2(program, os.path.join(scratch, "velkinor"))
    with open(os.path.join(pristine, "args.txt")) as f:
        arguments = f.read().split()
    result = subprocess.run(["./velkinor"] + arguments, cwd=scratch, capture_output=True)
    os.remove(os.path.join(scratch, "velkinor"))
    return result


def files_in(top):
    found = []
    for folder, _, names in os.walk(top):
        found += [os.path.relpath(os.path.join(folder, n), top) for n in names]
    return sorted(found)


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            block_a, block_b = fa.read(1 << 20), fb.read(1 << 20)
            if block_a != block_b:
                return False
            if not block_a:
                return True


def differences(before, after, dir_before, dir_after):
    found = []
    if before.returncode != after.returncode:
        found.append(f"exit status {before.returncode} vs {after.returncode}")
    if before.stdout != after.stdout:
        found.append("standard output differs")
    if before.stderr != after.stderr:
        found.append("standard error differs")
    names_before, names_after = files_in(dir_before), files_in(dir_after)
    if names_before != names_after:
        found.append(f"file lists differ: {sorted(set(names_before) ^ set(names_after))[:5]}")
    for name in sorted(set(names_before) & set(names_after)):
        if not same_bytes(os.path.join(dir_before, name), os.path.join(dir_after, name)):
            found.append(f"{name} differs")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench", "corpora"))
    parser.add_argument("--corpus", action="append", choices=[c[0] for c in CORPORA],
                        help="compare on this corpus only (may be repeated; default all)")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    failed = False
    for name, generator_args, num_sections in CORPORA:
        if args.corpus and name not in args.corpus:
            continue
        pristine = make_corpus(args.work, name, generator_args, num_sections)
        dir_before, dir_after = pristine + ".before", pristine + ".after"
        before = run_in_copy(os.path.abspath(args.before), pristine, dir_before)
        after = run_in_copy(os.path.abspath(args.after), pristine, dir_after)
        found = differences(before, after, dir_before, dir_after)
        files = len(files_in(dir_after))
        if found:
            failed = True
            print(f"{name}: DIFFERENT ({'; '.join(found[:10])})")
        else:
            print(f"{name}: identical (status {after.returncode}, {len(after.stdout)} bytes of "
                  f"output, {len(after.stderr)} of errors, {files} files)")
            shutil.rmtree(dir_before)
            shutil.rmtree(dir_after)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

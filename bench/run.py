#!/usr/bin/env python3
"""Measures the tool against the copy floor on generated corpora, in one run.

For each corpus, hyperfine times the tool's full run (load every file, then
rewrite each in place) and the copy floor (bench/copy_floor: read every file
and write the same bytes back), restoring a fresh copy of the corpus before
every timed run, since the tool rewrites in place and refuses to run over an
existing backup. It then prints the medians, the ratio tool / floor, the
tool's peak resident memory (from wait4 on a separate run) and the ratios of
the performance targets.

  bench/run.py [--build build/bench] [--work build/bench/corpora] [--runs 7]

Build first with `cmake --workflow --preset bench`. Needs hyperfine.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# name, generator arguments, num_sections in the settings file
CORPORA = [
    ("weapons_8mb", ["--megabytes", "8"], 4),
    ("weapons_64mb", ["--megabytes", "64"], 4),
    ("sections_25k", ["--sections", "25000"], 4),
    ("sections_200k", ["--sections", "200000"], 4),
    ("sections_200k_n10000", ["--sections", "200000"], 10000),
]


def corpus_arguments(pristine):
    with open(os.path.join(pristine, "args.txt")) as f:
        return f.read().split()


def loaded_files(arguments):
    """Every file the tool loads: its settings file and all arguments."""
    return ["velkinor.ltx"] + [a.removeprefix("--include=") for a in arguments]


def make_corpus(work, name, generator_args, num_sections, tool):
    pristine = os.path.join(work, name)
    if not os.path.isdir(pristine):
        print(f"generating {name} ...", flush=True)
        subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), pristine,
                        "--num-sections", str(num_sections)] + generator_args, check=True)
    shutil.copy2(tool, os.path.join(pristine, "velkinor"))
    return pristine


def shell_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def time_corpus(pristine, floor, runs, json_path):
    """Runs hyperfine on the tool and the floor; returns their medians."""
    scratch = pristine + ".run"
    arguments = corpus_arguments(pristine)
    files = " ".join(loaded_files(arguments))
    prepare = f"rm -rf {shell_quote(scratch)} && cp -r {shell_quote(pristine)} {shell_quote(scratch)}"
    tool_cmd = f"cd {shell_quote(scratch)} && ./velkinor {' '.join(arguments)}"
    floor_cmd = f"cd {shell_quote(scratch)} && {shell_quote(floor)} {files}"
    subprocess.run(["hyperfine", "--style", "none", "--warmup", "1", "--runs", str(runs),
                    "--prepare", prepare, "--export-json", json_path,
                    "-n", "tool", tool_cmd, "-n", "floor", floor_cmd],
                   check=True, stdout=subprocess.DEVNULL)
    with open(json_path) as f:
        results = {r["command"]: r["median"] for r in json.load(f)["results"]}
    return results["tool"], results["floor"]


def peak_rss(pristine):
    """Peak resident memory of one tool run, in bytes (wait4's rusage)."""
    scratch = pristine + ".run"
    shutil.rmtree(scratch, ignore_errors=True)
    shutil.copytree(pristine, scratch)
    child = subprocess.Popen(["./velkinor"] + corpus_arguments(pristine), cwd=scratch,
                             stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"the tool failed on {pristine} with status {child.returncode}")
    shutil.rmtree(scratch)
    return usage.ru_maxrss * 1024


def input_size(pristine):
    return sum(os.path.getsize(os.path.join(pristine, f))
               for f in loaded_files(corpus_arguments(pristine)))


def count_sections(pristine):
    count = 0
    for f in loaded_files(corpus_arguments(pristine)):
        with open(os.path.join(pristine, f), "rb") as data:
            count += sum(1 for line in data if line.startswith(b"["))
    return count


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--work", default=None, help="where corpora are kept (default BUILD/corpora)")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    tool = os.path.join(args.build, "src", "velkinor")
    floor = os.path.join(args.build, "bench", "copy_floor")
    work = args.work or os.path.join(args.build, "corpora")
    os.makedirs(work, exist_ok=True)
    rows = {}
    for name, generator_args, num_sections in CORPORA:
        pristine = make_corpus(work, name, generator_args, num_sections, tool)
        rss = peak_rss(pristine)
        tool_s, floor_s = time_corpus(pristine, floor, args.runs,
                                      os.path.join(work, name + ".json"))
        rows[name] = dict(size=input_size(pristine), sections=count_sections(pristine),
                          tool=tool_s, floor=floor_s, rss=rss)
    print_table(rows)
    print_targets(rows)


def print_table(rows):
    mb = 1024 * 1024
    print(f"{'corpus':<22}{'input MB':>9}{'sections':>10}{'tool s':>9}{'floor s':>9}"
          f"{'tool/floor':>11}{'peak RSS MB':>12}{'RSS/input':>10}")
    for name, r in rows.items():
        print(f"{name:<22}{r['size'] / mb:>9.1f}{r['sections']:>10}{r['tool']:>9.3f}"
              f"{r['floor']:>9.3f}{r['tool'] / r['floor']:>11.2f}{r['rss'] / mb:>12.1f}"
              f"{r['rss'] / r['size']:>10.2f}")


def print_targets(rows):
    def per_unit(name, unit):
        return rows[name]["tool"] / rows[name][unit]

    w8, w64 = "weapons_8mb", "weapons_64mb"
    s25, s200, s200n = "sections_25k", "sections_200k", "sections_200k_n10000"
    targets = [
        ("64 MB run / copy floor", rows[w64]["tool"] / rows[w64]["floor"], 2.0),
        ("per-MB cost 64 MB / 8 MB", per_unit(w64, "size") / per_unit(w8, "size"), 1.15),
        ("per-section cost 200k / 25k", per_unit(s200, "sections") / per_unit(s25, "sections"),
         1.15),
        ("num_sections 10000 / 4 (200k)", rows[s200n]["tool"] / rows[s200]["tool"], 1.2),
        ("peak RSS / input (64 MB)", rows[w64]["rss"] / rows[w64]["size"], 2.5),
    ]
    print()
    print(f"{'target':<32}{'measured':>9}{'limit':>7}")
    for label, value, limit in targets:
        verdict = "met" if value <= limit else "NOT met"
        print(f"{label:<32}{value:>9.3f}{limit:>7.2f}  {verdict}")


if __name__ == "__main__":
    main()

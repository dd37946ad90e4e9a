#!/usr/bin/env python3
"""Measures the tool against the copy floor and two peers on generated
corpora, in one run, on a tmpfs and on the disk.

For each corpus, hyperfine times the tool's full run (load every file, then
rewrite each named file in place), the copy floor (bench/copy_floor: the
same backup link, temporary file, flush and rename per named file, with a
plain block copy of the bytes in between) and the peers `sed -i.bak` and
`perl -pi.bak` with a no-op substitution over the same files, side by side,
restoring a fresh copy of the corpus before every timed run, since the tool
rewrites in place and refuses to run over an existing backup, in rounds of
three runs of each command, so that the shared machine's changing load falls
on all alike. It then prints the medians, the ratios tool / floor and
tool / sed, the tool's peak resident memory (from wait4 on a separate run),
the full run at the size users live at next to an empty run (the tool on one
empty file: process start, settings, one file), and the ratios of the
performance targets.

Every corpus is timed twice: copied to a tmpfs (default /dev/shm), where a
flush costs nothing and the figure is the program's own work, and on the
disk beside the pristine corpora, where it is what a user waits for.

The floor flushes each new file to disk only when the tool does (checked
once with strace), so that both pay the same flush; sed and perl never flush.

  bench/run.py [--build build/bench] [--work build/bench/corpora] [--runs 9]
               [--tmpfs /dev/shm/velkinor-bench] [--places tmpfs,disk]
               [--tool PROGRAM]

Build first with `cmake --workflow --preset bench`. Needs hyperfine and strace.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

from corpora import CORPORA, make_corpus  # noqa: E402

USERS = "users_40"
PLACES = ("tmpfs", "disk")
# The peers' no-op substitution: every line is read, matched and written.
PEER_SCRIPT = "s/^x/x/"


def corpus_arguments(pristine):
    with open(os.path.join(pristine, "args.txt")) as f:
        return f.read().split()


def loaded_files(arguments):
    """Every file the tool loads: its settings file and all arguments."""
    return ["velkinor.ltx"] + [a.removeprefix("--include=") for a in arguments]


def rewritten_files(arguments):
    """The files the tool rewrites: the arguments that are no includes."""
    return [a for a in arguments if not a.startswith("--include=")]


def shell_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def tool_flushes(pristine, tool):
    """True when the tool calls fsync or fdatasync on a run over `pristine`."""
    scratch = pristine + ".strace"
    shutil.rmtree(scratch, ignore_errors=True)
    shutil.copytree(pristine, scratch)
    shutil.copy2(tool, os.path.join(scratch, "velkinor"))
    log = os.path.join(scratch, "strace.log")
    subprocess.run(["strace", "-f", "-e", "trace=fsync,fdatasync", "-o", log, "./velkinor"]
                   + corpus_arguments(pristine), cwd=scratch, check=True,
                   stdout=subprocess.DEVNULL)
    with open(log) as f:
        flushes = any(("fsync(" in line or "fdatasync(" in line) for line in f)
    shutil.rmtree(scratch)
    return flushes


def hyperfine(commands, prepare, runs, json_path):
    """Medians of `commands` (name -> shell command), timed side by side: in
    rounds of three runs each, so that a change in the shared machine's load
    falls on all commands alike rather than on the one being timed."""
    named = []
    for name, command in commands.items():
        named += ["-n", name, command]
    times = {name: [] for name in commands}
    for _ in range(max(1, runs // 3)):
        subprocess.run(["hyperfine", "--style", "none", "--warmup", "1", "--runs", "3",
                        "--prepare", prepare, "--export-json", json_path] + named,
                       check=True, stdout=subprocess.DEVNULL)
        with open(json_path) as f:
            for result in json.load(f)["results"]:
                times[result["command"]] += result["times"]
    return {name: statistics.median(samples) for name, samples in times.items()}


def time_corpus(pristine, tool, floor, floor_flag, runs, json_path):
    """Times the tool, the floor, the peers sed and perl and, for comparison,
    the floor with the other flush setting on `pristine` (and, for the users'
    size, the empty run); returns the medians by name."""
    scratch = pristine + ".run"
    arguments = corpus_arguments(pristine)
    prepare = (f"rm -rf {shell_quote(scratch)} && cp -r {shell_quote(pristine)} "
               f"{shell_quote(scratch)} && cp {shell_quote(tool)} {shell_quote(scratch)}/velkinor"
               f" && : > {shell_quote(scratch)}/empty.ltx")
    files = " ".join(rewritten_files(arguments))
    commands = {
        "tool": f"cd {shell_quote(scratch)} && ./velkinor {' '.join(arguments)} > /dev/null",
        "floor": f"cd {shell_quote(scratch)} && {shell_quote(floor)} {floor_flag} {files} "
                 "> /dev/null",
        "other_floor": f"cd {shell_quote(scratch)} && {shell_quote(floor)} "
                       f"{'' if floor_flag else '--no-fsync'} {files} > /dev/null",
        "sed": f"cd {shell_quote(scratch)} && sed -i.bak {shell_quote(PEER_SCRIPT)} {files}",
        "perl": f"cd {shell_quote(scratch)} && perl -pi.bak -e {shell_quote(PEER_SCRIPT)} "
                f"{files}",
    }
    if os.path.basename(pristine) == USERS:
        commands["empty"] = f"cd {shell_quote(scratch)} && ./velkinor empty.ltx > /dev/null"
    return hyperfine(commands, prepare, runs, json_path)


def floor_rate(pristine, floor, floor_flag):
    """The floor's own report of its rate, from one run."""
    scratch = pristine + ".run"
    shutil.rmtree(scratch, ignore_errors=True)
    shutil.copytree(pristine, scratch)
    command = [floor] + ([floor_flag] if floor_flag else []) + rewritten_files(
        corpus_arguments(pristine))
    out = subprocess.run(command, cwd=scratch, check=True, capture_output=True, text=True)
    shutil.rmtree(scratch)
    return out.stdout.strip()


def peak_rss(pristine, tool):
    """Peak resident memory of one tool run, in bytes (wait4's rusage)."""
    scratch = pristine + ".run"
    shutil.rmtree(scratch, ignore_errors=True)
    shutil.copytree(pristine, scratch)
    shutil.copy2(tool, os.path.join(scratch, "velkinor"))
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
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--tmpfs", default="/dev/shm/velkinor-bench",
                        help="where the corpora are copied for the tmpfs figures")
    parser.add_argument("--places", default=",".join(PLACES),
                        help="which of tmpfs and disk to time (default both)")
    parser.add_argument("--tool", default=None,
                        help="the program to measure (default BUILD/src/velkinor), e.g. an "
                             "earlier build to compare with")
    args = parser.parse_args()
    tool = os.path.abspath(args.tool or os.path.join(args.build, "src", "velkinor"))
    floor = os.path.abspath(os.path.join(args.build, "bench", "copy_floor"))
    work = args.work or os.path.join(args.build, "corpora")
    os.makedirs(work, exist_ok=True)
    pristines = {name: make_corpus(work, name, generator_args, num_sections)
                 for name, generator_args, num_sections in CORPORA}
    flushes = tool_flushes(pristines[USERS], tool)
    floor_flag = "" if flushes else "--no-fsync"
    print("the tool flushes new files to disk, and so does the floor" if flushes else
          "the tool does not flush new files to disk, and neither does the floor")
    places = [p for p in args.places.split(",") if p]
    if any(p not in PLACES for p in places):
        sys.exit(f"--places takes {' and '.join(PLACES)}")
    rows = {}
    for place in places:
        folder = args.tmpfs if place == "tmpfs" else work
        rows[place] = time_place(pristines, folder, tool, floor, floor_flag, args.runs)
    for place in places:
        print()
        print(f"== {place} ({args.tmpfs if place == 'tmpfs' else work})")
        print_table(rows[place], flushes)
        print_users(rows[place][USERS])
    print_targets(rows)
    for place in places:
        for name, row in rows[place].items():
            print(f"floor on {name}, {place}: {row['rate']}")


def time_place(pristines, folder, tool, floor, floor_flag, runs):
    """The figures of every corpus, copied into `folder` unless it is there."""
    os.makedirs(folder, exist_ok=True)
    rows = {}
    for name, source in pristines.items():
        pristine = os.path.join(folder, name)
        if os.path.abspath(pristine) != os.path.abspath(source):
            shutil.rmtree(pristine, ignore_errors=True)
            shutil.copytree(source, pristine)
        rss = peak_rss(pristine, tool)
        times = time_corpus(pristine, tool, floor, floor_flag, runs,
                            os.path.join(folder, name + ".json"))
        rows[name] = dict(size=input_size(pristine), sections=count_sections(pristine),
                          rss=rss, rate=floor_rate(pristine, floor, floor_flag), **times)
    return rows


def print_table(rows, flushes):
    mb = 1024 * 1024
    other = "floor, no fsync" if flushes else "floor + fsync"
    print(f"{'corpus':<22}{'input MB':>9}{'sections':>10}{'tool s':>9}{'floor s':>9}"
          f"{'tool/floor':>11}{'sed s':>8}{'tool/sed':>9}{'perl s':>8}{'peak RSS MB':>12}"
          f"{'RSS/input':>10}   {other} s")
    for name, r in rows.items():
        print(f"{name:<22}{r['size'] / mb:>9.1f}{r['sections']:>10}{r['tool']:>9.3f}"
              f"{r['floor']:>9.3f}{r['tool'] / r['floor']:>11.2f}{r['sed']:>8.3f}"
              f"{r['tool'] / r['sed']:>9.2f}{r['perl']:>8.3f}{r['rss'] / mb:>12.1f}"
              f"{r['rss'] / r['size']:>10.2f}   {r['other_floor']:.3f}")


def print_users(row):
    print()
    print(f"size users live at ({USERS}, {row['size'] / 1024:.0f} KB): full run "
          f"{row['tool'] * 1000:.1f} ms, empty run (process start) {row['empty'] * 1000:.1f} ms,"
          f" difference {(row['tool'] - row['empty']) * 1000:.1f} ms; floor "
          f"{row['floor'] * 1000:.1f} ms")


def print_targets(rows):
    """The targets, from the tmpfs figures (the program's own work) where
    there are any, and the flushed disk run where a user waits for it."""
    own = rows.get("tmpfs") or rows["disk"]
    own_place = "tmpfs" if "tmpfs" in rows else "disk"

    def per_unit(name, unit):
        return own[name]["tool"] / own[name][unit]

    def tool_over(place_rows, name, other):
        return place_rows[name]["tool"] / place_rows[name][other]

    def rss_input(name):
        return own[name]["rss"] / own[name]["size"]

    w8, w64 = "weapons_8mb", "weapons_64mb"
    s25, s200, s200n = "sections_25k", "sections_200k", "sections_200k_n10000"
    targets = [
        (f"{own_place}, 64 MB: tool / floor", tool_over(own, w64, "floor"), 2.5),
        (f"{own_place}, 64 MB: peak RSS / input", rss_input(w64), 1.7),
        (f"{own_place}, 200k: tool / floor", tool_over(own, s200, "floor"), 3.0),
        (f"{own_place}, 200k: peak RSS / input", rss_input(s200), 2.0),
        (f"{own_place}, 64 MB: tool / sed -i", tool_over(own, w64, "sed"), 1.0),
    ]
    if "disk" in rows:
        targets.append(("disk, 64 MB: tool / floor", tool_over(rows["disk"], w64, "floor"), 1.3))
    targets += [
        (f"{own_place}, per-MB cost 64 MB / 8 MB",
         per_unit(w64, "size") / per_unit(w8, "size"), 1.15),
        (f"{own_place}, per-section cost 200k / 25k",
         per_unit(s200, "sections") / per_unit(s25, "sections"), 1.15),
        (f"{own_place}, num_sections 10000 / 4 (200k)", own[s200n]["tool"] / own[s200]["tool"],
         1.2),
    ]
    print()
    print(f"{'target':<42}{'measured':>9}{'limit':>7}")
    for label, value, limit in targets:
        verdict = "met" if value <= limit else "NOT met"
        print(f"{label:<42}{value:>9.3f}{limit:>7.2f}  {verdict}")
    print()


if __name__ == "__main__":
    main()

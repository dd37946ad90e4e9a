#!/usr/bin/env python3
"""Measures the tool against the copy floor and two peers on generated
corpora, in one run, on a tmpfs and on the disk, on all cores and on one.

For each corpus, hyperfine times the tool's full run (load every file, then
rewrite each named file in place), the copy floor (bench/copy_floor: the
same backup link, temporary file, flush and rename per named file, with a
plain block copy of the bytes in between) and the peers `sed -i.bak` and
`perl -pi.bak` with a no-op substitution over the same files, side by side,
restoring a fresh copy of the corpus before every timed run, since the tool
rewrites in place and refuses to run over an existing backup, in rounds of
three runs of each command, so that the shared machine's changing load falls
on all alike. It then prints the medians, the ratios tool / floor and
tool / sed, the tool's peak resident memory (GNU time on a separate run),
the full run at the size users live at next to an empty run (the tool on one
empty file: process start, settings, one file), and the ratios of the
performance targets.

Every corpus is timed twice: copied to a tmpfs (default /dev/shm), where a
flush costs nothing and the figure is the program's own work, and on the
disk beside the pristine corpora, where it is what a user waits for.

Every command is timed on all the processors this process may use and
pinned to one of them (`taskset -c N`, N the last of them: hyperfine's shell
is `taskset -c N sh`, so that each command and all its threads stay on that
processor and hyperfine takes taskset's start off with the shell's). Each
round times the commands under both settings, one after the other.

At the size users live at, --compare times a second program (another build
of the tool) in the same rounds as the tool, and both programs' CPU time
(user + system, from wait4) is taken over separate runs, each on a fresh
copy; one run of the tool under strace counts the threads it starts.

The floor flushes each new file to disk only when the tool does (checked
once with strace), so that both pay the same flush; sed and perl never flush.

  bench/run.py [--build build/bench] [--work build/bench/corpora] [--runs 9]
               [--tmpfs /dev/shm/velkinor-bench] [--places tmpfs,disk]
               [--cores all,one] [--tool PROGRAM] [--compare PROGRAM]
               [--corpus NAME ...] [--cpu-runs 15]

Build first with `cmake --workflow --preset bench`. Needs hyperfine, strace
and taskset.
"""

import argparse
import json
import os
import re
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
CORES = ("all", "one")
# The peers' no-op substitution: every line is read, matched and written.
PEER_SCRIPT = "s/^x/x/"
# Where the programs sit in a copy of a corpus. The tool reads the settings
# file named like itself beside itself, so the compared program is a
# `velkinor` too, in a folder of its own with the corpus's settings file.
TOOL_IN_COPY = "./velkinor"
COMPARE_FOLDER = "compare"
COMPARE_IN_COPY = COMPARE_FOLDER + "/velkinor"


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


def pins_for(cores_settings):
    """The command prefix of each cores setting: none for all cores,
    `taskset -c N` for one, N the last processor this process may use."""
    cpu = max(os.sched_getaffinity(0))
    return {cores: [] if cores == "all" else ["taskset", "-c", str(cpu)]
            for cores in cores_settings}


def fresh_copy(pristine, scratch, tool, compare=None):
    """Replaces `scratch` with a copy of `pristine` holding the programs."""
    shutil.rmtree(scratch, ignore_errors=True)
    shutil.copytree(pristine, scratch)
    shutil.copy2(tool, os.path.join(scratch, TOOL_IN_COPY))
    if compare:
        os.mkdir(os.path.join(scratch, COMPARE_FOLDER))
        shutil.copy2(compare, os.path.join(scratch, COMPARE_IN_COPY))
        shutil.copy2(os.path.join(pristine, "velkinor.ltx"),
                     os.path.join(scratch, COMPARE_FOLDER, "velkinor.ltx"))


def run_for_usage(scratch, command):
    """Runs `command` in `scratch`; its rusage from wait4. Ends the script
    when it fails, since no figure of a failed run means anything."""
    child = subprocess.Popen(command, cwd=scratch, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{' '.join(command)} failed in {scratch} with status {child.returncode}")
    return usage


def tool_flushes(pristine, tool):
    """True when the tool calls fsync or fdatasync on a run over `pristine`."""
    scratch = pristine + ".strace"
    fresh_copy(pristine, scratch, tool)
    log = os.path.join(scratch, "strace.log")
    subprocess.run(["strace", "-f", "-e", "trace=fsync,fdatasync", "-o", log, TOOL_IN_COPY]
                   + corpus_arguments(pristine), cwd=scratch, check=True,
                   stdout=subprocess.DEVNULL)
    with open(log) as f:
        flushes = any(("fsync(" in line or "fdatasync(" in line) for line in f)
    shutil.rmtree(scratch)
    return flushes


def threads_started(pristine, program, pin):
    """The threads one run of `program` over `pristine` starts: its clone
    and clone3 calls that make a thread rather than a process."""
    scratch = pristine + ".strace"
    fresh_copy(pristine, scratch, program)
    log = os.path.join(scratch, "strace.log")
    subprocess.run(pin + ["strace", "-f", "-e", "trace=clone,clone3", "-o", log, TOOL_IN_COPY]
                   + corpus_arguments(pristine), cwd=scratch, check=True,
                   stdout=subprocess.DEVNULL)
    call = re.compile(r"\bclone3?\(")
    with open(log) as f:
        threads = sum(1 for line in f if call.search(line) and "CLONE_THREAD" in line)
    shutil.rmtree(scratch)
    return threads


def hyperfine(commands, prepare, runs, json_path, pins):
    """Medians of `commands` (name -> shell command) under each cores
    setting, timed side by side: in rounds of three runs each, under every
    setting in turn, so that a change in the shared machine's load falls on
    all commands alike rather than on the one being timed."""
    named = []
    for name, command in commands.items():
        named += ["-n", name, command]
    times = {cores: {name: [] for name in commands} for cores in pins}
    for _ in range(max(1, runs // 3)):
        for cores, pin in pins.items():
            shell = ["--shell", " ".join(pin + ["sh"])] if pin else []
            # Its warnings (runs under 5 ms, a slow first run) come with every
            # small corpus and would bury the figures: shown only on a failure.
            done = subprocess.run(["hyperfine", "--style", "none", "--warmup", "1", "--runs",
                                   "3", "--prepare", prepare, "--export-json", json_path]
                                  + shell + named, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True)
            if done.returncode != 0:
                sys.exit(f"hyperfine failed with status {done.returncode}:\n{done.stderr}")
            with open(json_path) as f:
                for result in json.load(f)["results"]:
                    times[cores][result["command"]] += result["times"]
    return {cores: {name: statistics.median(samples) for name, samples in by_name.items()}
            for cores, by_name in times.items()}


def time_corpus(pristine, tool, compare, floor, floor_flag, runs, json_path, pins):
    """Times the tool, the floor, the peers sed and perl and, for comparison,
    the floor with the other flush setting on `pristine` (and, for the users'
    size, the empty run and the compared program) under each cores setting;
    returns the medians by cores setting and name."""
    scratch = pristine + ".run"
    arguments = corpus_arguments(pristine)
    users = os.path.basename(pristine) == USERS
    q = shell_quote(scratch)
    prepare = (f"rm -rf {q} && cp -r {shell_quote(pristine)} {q} && cp {shell_quote(tool)} "
               f"{q}/{TOOL_IN_COPY} && : > {q}/empty.ltx")
    if users and compare:
        prepare += (f" && mkdir {q}/{COMPARE_FOLDER} && cp {shell_quote(compare)} "
                    f"{q}/{COMPARE_IN_COPY} && cp {q}/velkinor.ltx {q}/{COMPARE_FOLDER}/")
    files = " ".join(rewritten_files(arguments))
    commands = {
        "tool": f"cd {q} && {TOOL_IN_COPY} {' '.join(arguments)} > /dev/null",
        "floor": f"cd {q} && {shell_quote(floor)} {floor_flag} {files} > /dev/null",
        "other_floor": f"cd {q} && {shell_quote(floor)} "
                       f"{'' if floor_flag else '--no-fsync'} {files} > /dev/null",
        "sed": f"cd {q} && sed -i.bak {shell_quote(PEER_SCRIPT)} {files}",
        "perl": f"cd {q} && perl -pi.bak -e {shell_quote(PEER_SCRIPT)} {files}",
    }
    if users:
        commands["empty"] = f"cd {q} && {TOOL_IN_COPY} empty.ltx > /dev/null"
        if compare:
            commands["compare"] = f"cd {q} && {COMPARE_IN_COPY} {' '.join(arguments)} > /dev/null"
    return hyperfine(commands, prepare, runs, json_path, pins)


def cpu_times(pristine, tool, compare, runs, pins):
    """Median CPU time (user + system) of the tool and the compared program
    over `runs` runs each on a fresh copy, the two alternating, under each
    cores setting; by cores setting and name."""
    scratch = pristine + ".cpu"
    programs = {"tool": TOOL_IN_COPY}
    if compare:
        programs["compare"] = COMPARE_IN_COPY
    times = {cores: {name: [] for name in programs} for cores in pins}
    for _ in range(runs):
        for cores, pin in pins.items():
            for name, program in programs.items():
                fresh_copy(pristine, scratch, tool, compare)
                usage = run_for_usage(scratch, pin + [program] + corpus_arguments(pristine))
                times[cores][name].append(usage.ru_utime + usage.ru_stime)
    shutil.rmtree(scratch)
    return {cores: {name: statistics.median(samples) for name, samples in by_name.items()}
            for cores, by_name in times.items()}


def floor_rate(pristine, floor, floor_flag, pin):
    """The floor's own report of its rate, from one run."""
    scratch = pristine + ".run"
    shutil.rmtree(scratch, ignore_errors=True)
    shutil.copytree(pristine, scratch)
    command = pin + [floor] + ([floor_flag] if floor_flag else []) + rewritten_files(
        corpus_arguments(pristine))
    out = subprocess.run(command, cwd=scratch, check=True, capture_output=True, text=True)
    shutil.rmtree(scratch)
    return out.stdout.strip()


def peak_rss(pristine, tool, pin):
    """Peak resident memory of one tool run, in bytes, as GNU time reports it:
    wait4's own figure for a child of this script starts at the size of the
    Python process it was forked from (about 14 MB), which hides the tool's
    on a small corpus."""
    scratch = pristine + ".run"
    fresh_copy(pristine, scratch, tool)
    report = os.path.join(scratch, "..", os.path.basename(scratch) + ".rss")
    run_for_usage(scratch, ["/usr/bin/time", "-f", "%M", "-o", report] + pin + [TOOL_IN_COPY] +
                  corpus_arguments(pristine))
    with open(report) as f:
        kilobytes = int(f.read().split()[-1])
    os.remove(report)
    shutil.rmtree(scratch)
    return kilobytes * 1024


def input_size(pristine):
    return sum(os.path.getsize(os.path.join(pristine, f))
               for f in loaded_files(corpus_arguments(pristine)))


def count_sections(pristine):
    count = 0
    for f in loaded_files(corpus_arguments(pristine)):
        with open(os.path.join(pristine, f), "rb") as data:
            count += sum(1 for line in data if line.startswith(b"["))
    return count


def listed(text, allowed, option):
    chosen = [p for p in text.split(",") if p]
    if not chosen or any(p not in allowed for p in chosen):
        sys.exit(f"{option} takes {' and '.join(allowed)}, separated by commas")
    return chosen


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
    parser.add_argument("--cores", default=",".join(CORES),
                        help="all: the processors this process may use; one: pinned to the "
                             "last of them (default both)")
    parser.add_argument("--tool", default=None,
                        help="the program to measure (default BUILD/src/velkinor), e.g. an "
                             "earlier build to compare with")
    parser.add_argument("--compare", default=None,
                        help=f"a second program timed beside the tool at {USERS}, wall and CPU "
                             "time, e.g. another build of it")
    parser.add_argument("--corpus", action="append", choices=[c[0] for c in CORPORA],
                        help="time this corpus only (may be repeated; default all)")
    parser.add_argument("--cpu-runs", type=int, default=15,
                        help=f"runs of each program for the CPU time at {USERS} (default 15)")
    args = parser.parse_args()
    places = listed(args.places, PLACES, "--places")
    pins = pins_for(listed(args.cores, CORES, "--cores"))
    tool = os.path.abspath(args.tool or os.path.join(args.build, "src", "velkinor"))
    compare = os.path.abspath(args.compare) if args.compare else None
    floor = os.path.abspath(os.path.join(args.build, "bench", "copy_floor"))
    work = args.work or os.path.join(args.build, "corpora")
    os.makedirs(work, exist_ok=True)
    pristines = {name: make_corpus(work, name, generator_args, num_sections)
                 for name, generator_args, num_sections in CORPORA
                 if name == USERS or not args.corpus or name in args.corpus}
    # The users' corpus is made in any case: the flush check runs on it.
    flushes = tool_flushes(pristines[USERS], tool)
    if args.corpus and USERS not in args.corpus:
        del pristines[USERS]
    floor_flag = "" if flushes else "--no-fsync"
    print("the tool flushes new files to disk, and so does the floor" if flushes else
          "the tool does not flush new files to disk, and neither does the floor")
    if "one" in pins:
        print(f"one core: {' '.join(pins['one'])}")
    folders = {place: args.tmpfs if place == "tmpfs" else work for place in places}
    rows = {place: time_place(pristines, folders[place], tool, compare, floor, floor_flag,
                              args.runs, args.cpu_runs, pins) for place in places}
    threads = {(name, cores): threads_started(pristines[USERS], program, pin)
               for name, program in [("tool", tool), ("compare", compare)]
               if program and USERS in pristines for cores, pin in pins.items()}
    for place in places:
        for cores in pins:
            print()
            print(f"== {place} ({folders[place]}), {cores_label(cores, pins)}")
            print_table(rows[place][cores], flushes)
            if USERS in pristines:
                print_users(rows[place][cores][USERS])
    if USERS in pristines:
        print_compared(rows, pins, compare, args.cpu_runs, threads)
    # Threads at every size: none may start, at the users' size nor at 64 MB.
    started = sum(threads_started(pristine, tool, [])
                  for name, pristine in pristines.items() if name in (USERS, "weapons_64mb"))
    print_targets(rows, flushes, started)
    for place in places:
        for cores in pins:
            for name, row in rows[place][cores].items():
                print(f"floor on {name}, {place}, {cores_name(cores)}: {row['rate']}")


def cores_name(cores):
    return "all cores" if cores == "all" else "one core"


def cores_label(cores, pins):
    return cores_name(cores) + (f" ({' '.join(pins[cores])})" if pins[cores] else "")


def time_place(pristines, folder, tool, compare, floor, floor_flag, runs, cpu_runs, pins):
    """The figures of every corpus, copied into `folder` unless it is there,
    by cores setting and corpus."""
    os.makedirs(folder, exist_ok=True)
    rows = {cores: {} for cores in pins}
    for name, source in pristines.items():
        pristine = os.path.join(folder, name)
        if os.path.abspath(pristine) != os.path.abspath(source):
            shutil.rmtree(pristine, ignore_errors=True)
            shutil.copytree(source, pristine)
        times = time_corpus(pristine, tool, compare, floor, floor_flag, runs,
                            os.path.join(folder, name + ".json"), pins)
        cpu = cpu_times(pristine, tool, compare, cpu_runs, pins) if name == USERS else None
        size, sections = input_size(pristine), count_sections(pristine)
        for cores, pin in pins.items():
            row = dict(size=size, sections=sections, rss=peak_rss(pristine, tool, pin),
                       rate=floor_rate(pristine, floor, floor_flag, pin), **times[cores])
            if cpu:
                row["cpu"] = cpu[cores]
            rows[cores][name] = row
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


def print_compared(rows, pins, compare, cpu_runs, threads):
    """The tool (and the compared program) at the users' size: wall time,
    CPU time and the threads started."""
    print()
    print(f"== {USERS}: the tool" + (f" and --compare {compare}" if compare else "")
          + f"; wall: hyperfine medians; CPU: user + system, medians of {cpu_runs} runs,"
          " each on a fresh copy")
    print(f"{'place':<7}{'cores':<7}{'program':<9}{'wall ms':>9}{'CPU ms':>9}")
    for place, by_cores in rows.items():
        for cores in pins:
            row = by_cores[cores][USERS]
            for name in row["cpu"]:
                # The two figures come from separate runs: no ratio of them.
                print(f"{place:<7}{cores:<7}{name:<9}{row[name] * 1000:>9.1f}"
                      f"{row['cpu'][name] * 1000:>9.1f}")
    print()
    print(f"threads started at {USERS} (clone calls with CLONE_THREAD in one run under strace): "
          + ", ".join(f"{name}, {cores_name(cores)}: {count}"
                      for (name, cores), count in threads.items()))


def print_targets(rows, flushes, threads):
    """The targets: each from its own place and cores setting, the tmpfs
    (the program's own work) unless it is the disk, where a user waits for
    the flushed run. A target whose place, setting or corpus was not timed
    says so."""
    w8, w64 = "weapons_8mb", "weapons_64mb"
    s25, s200, s200n, s200in4 = ("sections_25k", "sections_200k", "sections_200k_n10000",
                                 "sections_200k_in_4")

    def tool_over(name, other):
        return lambda r: r[name]["tool"] / r[name][other]

    def rss_input(name):
        return lambda r: r[name]["rss"] / r[name]["size"]

    def per_unit(name, unit):
        return lambda r: r[name]["tool"] / r[name][unit]

    def over(a, b):
        return lambda r: a(r) / b(r)

    flushing = "both flushing" if flushes else "neither flushing"
    targets = [
        ("tmpfs", "all", "users' size: tool / sed -i", tool_over(USERS, "sed"), 0.8),
        ("tmpfs", "one", "64 MB: tool / floor", tool_over(w64, "floor"), 6.0),
        ("tmpfs", "all", "64 MB: tool / sed -i", tool_over(w64, "sed"), 1.5),
        ("tmpfs", "one", "200k sections: tool / floor", tool_over(s200, "floor"), 6.0),
        ("tmpfs", "one", "200k in 4 files: tool / floor", tool_over(s200in4, "floor"), 6.0),
        ("tmpfs", "all", "64 MB: peak RSS / input", rss_input(w64), 2.5),
        ("tmpfs", "all", "200k sections: peak RSS / input", rss_input(s200), 2.5),
        ("tmpfs", "all", "200k in 4 files: peak RSS / input", rss_input(s200in4), 2.5),
        ("tmpfs", "all", "per-MB cost 64 MB / 8 MB",
         over(per_unit(w64, "size"), per_unit(w8, "size")), 1.15),
        ("tmpfs", "all", "per-section cost 200k / 25k",
         over(per_unit(s200, "sections"), per_unit(s25, "sections")), 1.15),
        ("disk", "all", f"64 MB, {flushing}: tool / floor", tool_over(w64, "floor"), 1.3),
        ("tmpfs", "all", "num_sections 10000 / 4 (200k)",
         lambda r: r[s200n]["tool"] / r[s200]["tool"], 1.2),
    ]
    print()
    print(f"{'target':<52}{'measured':>9}{'limit':>7}")
    for place, cores, what, measure, limit in targets:
        label = f"{place}, {cores_name(cores)}, {what}"
        try:
            value = measure(rows[place][cores])
        except KeyError:
            print(f"{label:<52}{'':>9}{limit:>7.2f}  not timed (--places, --cores, --corpus)")
            continue
        verdict = "met" if value <= limit else "NOT met"
        print(f"{label:<52}{value:>9.3f}{limit:>7.2f}  {verdict}")
    label = "threads started (users' size and 64 MB, all cores)"
    print(f"{label:<52}{threads:>9}{0:>7}  {'met' if threads == 0 else 'NOT met'}")
    print()


if __name__ == "__main__":
    main()

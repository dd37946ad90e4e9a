"""A run stopped in the middle of a file, by a real signal, a kill or a
system call made to fail: the file's own name always holds its complete old
text or its complete new text, and a stop leaves no backup behind."""
import errno
import fcntl
import os
import shutil
import signal
import subprocess
import termios
import time
import unittest

import cli_harness
from cli_harness import CliTestCase, IS_WINDOWS_PROGRAM, variants, FIVE_STEPS, weapon
from test_faults import open_pipe_when_read

WEAPON = weapon()
WEAPON_OUT = WEAPON + variants(b"wpn", FIVE_STEPS)
WEAPON_STDOUT = b"Modifying w\ndispersion_factor = 0.500000\ndisp_decr = 0.05000\n"
TEMP = "w.ltx.velkinor.tmp"

F_SETPIPE_SZ = 1031


def many_weapons(count):
    """`count` weapon sections: the file and what a run makes of it."""
    names = [b"wpn_%d" % i for i in range(count)]
    sections = [weapon(n) for n in names]
    return b"".join(sections), b"".join(s + variants(n, FIVE_STEPS) for s, n in zip(sections, names))


def padded_weapon(size):
    """A weapon followed by key lines: `size` bytes or a little more, so that
    the new text takes several writes of the 64 KiB buffer."""
    lines = [WEAPON]
    i = 0
    while sum(map(len, lines)) < size:
        lines.append(b"key_%06d = %d ; padding padding padding\r\n" % (i, i))
        i += 1
    return b"".join(lines)


def traced_environment():
    """The environment for a program run under strace: LeakSanitizer cannot
    work under ptrace, so a sanitizer build runs without its leak check."""
    options = os.environ.get("ASAN_OPTIONS", "")
    return dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")


def strace_missing():
    return shutil.which("strace") is None


needs_strace = unittest.skipIf(
    IS_WINDOWS_PROGRAM or cli_harness.EMULATOR or strace_missing(),
    "needs strace and the program run directly (an emulator's own calls would be traced)")

# strace's -e inject cannot reach a program behind Wine's server and loader.
NO_LINK = "linkat:error=EPERM:when=1"  # as on a file system without hard links


class StracedRun:
    """The program run under strace: its system calls listed, or some of them
    made to fail or to kill it."""

    TRACED = "linkat,unlink,openat,fchmod,write,fsync,close,rename,renameat2"

    def __init__(self, test):
        self.test = test

    def command(self, args, injections=(), trace=None):
        # Injection needs the calls traced; what is not wanted goes nowhere.
        command = ["strace", "-qq", "-o", trace or os.devnull, "-e", "trace=" + self.TRACED]
        for injection in injections:
            command += ["-e", "inject=" + injection]
        return command + [self.test.tool] + list(args)

    def run(self, args, injections=()):
        proc = subprocess.run(self.command(args, injections), cwd=self.test.dir,
                              capture_output=True, timeout=300, env=traced_environment())
        return proc.returncode, proc.stdout, proc.stderr

    def calls(self, args, injections=()):
        """The traced calls of a run that succeeds, as (name, text of the
        line), in order."""
        status, _, err, calls = self.run_traced(args, injections)
        self.test.assertEqual(status, 0, err)
        return calls

    def run_while_held(self, args, injections, held_at, meanwhile):
        """Runs as `run` does, with one injection holding the program at the
        call `held_at` (`delay_enter`): while it is held there, `meanwhile`
        runs, as another program would after the run's own checks."""
        proc = subprocess.Popen(self.command(args, injections), cwd=self.test.dir,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=traced_environment())
        try:
            wait_until_held(proc.pid, held_at)
            meanwhile()
            out, err = proc.communicate(timeout=300)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        return proc.returncode, out, err

    def run_traced(self, args, injections=()):
        """Runs as `run` does; returns (status, stdout, stderr, the traced calls)."""
        trace = os.path.join(self.test.dir, "..", os.path.basename(self.test.dir) + ".trace")
        proc = subprocess.run(self.command(args, injections, trace), cwd=self.test.dir,
                              capture_output=True, timeout=300, env=traced_environment())
        with open(trace) as f:
            lines = f.read().splitlines()
        os.remove(trace)
        calls = [(line.split("(", 1)[0], line) for line in lines if "(" in line]
        return proc.returncode, proc.stdout, proc.stderr, calls


# The numbers of the calls a run can be held at, on the machines we know.
CALL_NUMBERS = {"x86_64": {"linkat": 265, "renameat2": 316},
                "aarch64": {"linkat": 37, "renameat2": 276}}.get(os.uname().machine)


def wait_until_held(strace_pid, call):
    """Waits until the program strace started is held at its delayed call
    `call`: stopped by its tracer inside it (every traced call stops it
    too, but only for a moment). A call made to fail shows as call -1."""
    numbers = (str(CALL_NUMBERS[call]), "-1")
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/task/%d/children" % (strace_pid, strace_pid)) as f:
                children = f.read().split()
            for child in children:
                with open("/proc/%s/stat" % child) as f:
                    stopped = f.read().rsplit(")", 1)[1].split()[0] == "t"
                with open("/proc/%s/syscall" % child) as f:
                    number = f.read().split()[0]
                if stopped and number in numbers:
                    return
        except (FileNotFoundError, ProcessLookupError, IndexError):
            pass
        time.sleep(0.01)
    raise AssertionError("the program was never held at the delayed " + call)


def new_file_fd(calls):
    """The descriptor the new text is written to: the one file created."""
    for name, line in calls:
        if name == "openat" and "O_CREAT" in line:
            return line.rsplit("= ", 1)[1].strip()
    raise AssertionError("no file was created: %r" % calls)


def nth(calls, name, matches, after=0):
    """Which call of `name` (from 1) is the first from `calls[after]` on
    whose line `matches`."""
    n = 0
    for i, (call, line) in enumerate(calls):
        if call == name:
            n += 1
            if i >= after and matches(line):
                return n
    raise AssertionError("no matching %s call in %r" % (name, calls))


def creation_index(calls):
    """Where in `calls` the new file is created."""
    return next(i for i, (name, line) in enumerate(calls) if name == "openat" and "O_CREAT" in line)


# Where a fault strikes: the number of the call of its system call, found in
# the trace of a run without it.
def creating_the_new_file(calls):
    return nth(calls, "openat", lambda line: "O_CREAT" in line)


def first_write_of_the_new_file(calls):
    fd = new_file_fd(calls)
    return nth(calls, "write", lambda line: line.startswith("write(%s," % fd), creation_index(calls))


def closing_the_new_file(calls):
    fd = new_file_fd(calls)
    return nth(calls, "close", lambda line: line.startswith("close(%s)" % fd), creation_index(calls))


@unittest.skipIf(IS_WINDOWS_PROGRAM, "POSIX signals; Wine gives a signalled Windows program no console event "
                    "(the undo is unit-tested there)")
class StopSignalTest(CliTestCase):
    """A run blocked writing its messages to a pipe that nobody reads, in the
    middle of a file of 3000 weapons, is sent a signal."""

    def start_blocked(self, args, strace_injections=(), preexec_fn=None):
        """Starts the program with standard output a one-page pipe and waits
        until the program is blocked writing to it, long before the end of
        its messages. Returns (process, program's pid, the pipe's reading
        end)."""
        read_end, write_end = os.pipe()
        fcntl.fcntl(read_end, F_SETPIPE_SZ, 4096)
        if strace_injections:
            command = StracedRun(self).command(args, strace_injections)
        else:
            command = [self.tool] + list(args)
        proc = subprocess.Popen(command, cwd=self.dir, stdout=write_end, stderr=subprocess.PIPE,
                                env=traced_environment() if strace_injections else None,
                                preexec_fn=preexec_fn)
        os.close(write_end)
        self.addCleanup(os.close, read_end)
        self.addCleanup(proc.kill)
        deadline = time.monotonic() + 120
        while not self.blocked_writing(proc, bool(strace_injections)):
            if proc.poll() is not None:
                self.fail("the program ended before its messages filled the pipe")
            if time.monotonic() > deadline:
                self.fail("the program never blocked on its full standard output")
            time.sleep(0.005)
        return proc, self.program_pid(proc, bool(strace_injections)), read_end

    def blocked_writing(self, proc, under_strace):
        """True once the program sleeps in a write to a pipe."""
        try:
            with open("/proc/%d/wchan" % self.program_pid(proc, under_strace)) as f:
                return "pipe_write" in f.read()
        except (OSError, IndexError, ValueError):
            return False  # not started yet

    def program_pid(self, proc, under_strace):
        if not under_strace:
            return proc.pid
        with open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)) as f:
            return int(f.read().split()[0])

    def drain(self, proc, read_end):
        out = b""
        while True:
            chunk = os.read(read_end, 65536)
            if not chunk:
                break
            out += chunk
        _, err = proc.communicate(timeout=300)
        return proc.returncode, out, err

    def check_stop(self, data, protocols):
        for protocol, injections in protocols:
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                with self.subTest(protocol=protocol, signal=sig.name):
                    self.write("w.ltx", data)
                    proc, pid, read_end = self.start_blocked(["w.ltx"], injections)
                    # Caught printing the file's messages: its new text is
                    # made in memory, and nothing has been changed yet.
                    self.assertFalse(self.exists(TEMP))
                    self.assertFalse(self.exists("w.ltx.bak"))
                    os.kill(pid, sig)
                    status, out, err = self.drain(proc, read_end)
                    self.assertEqual((status, err), (128 + sig, b""))
                    self.assertTrue(out.startswith(b"Modifying w\n"), out[:100])
                    self.assertTrue(out.endswith(b"\nStopped\n"), out[-200:])
                    self.assertEqual(out.count(b"Stopped"), 1)
                    self.assertEqual(self.read("w.ltx"), data)
                    self.assertEqual(self.listing(),
                                     sorted([self.tool_file(), "velkinor.ltx", "w.ltx"]))

    def test_each_stop_signal_leaves_the_file_as_it_was(self):
        data, _ = many_weapons(3000)
        self.check_stop(data, [("hard link", ())])

    @needs_strace
    def test_each_stop_signal_leaves_the_file_as_it_was_without_hard_links(self):
        data, _ = many_weapons(3000)
        self.check_stop(data, [("no hard links", (NO_LINK,))])

    def test_a_signal_ignored_before_the_start_stays_ignored(self):
        # As nohup starts it (SIGHUP), or a shell a background job (SIGINT):
        # the ignored signal, sent in the middle of the file, changes
        # nothing, and the run ends as it would have; the other stop signals
        # still stop it.
        data, new = many_weapons(3000)
        for ignored, sent, stops in [(signal.SIGHUP, signal.SIGHUP, False),
                                     (signal.SIGINT, signal.SIGINT, False),
                                     (signal.SIGHUP, signal.SIGTERM, True)]:
            with self.subTest(ignored=ignored.name, sent=sent.name):
                for name in ("w.ltx", "w.ltx.bak"):
                    if self.exists(name):
                        os.remove(self.path(name))
                self.write("w.ltx", data)
                proc, pid, read_end = self.start_blocked(
                    ["w.ltx"], preexec_fn=lambda: signal.signal(ignored, signal.SIG_IGN))
                os.kill(pid, sent)
                status, out, err = self.drain(proc, read_end)
                if stops:
                    self.assertEqual((status, err), (128 + sent, b""))
                    self.assertTrue(out.endswith(b"\nStopped\n"), out[-200:])
                    self.assertEqual(self.read("w.ltx"), data)
                    self.assertFalse(self.exists("w.ltx.bak"))
                else:
                    self.assertEqual((status, err), (0, b""))
                    self.assertNotIn(b"Stopped", out)
                    self.assertTrue(out.endswith(b"disp_decr = 0.05000\n"), out[-200:])
                    self.assertEqual(self.read("w.ltx"), new)
                    self.assertEqual(self.read("w.ltx.bak"), data)
                self.assertFalse(self.exists(TEMP))

    def test_kill_9_while_printing_changes_nothing(self):
        data, new = many_weapons(3000)
        self.write("w.ltx", data)
        proc, pid, read_end = self.start_blocked(["w.ltx"])
        os.kill(pid, signal.SIGKILL)
        status, _, _ = self.drain(proc, read_end)
        self.assertEqual(status, -signal.SIGKILL)
        self.assertEqual(self.read("w.ltx"), data)
        self.assertEqual(self.listing(), sorted([self.tool_file(), "velkinor.ltx", "w.ltx"]))

    def test_a_killed_runs_temporary_file_is_named_and_replaced_by_the_next_run(self):
        self.write("w.ltx", WEAPON)
        self.write(TEMP, b"partial text of a killed run")
        said = b"WARNING: w.ltx.velkinor.tmp, left by a run that was killed, is replaced\n"
        # A dry run names it too, and leaves it.
        self.assertRun(["-n", "w.ltx"], 0, WEAPON_STDOUT + said)
        self.assertEqual(self.read(TEMP), b"partial text of a killed run")
        self.assertRun(["w.ltx"], 0, WEAPON_STDOUT + said)
        self.assertEqual(self.read("w.ltx"), WEAPON_OUT)
        self.assertFalse(self.exists(TEMP))

    def test_stop_while_loading_touches_nothing(self):
        # The settings file is a named pipe: once the test is its writer, the
        # program is in the load pass, waiting for the settings' text.
        os.remove(self.path("velkinor.ltx"))
        os.mkfifo(self.path("velkinor.ltx"))
        self.write("w.ltx", WEAPON)
        proc = self.start_tool("w.ltx")
        self.addCleanup(proc.kill)
        fd = open_pipe_when_read(self, self.path("velkinor.ltx"), proc)
        os.kill(proc.pid, signal.SIGTERM)
        out, err = proc.communicate(timeout=300)
        os.close(fd)
        self.assertEqual((proc.returncode, out, err), (128 + signal.SIGTERM, b"\nStopped\n", b""))
        self.assertEqual(self.read("w.ltx"), WEAPON)
        self.assertEqual(self.listing(), sorted([self.tool_file(), "velkinor.ltx", "w.ltx"]))

    def test_files_finished_before_the_stop_stay_rewritten(self):
        data, _ = many_weapons(3000)
        self.write("a.ltx", WEAPON)
        self.write("w.ltx", data)
        proc, pid, read_end = self.start_blocked(["a.ltx", "w.ltx"])
        os.kill(pid, signal.SIGINT)
        status, out, _ = self.drain(proc, read_end)
        self.assertEqual(status, 130)
        self.assertTrue(out.endswith(b"\nStopped\n"))
        self.assertEqual(self.read("a.ltx"), WEAPON_OUT)
        self.assertEqual(self.read("a.ltx.bak"), WEAPON)
        self.assertEqual(self.read("w.ltx"), data)
        self.assertFalse(self.exists("w.ltx.bak"))


class StracedRunWithMasks(StracedRun):
    """A straced run that also lists the calls that hold stops back and let
    them through again."""

    TRACED = StracedRun.TRACED + ",rt_sigprocmask"


def w_begins(calls):
    """The call that begins the second file's rewrite: the last signal-mask
    change before its backup link."""
    second_link = [i for i, (name, _) in enumerate(calls) if name == "linkat"][1]
    return sum(1 for name, _ in calls[:second_link] if name == "rt_sigprocmask")


def a_between_renames(calls):
    """The signal-mask change that lets stops through again right after the
    first file's move to its backup name (without hard links)."""
    first_rename = next(i for i, (name, _) in enumerate(calls) if name == "renameat2")
    return sum(1 for name, _ in calls[:first_rename + 1] if name == "rt_sigprocmask") + 1


@needs_strace
class StopAtAKnownCallTest(CliTestCase):
    """A stop signal sent at a known system call of a run over two weapon
    files, a.ltx and then w.ltx: a stop held back while a step changes the
    disk is handled with the plan that step set; a file finished before the
    stop keeps its new text and its backup; and the stop line says
    "restored" only when the undo did all it had to."""

    A = weapon(b"wpn_a")
    W = weapon(b"wpn_w")
    A_NEW = A + variants(b"wpn_a", FIVE_STEPS)
    NO_LINKS = "linkat:error=EPERM:when=1..2"

    def run_cases(self, cases):
        """Each case: its name, the protocol's injection (or None), the
        signal's call as (system call, which call of it, or a function of the
        trace that finds it), further injections, the stop line, and every
        file left beside the program with its bytes (None: partial)."""
        for case, protocol, (call, when), extra, line, files in cases:
            with self.subTest(case):
                strace = StracedRunWithMasks(self)
                base = [protocol] if protocol else []
                if not isinstance(when, int):
                    self.reset()
                    when = when(strace.calls(["a.ltx", "w.ltx"], base))
                self.reset()
                signal_at = "%s:signal=SIGINT:when=%d" % (call, when)
                status, out, err = strace.run(["a.ltx", "w.ltx"], base + [signal_at] + extra)
                self.assertEqual((status, err), (128 + signal.SIGINT, b""))
                # What stood in the output buffer before the stop is lost
                # with the process; the stop line is written by the handler.
                self.assertTrue(out.endswith(line), out)
                self.assertEqual(out.count(b"Stopped"), 1, out)
                self.assertEqual(self.listing(),
                                 sorted([self.tool_file(), "velkinor.ltx"] + list(files)))
                for name, expected in files.items():
                    if expected is not None:
                        self.assertEqual(self.read(name), expected, name)

    def reset(self):
        for name in os.listdir(self.dir):
            if name.startswith(("a.ltx", "w.ltx")):
                os.remove(self.path(name))
        self.write("a.ltx", self.A)
        self.write("w.ltx", self.W)

    def test_a_stop_is_held_until_the_step_and_its_plan_are_done(self):
        untouched = {"a.ltx": self.A, "w.ltx": self.W}
        a_done = {"a.ltx": self.A_NEW, "a.ltx.bak": self.A, "w.ltx": self.W}
        self.run_cases([
            ("hard links: a's backup link", None, ("linkat", 1), [],
             b"\nStopped: a.ltx restored\n", untouched),
            ("hard links: a's new text takes its name", None, ("rename", 1), [],
             b"\nStopped\n", a_done),
            ("hard links: w's backup link", None, ("linkat", 2), [],
             b"\nStopped: w.ltx restored\n", a_done),
            ("no hard links: a moved to its backup name", self.NO_LINKS, ("renameat2", 1), [],
             b"\nStopped: a.ltx restored\n", untouched),
            ("no hard links: a's new file made", self.NO_LINKS, ("openat", creating_the_new_file),
             [], b"\nStopped: a.ltx restored\n", untouched),
            ("no hard links: a's new text takes its name", self.NO_LINKS, ("renameat2", 2), [],
             b"\nStopped\n", a_done),
            ("no hard links: w begins", self.NO_LINKS, ("rt_sigprocmask", w_begins), [],
             b"\nStopped\n", a_done),
            ("no hard links: w moved to its backup name", self.NO_LINKS, ("renameat2", 3), [],
             b"\nStopped: w.ltx restored\n", a_done),
        ])

    def test_an_undo_that_fails_says_so(self):
        # The stop comes as a's new text is written, or between a's two
        # renames without hard links; the handler's removal or move is made
        # to fail. unlink 1 looks for a leftover temporary file; the later
        # ones are the handler's.
        failed = b"\nStopped: the rewrite of a.ltx could not be undone completely\n"
        writing = ("write", first_write_of_the_new_file)
        denied = "error=EACCES"
        self.run_cases([
            ("hard links: the temporary file stays", None, writing,
             ["unlink:%s:when=2" % denied], failed,
             {"a.ltx": self.A, "a.ltx.velkinor.tmp": None, "w.ltx": self.W}),
            ("hard links: the backup link stays", None, writing, ["unlink:%s:when=3" % denied],
             failed, {"a.ltx": self.A, "a.ltx.bak": self.A, "w.ltx": self.W}),
            ("no hard links: the temporary file stays", self.NO_LINKS, writing,
             ["unlink:%s:when=2" % denied], failed,
             {"a.ltx": self.A, "a.ltx.velkinor.tmp": None, "w.ltx": self.W}),
            ("no hard links: the backup is not moved back", self.NO_LINKS,
             ("rt_sigprocmask", a_between_renames),
             ["renameat2:%s:when=2" % denied], failed, {"a.ltx.bak": self.A, "w.ltx": self.W}),
        ])


def moments_of(calls):
    """Each traced call as (name, which call of that name, from 1)."""
    seen = {}
    moments = []
    for name, _ in calls:
        seen[name] = seen.get(name, 0) + 1
        moments.append((name, seen[name]))
    return moments


def renames_of_the_file(calls):
    """The indexes in `calls` of the two renames that the order without hard
    links makes: the file to its backup, the temporary file to the file."""
    def index(source, target):
        pattern = '"%s", AT_FDCWD, "%s"' % (source, target)
        return next(i for i, (name, line) in enumerate(calls)
                    if name in ("rename", "renameat2") and pattern in line)
    return index("w.ltx", "w.ltx.bak"), index(TEMP, "w.ltx")


@needs_strace
class KillAtEachStepTest(CliTestCase):
    """A kill (SIGKILL: nothing can undo) or a stop (SIGTERM) at the entry of
    each system call that a rewrite makes, one after the other, in both
    protocols."""

    PROTOCOLS = [("hard link", []), ("no hard links", [NO_LINK])]

    def rewrite_moments(self, strace, injections):
        """The calls of a whole rewrite of w.ltx as (name, n), from the first
        that names the backup (before it the run only loads) to the last;
        then, for the order without hard links, the moments at which a kill
        and those at which a stop meets the file between the two renames."""
        calls = strace.calls(["w.ltx"], injections)
        os.remove(self.path("w.ltx.bak"))
        first = calls.index(next(c for c in calls if "w.ltx.bak" in c[1]))
        moments = moments_of(calls)
        kill_between, stop_between = set(), set()
        if injections:
            to_backup, to_name = renames_of_the_file(calls)
            # Killed at the entry of the second rename, it has not happened.
            kill_between = set(moments[to_backup + 1:to_name + 1])
            # A stop is held back during each rename and handled after it.
            stop_between = {moments[to_backup]}
        self.assertGreaterEqual(sum(1 for name, _ in moments if name == "write"), 3)
        return moments[first:], kill_between, stop_between

    def run_with_signal(self, strace, injections, name, n, signal_name):
        """Runs the program with `signal_name` sent at the entry of call `n`
        of `name` (nothing sent for exit_group: the run ends as it would);
        returns (status, stdout, the text under the file's name or None)."""
        if name == "exit_group":
            sent = []
        else:
            sent = ["%s:signal=%s:when=%d" % (name, signal_name, n)]
        # One injection per system call: a signal at the refused link comes
        # before the link, so its refusal does not matter.
        kept = [i for i in injections if not (sent and i.startswith(name + ":"))]
        status, out, _ = strace.run(["w.ltx"], kept + sent)
        return status, out, self.read("w.ltx") if self.exists("w.ltx") else None

    def test_the_files_name_holds_old_or_new_text_at_every_moment(self):
        old = padded_weapon(150_000)  # three writes of the new text
        new = old + variants(b"wpn", FIVE_STEPS)
        for protocol, injections in self.PROTOCOLS:
            self.write("w.ltx", old)
            strace = StracedRun(self)
            moments, between, _ = self.rewrite_moments(strace, injections)
            self.assertEqual(len(between), 1 if injections else 0)
            for name, n in moments + [("exit_group", 1)]:
                with self.subTest(protocol=protocol, call=name, n=n):
                    self.write("w.ltx", old)
                    _, _, text = self.run_with_signal(strace, injections, name, n, "SIGKILL")
                    if (name, n) in between:
                        # Only between the two renames is the name free, and
                        # then both texts are whole beside it.
                        self.assertEqual((text, self.read("w.ltx.bak"), self.read(TEMP)),
                                         (None, old, new))
                        os.rename(self.path("w.ltx.bak"), self.path("w.ltx"))
                        os.remove(self.path(TEMP))
                        text = old
                    state = {old: "old text", new: "new text"}.get(text, "missing or partial")
                    self.assertIn(state, ("old text", "new text"))
                    # What the README says after a kill loses nothing: a
                    # temporary file means the name still holds the old text.
                    if self.exists(TEMP):
                        self.assertEqual(text, old)
                        self.assertTrue(new.startswith(self.read(TEMP)))
                        os.remove(self.path(TEMP))
                    if text == old and self.exists("w.ltx.bak"):
                        # Only a backup link stands beside the old text.
                        self.assertEqual(protocol, "hard link")
                        os.remove(self.path("w.ltx.bak"))
                    if text == new:
                        self.assertEqual(self.read("w.ltx.bak"), old)
                        os.remove(self.path("w.ltx.bak"))
                    self.assertEqual(self.listing(), sorted([self.tool_file(), "velkinor.ltx", "w.ltx"]))

    def test_a_stop_at_every_moment_restores_or_finishes_the_file(self):
        # A stop held back during a step is handled right after it, with the
        # plan that step set: between the renames that plan renames the
        # backup back.
        old = padded_weapon(150_000)
        new = old + variants(b"wpn", FIVE_STEPS)
        for protocol, injections in self.PROTOCOLS:
            self.write("w.ltx", old)
            strace = StracedRun(self)
            moments, _, between = self.rewrite_moments(strace, injections)
            self.assertEqual(len(between), 1 if injections else 0)
            for name, n in moments:
                with self.subTest(protocol=protocol, call=name, n=n):
                    self.write("w.ltx", old)
                    status, out, text = self.run_with_signal(strace, injections, name, n, "SIGTERM")
                    self.assertEqual(status, 128 + signal.SIGTERM)
                    self.assertEqual(out.count(b"Stopped"), 1, out)
                    self.assertIn(text, (old, new))
                    if text == old:
                        self.assertEqual(self.listing(),
                                         sorted([self.tool_file(), "velkinor.ltx", "w.ltx"]))
                    else:
                        self.assertTrue(out.endswith(b"\nStopped\n"), out[-100:])
                        self.assertEqual(self.read("w.ltx.bak"), old)
                        self.assertEqual(self.listing(), sorted([self.tool_file(), "velkinor.ltx",
                                                                 "w.ltx", "w.ltx.bak"]))
                        os.remove(self.path("w.ltx.bak"))
                    if (name, n) in between:
                        self.assertTrue(out.endswith(b"\nStopped: w.ltx restored\n"), out[-100:])
                        self.assertEqual(text, old)


@needs_strace
class KilledBeforeTheModeIsSetTest(CliTestCase):
    def test_the_temporary_file_is_the_owners_alone_until_its_mode_is_set(self):
        # Killed between creating the temporary file and giving it the
        # file's mode: what is left must not show another user the new text
        # of a file only its owner may read, whatever the umask lets through.
        for protocol, injections in KillAtEachStepTest.PROTOCOLS:
            with self.subTest(protocol):
                for name in os.listdir(self.dir):
                    if name.startswith("w.ltx"):
                        os.remove(self.path(name))
                self.write("w.ltx", WEAPON)
                os.chmod(self.path("w.ltx"), 0o600)
                umask = os.umask(0)
                try:
                    status, _, _ = StracedRun(self).run(
                        ["w.ltx"], injections + ["fchmod:signal=SIGKILL:when=1"])
                finally:
                    os.umask(umask)
                self.assertEqual(status, -signal.SIGKILL)
                self.assertEqual(os.stat(self.path(TEMP)).st_mode & 0o7777, 0o600)
                self.assertEqual(self.read("w.ltx"), WEAPON)


@needs_strace
class InjectedFaultTest(CliTestCase):
    """Each call of a rewrite that changes the disk made to fail, as a full
    disk, a failing one or a refused permission would, in both protocols.
    Each case: its faults as (system call, which call of it, error), the
    expected standard output after "Modifying w\n" and every
    file left beside the program with its bytes (None: a partial new text).
    Which call fails is its number, a range of numbers ("2..3": each of
    them) or a function that finds it in the trace of a run without it."""

    def run_with_faults(self, data, faults):
        strace = StracedRun(self)
        fixed = ["%s:error=%s:when=%s" % (name, error, when) for name, when, error in faults
                 if not callable(when)]
        located = [f for f in faults if callable(f[1])]
        if located:
            # A run with the fixed faults only, which must not reach the others.
            calls = strace.calls(["w.ltx"], [f for f in fixed if f.startswith("linkat:error=EPERM")])
            for name in os.listdir(self.dir):
                if name.endswith((".bak", ".tmp")):
                    os.remove(self.path(name))
            self.write("w.ltx", data)
            fixed += ["%s:error=%s:when=%d" % (name, error, where(calls))
                      for name, where, error in located]
        return strace.run(["w.ltx"], fixed)

    def check_cases(self, data, cases):
        for case, faults, out, files in cases:
            with self.subTest(case):
                for name in os.listdir(self.dir):
                    if name.startswith("w.ltx"):
                        os.remove(self.path(name))
                self.write("w.ltx", data)
                status, got_out, got_err = self.run_with_faults(data, faults)
                self.assertEqual((status, got_out, got_err),
                                 (1, b"Modifying w\n" + out + b"Error adjusting w.ltx\n", b""))
                self.assertEqual(self.listing(), sorted([self.tool_file(), "velkinor.ltx"] + list(files)))
                for name, expected in files.items():
                    if expected is not None:
                        self.assertEqual(self.read(name), expected, name)

    def test_faults_of_the_hard_link_protocol(self):
        data = padded_weapon(1000)
        untouched = {"w.ltx": data}
        settings = b"dispersion_factor = 0.500000\ndisp_decr = 0.05000\n"
        denied, full, broken = b": Permission denied\n", b": No space left on device\n", b": Input/output error\n"
        write_fails = ("write", first_write_of_the_new_file, "ENOSPC")
        self.check_cases(data, [
            ("link refused", [("linkat", 1, "EACCES")],
             settings + b"Error renaming w.ltx to w.ltx.bak" + denied, untouched),
            ("temporary file refused", [("openat", creating_the_new_file, "EACCES")],
             settings + b"Error creating w.ltx.velkinor.tmp" + denied, untouched),
            ("permissions refused", [("fchmod", 1, "EIO")],
             settings + b"Error creating w.ltx.velkinor.tmp" + broken, untouched),
            ("write fails", [write_fails], settings + b"Error writing w.ltx" + full, untouched),
            ("sync fails", [("fsync", 1, "EIO")], settings + b"Error writing w.ltx" + broken, untouched),
            ("close fails", [("close", closing_the_new_file, "EIO")],
             settings + b"Error writing w.ltx" + broken, untouched),
            ("final rename fails", [("rename", 1, "EACCES")],
             settings + b"Error renaming w.ltx.velkinor.tmp to w.ltx" + denied, untouched),
            # The undo's failures come after the failure that caused them.
            # unlink 1 looks for a leftover temporary file; 2 and 3 undo.
            ("write fails, temporary file stays", [write_fails, ("unlink", 2, "EACCES")],
             settings + b"Error writing w.ltx" + full + b"Error removing w.ltx.velkinor.tmp" + denied,
             {"w.ltx": data, TEMP: None}),
            ("write fails, backup stays", [write_fails, ("unlink", 3, "EACCES")],
             settings + b"Error writing w.ltx" + full + b"Error removing w.ltx.bak" + denied,
             {"w.ltx": data, "w.ltx.bak": data}),
        ])

    def test_faults_without_hard_links(self):
        # The link is refused as on a file system without hard links: the
        # new text is written beside the file as with a link, and only then
        # is the file renamed to its backup and the new text to its name.
        data = padded_weapon(1000)
        new = data + variants(b"wpn", FIVE_STEPS)
        untouched = {"w.ltx": data}
        settings = b"dispersion_factor = 0.500000\ndisp_decr = 0.05000\n"
        denied, full, broken = b": Permission denied\n", b": No space left on device\n", b": Input/output error\n"
        no_link = ("linkat", 1, "EPERM")
        write_fails = ("write", first_write_of_the_new_file, "ENOSPC")
        to_backup = b"Error renaming w.ltx to w.ltx.bak"
        to_name = b"Error renaming w.ltx.velkinor.tmp to w.ltx"
        # renameat2 1 renames the file to its backup, 2 the new text to the
        # file's name, 3 the backup back; unlink 1 looks for a leftover
        # temporary file, 2 removes it.
        self.check_cases(data, [
            ("temporary file refused", [no_link, ("openat", creating_the_new_file, "EACCES")],
             settings + b"Error creating w.ltx.velkinor.tmp" + denied, untouched),
            ("permissions refused", [no_link, ("fchmod", 1, "EIO")],
             settings + b"Error creating w.ltx.velkinor.tmp" + broken, untouched),
            ("write fails", [no_link, write_fails], settings + b"Error writing w.ltx" + full, untouched),
            ("sync fails", [no_link, ("fsync", 1, "EIO")],
             settings + b"Error writing w.ltx" + broken, untouched),
            ("close fails", [no_link, ("close", closing_the_new_file, "EIO")],
             settings + b"Error writing w.ltx" + broken, untouched),
            ("rename to the backup fails", [no_link, ("renameat2", 1, "EACCES")],
             settings + to_backup + denied, untouched),
            ("rename to the file's name fails", [no_link, ("renameat2", 2, "EACCES")],
             settings + to_name + denied, untouched),
            # The undo's failures come after the failure that caused them.
            ("and the backup cannot be renamed back", [no_link, ("renameat2", "2..3", "EACCES")],
             settings + to_name + denied + b"Error renaming w.ltx.bak to w.ltx" + denied,
             {"w.ltx.bak": data}),
            ("write fails, temporary file stays", [no_link, write_fails, ("unlink", 2, "EACCES")],
             settings + b"Error writing w.ltx" + full + b"Error removing w.ltx.velkinor.tmp" + denied,
             {"w.ltx": data, TEMP: None}),
            ("rename to the backup fails, temporary file stays",
             [no_link, ("renameat2", 1, "EACCES"), ("unlink", 2, "EACCES")],
             settings + to_backup + denied + b"Error removing w.ltx.velkinor.tmp" + denied,
             {"w.ltx": data, TEMP: new}),
        ])

    def test_without_hard_links_the_file_is_moved_and_rewritten(self):
        # Both ways of a rename that never replaces: the atomic one, and the
        # link-then-unlink one of systems without it (renameat2 refused).
        for case, extra in [("atomic rename", []), ("rename by link", ["renameat2:error=ENOSYS"])]:
            with self.subTest(case):
                for name in os.listdir(self.dir):
                    if name.startswith(("w.ltx", "u.ltx")):
                        os.remove(self.path(name))
                self.write("w.ltx", WEAPON)
                os.chmod(self.path("w.ltx"), 0o640)
                status, out, err = StracedRun(self).run(["w.ltx"], [NO_LINK] + extra)
                self.assertEqual((status, out, err), (0, WEAPON_STDOUT, b""))
                self.assertEqual(self.read("w.ltx"), WEAPON_OUT)
                self.assertEqual(self.read("w.ltx.bak"), WEAPON)
                self.assertEqual(os.stat(self.path("w.ltx")).st_mode & 0o7777, 0o640)
                # A file without weapons is never renamed, and nothing is
                # left beside it.
                self.write("u.ltx", b"[box]\r\n")
                status, out, _ = StracedRun(self).run(["u.ltx"], [NO_LINK] + extra)
                self.assertEqual((status, out), (0, b"Modifying u\ndispersion_factor = 0.500000\n"
                                                    b"u.ltx unchanged\n"))
                self.assertEqual(self.read("u.ltx"), b"[box]\r\n")
                self.assertFalse(self.exists("u.ltx.bak"))
                self.assertFalse(self.exists("u.ltx.velkinor.tmp"))

    @unittest.skipIf(CALL_NUMBERS is None, "knows the calls' numbers on x86_64 and aarch64 only")
    def test_a_file_edited_before_the_commit_is_left_as_edited(self):
        # The new text was rendered from the bytes the load read. An edit in
        # place (the same file, new bytes, a later time) made while the run
        # is held at its backup link (refused without hard links) is found by
        # the commit's check, and the file is left as edited, with nothing
        # beside it. An edit of the same size shows only in its time, set
        # apart here, as a clock's step may be longer than the run.
        held = "delay_enter=2000000:when=1"
        same_size = WEAPON.replace(b"0.4", b"0.5")
        longer = WEAPON + b"; edited\r\n"
        for case, injections, edited in [
                ("hard link, same size", ["linkat:" + held], same_size),
                ("no hard links, same size", [NO_LINK + ":" + held], same_size),
                ("no hard links, longer", [NO_LINK + ":" + held], longer)]:
            with self.subTest(case):
                for name in os.listdir(self.dir):
                    if name.startswith("w.ltx"):
                        os.remove(self.path(name))
                loaded = os.stat(self.write("w.ltx", WEAPON))

                def edit():
                    full = self.write("w.ltx", edited)
                    os.utime(full, ns=(loaded.st_atime_ns, loaded.st_mtime_ns + 5 * 10**9))

                status, out, err = StracedRun(self).run_while_held(["w.ltx"], injections, "linkat", edit)
                self.assertEqual((status, out, err), (1, WEAPON_STDOUT + b"w.ltx changed during the run; "
                                                         b"it is left as it is\nError adjusting w.ltx\n",
                                                      b""))
                self.assertEqual(self.read("w.ltx"), edited)
                self.assertEqual(self.listing(), sorted([self.tool_file(), "velkinor.ltx", "w.ltx"]))

    @unittest.skipIf(CALL_NUMBERS is None, "knows the calls' numbers on x86_64 and aarch64 only")
    def test_a_file_made_by_a_run_and_edited_before_its_turn_is_not_made_again(self):
        # w.ltx is what a run wrote from w.ltx.bak when the run begins; it is
        # edited while the run is held at the commit of the file before it.
        # Its turn finds that before anything of it is rendered or written.
        self.write("w.ltx", WEAPON)
        self.assertEqual(self.run_tool("w.ltx")[0], 0)
        self.write("a.ltx", weapon(b"wpn_a"))
        edited = self.read("w.ltx") + b"; edited\r\n"

        def edit():
            self.write("w.ltx", edited)

        status, out, err = StracedRun(self).run_while_held(
            ["a.ltx", "w.ltx"], ["linkat:delay_enter=2000000:when=1"], "linkat", edit)
        self.assertEqual((status, out, err),
                         (1, WEAPON_STDOUT.replace(b"w\n", b"a\n") + b"Modifying w\nw.ltx changed "
                             b"during the run; it is left as it is\nError adjusting w.ltx\n", b""))
        self.assertEqual((self.read("w.ltx"), self.read("w.ltx.bak")), (edited, WEAPON))
        self.assertFalse(self.exists("w.ltx.velkinor.tmp"))

    @unittest.skipIf(CALL_NUMBERS is None, "knows the calls' numbers on x86_64 and aarch64 only")
    def test_a_backup_that_appears_during_the_run_is_never_replaced(self):
        # The run refuses existing backups before it changes anything; one
        # made by another program after that check still survives, with
        # hard links and with both ways of moving without them. The run is
        # held at the call that makes the backup while the backup appears.
        held = "delay_enter=2000000:when=1"
        for case, injections, held_at in [
                ("hard link", ["linkat:" + held], "linkat"),
                ("atomic rename", [NO_LINK, "renameat2:" + held], "renameat2"),
                ("rename by link", [NO_LINK, "renameat2:error=ENOSYS:" + held], "renameat2")]:
            with self.subTest(case):
                for name in os.listdir(self.dir):
                    if name.startswith("w.ltx"):
                        os.remove(self.path(name))
                self.write("w.ltx", WEAPON)
                status, out, err = StracedRun(self).run_while_held(
                    ["w.ltx"], injections, held_at, lambda: self.write("w.ltx.bak", b"older backup"))
                self.assertEqual((status, out, err),
                                 (1, WEAPON_STDOUT + b"Error renaming w.ltx to w.ltx.bak: File exists\n"
                                     b"Error adjusting w.ltx\n", b""))
                self.assertEqual(self.read("w.ltx"), WEAPON)
                self.assertEqual(self.read("w.ltx.bak"), b"older backup")


def folder_flushes(calls):
    """The folders the run flushed, as (folder, index in `calls` of the
    flush, its result), in order: each opened as a folder and synced. A
    folder that could not be opened has its open's index and result."""
    flushes = []
    for i, (name, line) in enumerate(calls):
        if name == "openat" and "O_DIRECTORY" in line:
            folder = line.split('"', 2)[1]
            fd = line.rsplit("= ", 1)[1].strip()
            if fd.startswith("-1"):
                flushes.append((folder, i, fd))
                continue
            sync = next(j for j in range(i + 1, len(calls)) if calls[j][0] == "fsync" and
                        calls[j][1].startswith("fsync(%s)" % fd))
            flushes.append((folder, sync, calls[sync][1].rsplit("= ", 1)[1]))
    return flushes


def last_rename_into(calls, folder):
    """The index in `calls` of the last rename whose new name lies in `folder`."""
    def target_folder(line):
        target = line.split('"')[3]
        return target.rsplit("/", 1)[0] + "/" if "/" in target else "."
    return max(i for i, (name, line) in enumerate(calls)
               if name in ("rename", "renameat2") and " = 0" in line and
               target_folder(line) == folder)


@needs_strace
class FolderFlushTest(CliTestCase):
    """Once the rewrite pass is over, each folder in which the run renamed a
    file is flushed to the disk, once."""

    def setUp(self):
        super().setUp()
        self.write("w1.ltx", weapon(b"wpn_1"))
        self.write("w2.ltx", weapon(b"wpn_2"))
        self.write("sub/w3.ltx", weapon(b"wpn_3"))
        self.write("box.ltx", b"[box]\r\n")

    def reset(self):
        for name in ["w1.ltx", "w2.ltx", "sub/w3.ltx", "box.ltx"]:
            for left in [".bak", ".velkinor.tmp"]:
                if self.exists(name + left):
                    os.rename(self.path(name + left), self.path(name)) if left == ".bak" else \
                        os.remove(self.path(name + left))

    def test_only_a_changed_files_new_text_is_written_and_flushed(self):
        # The new text of a file without a weapon is found unchanged in
        # memory: no name of it is made, changed or removed. A weapon's new
        # text is written and flushed.
        calls = StracedRun(self).calls(["box.ltx", "w1.ltx"])
        self.assertEqual([line for name, line in calls if "box.ltx" in line and name != "openat"],
                         [])
        on_new_file = {}
        fd = None
        for name, line in calls:
            if name == "openat" and "O_CREAT" in line:
                fd, path = line.rsplit("= ", 1)[1].strip(), line.split('"')[1]
                on_new_file[path] = []
            elif fd is not None and line.startswith("%s(%s" % (name, fd)):
                on_new_file[path].append(name)
                if name == "close":
                    fd = None
        self.assertEqual(on_new_file, {"w1.ltx.velkinor.tmp": ["fchmod", "write", "fsync", "close"]})

    def test_each_renamed_folder_is_flushed_once_after_its_last_rename(self):
        # Case: its arguments, whether the second file's backup fails, the
        # status, the folders flushed.
        cases = [
            ("three files in two folders", ["w1.ltx", "w2.ltx", "sub\\w3.ltx"], False, 0, [".", "sub/"]),
            ("an unchanged file renames nothing", ["box.ltx"], False, 0, []),
            ("the pass ends at a failure", ["sub/w3.ltx", "w1.ltx", "w2.ltx"], True, 1, ["sub/"]),
            ("a dry run", ["--dry-run", "w1.ltx", "sub/w3.ltx"], False, 0, []),
        ]
        # Each way of making a backup, and how to make the second one fail.
        protocols = [("hard link", [], ["linkat:error=EACCES:when=2"]),
                     ("no hard links", [NO_LINK],
                      ["linkat:error=EPERM:when=1..2", "renameat2:error=EACCES:when=3"])]
        for protocol, injections, second_backup_fails in protocols:
            for case, args, fails, status, folders in cases:
                with self.subTest(protocol=protocol, case=case):
                    self.reset()
                    got, _, err, calls = StracedRun(self).run_traced(
                        args, second_backup_fails if fails else injections)
                    self.assertEqual(got, status, err)
                    flushes = folder_flushes(calls)
                    self.assertEqual([(f, result) for f, _, result in flushes],
                                     [(f, "0") for f in folders])
                    for folder, index, _ in flushes:
                        self.assertGreater(index, last_rename_into(calls, folder), folder)

    def test_a_folder_that_cannot_be_flushed(self):
        # A file system that cannot sync a folder is no fault; a failing
        # disk is, after every file is done, and the other folder is still
        # flushed.
        def flush_of(folder):
            def where(calls):
                index = next(i for f, i, _ in folder_flushes(calls) if f == folder)
                return sum(1 for name, _ in calls[:index + 1] if name == "fsync")
            return where

        def open_of(folder):
            def where(calls):
                return nth(calls, "openat", lambda line: '"%s", O_RDONLY' % folder in line and
                           "O_DIRECTORY" in line)
            return where

        done = b"Modifying w1\ndispersion_factor = 0.500000\ndisp_decr = 0.05000\n" \
               b"Modifying w3\ndisp_decr = 0.05000\n"
        cases = [
            ("fsync", flush_of("."), "EIO", 1, b"Error flushing folder .: Input/output error\n"),
            ("fsync", flush_of("."), "EINVAL", 0, b""),
            ("fsync", flush_of("."), "EOPNOTSUPP", 0, b""),
            ("fsync", flush_of("."), "EBADF", 0, b""),
            ("openat", open_of("."), "EACCES", 0, b""),
            ("openat", open_of("."), "ENOENT", 1,
             b"Error flushing folder .: No such file or directory\n"),
            ("fsync", flush_of("sub/"), "EIO", 1, b"Error flushing folder sub/: Input/output error\n"),
        ]
        strace = StracedRun(self)
        args = ["w1.ltx", "sub/w3.ltx"]
        calls = strace.calls(args)
        for call, where, error, status, out in cases:
            with self.subTest(call=call, error=error):
                self.reset()
                fault = "%s:error=%s:when=%d" % (call, error, where(calls))
                got = strace.run_traced(args, [fault])
                self.assertEqual(got[:3], (status, done + out, b""))
                self.assertEqual(self.read("w1.ltx"), weapon(b"wpn_1") + variants(b"wpn_1", FIVE_STEPS))
                self.assertEqual(self.read("sub/w3.ltx"), weapon(b"wpn_3") + variants(b"wpn_3", FIVE_STEPS))
                self.assertEqual(sorted(f for f, _, _ in folder_flushes(got[3])), [".", "sub/"])



@needs_strace
class RunAgainFaultTest(CliTestCase):
    """A run over a file that a run made, stopped, killed or made to fail at
    each call that changes the disk: the file's name holds the earlier run's
    text or the new one, and its backup the original, at every moment."""

    def setUp(self):
        super().setUp()
        self.original = padded_weapon(150_000)  # three writes of the new text
        self.write("w.ltx", self.original)
        self.assertEqual(self.run_tool("w.ltx")[0], 0)
        self.first = self.read("w.ltx")
        self.write("velkinor.ltx", cli_harness.settings(sections=b"2"))
        self.assertEqual(self.run_tool("w.ltx")[0], 0)
        self.new = self.read("w.ltx")
        self.assertNotEqual(self.new, self.first)
        self.strace = StracedRun(self)
        self.restore()
        calls = self.strace.calls(["w.ltx"])
        first = next(i for i, (_, line) in enumerate(calls) if TEMP in line)
        self.moments = moments_of(calls)[first:]
        self.calls = calls
        self.restore()

    def restore(self):
        self.write("w.ltx", self.first)
        if self.exists(TEMP):
            os.remove(self.path(TEMP))

    def assertWhole(self):
        """The file holds one whole text, the backup the original; returns
        which text the file holds."""
        self.assertEqual(self.read("w.ltx.bak"), self.original)
        text = self.read("w.ltx")
        self.assertIn(text, (self.first, self.new))
        return text

    def test_a_kill_or_a_stop_at_every_moment_leaves_a_whole_text(self):
        for signal_name in ("SIGKILL", "SIGTERM"):
            for name, n in self.moments:
                with self.subTest(signal_name, call=name, n=n):
                    self.restore()
                    status, out, _ = self.strace.run(
                        ["w.ltx"], ["%s:signal=%s:when=%d" % (name, signal_name, n)])
                    text = self.assertWhole()
                    if self.exists(TEMP):
                        # Only a kill leaves it, beside the earlier text.
                        self.assertEqual((signal_name, text), ("SIGKILL", self.first))
                        self.assertTrue(self.new.startswith(self.read(TEMP)))
                    if signal_name == "SIGTERM":
                        self.assertEqual(status, 128 + signal.SIGTERM)
                        self.assertEqual(out.count(b"Stopped"), 1, out)

    def test_each_failing_call_leaves_the_earlier_text(self):
        denied, full, broken = b": Permission denied\n", b": No space left on device\n", b": Input/output error\n"
        cases = [
            ("openat", creating_the_new_file(self.calls), "EACCES",
             b"Error creating w.ltx.velkinor.tmp" + denied),
            ("write", first_write_of_the_new_file(self.calls), "ENOSPC", b"Error writing w.ltx" + full),
            ("fsync", 1, "EIO", b"Error writing w.ltx" + broken),
            ("rename", 1, "EACCES", b"Error renaming w.ltx.velkinor.tmp to w.ltx" + denied),
        ]
        for name, when, error, said in cases:
            with self.subTest(name):
                self.restore()
                status, out, err = self.strace.run(["w.ltx"], ["%s:error=%s:when=%d" % (name, error, when)])
                self.assertEqual((status, err), (1, b""))
                self.assertTrue(out.endswith(said + b"Error adjusting w.ltx\n"), out)
                self.assertEqual(self.assertWhole(), self.first)
                self.assertEqual(self.listing(), sorted([self.tool_file(), "velkinor.ltx", "w.ltx",
                                                         "w.ltx.bak"]))

"""Shared fixture for the command-line tests: a temporary directory with a
copy of the program and its settings file, raw-byte file helpers, and ways to
run the program as an unprivileged user or under a file-size limit."""
import os
import pty
import re
import resource
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None
EMULATOR = []
DATA = None

SOURCE_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def settings_rows():
    """The table of settings keys the program is built from: (key, required
    or optional, shipped value, comment, meaning) for each row, in order."""
    row = re.compile(r'^SETTING_KEY\(([a-z_]+), (required|optional), "([^"]*)", "([^"]*)", "([^"]*)"\)$')
    with open(os.path.join(SOURCE_DIR, "src", "rewrite", "settings_keys.def")) as f:
        return [row.match(line).groups() for line in f if line.startswith("SETTING_KEY")]


def settings_keys():
    """(key, shipped value, comment, meaning) for each row of the table."""
    return [(key, value, comment, meaning) for key, _, value, comment, meaning in settings_rows()]


SHIPPED = {key: value.encode() for key, value, _, _ in settings_keys()}


def shipped_settings():
    """The bytes of the settings file the build puts beside the program."""
    with open(os.path.join(os.path.dirname(PROGRAM), "velkinor.ltx"), "rb") as f:
        return f.read()


def settings(suffix=SHIPPED["suffix_format"], sections=SHIPPED["num_sections"],
             factor=SHIPPED["dispersion_factor"], skip=None):
    """The text of a settings file with these values (skip_sections only
    when given)."""
    text = (b"[velkinor]\r\nsuffix_format = %s\r\nnum_sections = %s\r\ndispersion_factor = %s\r\n"
            % (suffix, sections, factor))
    if skip is not None:
        text += b"skip_sections = %s\r\n" % skip
    return text


# The line that ends a run that refused the backups it found.
NOTHING_CHANGED = b"Nothing was changed.\n"

# The settings a fresh build ships with.
DEFAULT_SETTINGS = settings()

IS_WINDOWS_PROGRAM = False

# The system's error texts the tests name, as the C library of a POSIX
# build words them.
SYSTEM_ERRORS = [b"No such file or directory", b"Permission denied", b"No space left on device",
                 b"Read-only file system", b"File exists", b"Is a directory", b"Input/output error",
                 b"File too large", b"Not a directory", b"Filename too long"]


def configure(program, emulator, data):
    global PROGRAM, EMULATOR, DATA, IS_WINDOWS_PROGRAM
    PROGRAM = os.path.abspath(program)
    EMULATOR = shlex.split(emulator) if emulator else []
    DATA = data
    IS_WINDOWS_PROGRAM = PROGRAM.lower().endswith(".exe")


def weapon(name=b"wpn", mag=b"30", disp=b"0.4"):
    """The text of a weapon section: its header and the two lines that make
    it a weapon, with CR LF line ends. `name` may be text or bytes."""
    if isinstance(name, str):
        name = name.encode()
    return (b"[%s]\r\nammo_mag_size = %s\r\nfire_dispersion_base = %s\r\n" %
            (name, mag, disp))


def variants(name, dispersions, line_break=b"\r\n"):
    """The bytes of the variant sections written after weapon `name`."""
    out = b""
    for n, disp in enumerate(dispersions):
        out += (b"[%s_v%d]:%s%sfire_dispersion_base = %s%squest_item           = true%s%s" %
                (name, n, name, line_break, disp, line_break, line_break, line_break))
    return out


FIVE_STEPS = [b"0.40000", b"0.35000", b"0.30000", b"0.25000", b"0.20000"]


def wine_path(path):
    """The absolute host path `path` as a Windows program under Wine sees it:
    the host's root is drive Z:."""
    return "Z:" + path.replace("/", "\\")


def sh_word(word):
    """`word` as the program quotes it for a POSIX shell in its hints."""
    plain = re.compile(rb"^[A-Za-z0-9_@%+=:,./-]+$")
    return word if plain.match(word) else b"'" + word.replace(b"'", b"'\\''") + b"'"


def cmd_word(word):
    """`word` as the program quotes it for cmd.exe in its hints."""
    return b'"' + word + b'"' if not word or re.search(rb'[ \t&|<>^"()%!,;=]', word) else word


def hint(sh, cmd=None):
    """A command as the program's hints show it: for sh, and for cmd.exe
    when that reads differently."""
    posix = b" ".join(sh_word(w) for w in sh)
    windows = b" ".join(cmd_word(w) for w in (sh if cmd is None else cmd))
    return posix if posix == windows else posix + b" (on Windows: " + windows + b")"


def can_drop_privileges():
    return (not IS_WINDOWS_PROGRAM and hasattr(os, "geteuid") and os.geteuid() == 0
            and shutil.which("setpriv") is not None)


# Wine's console on a terminal draws each character with cursor escapes; a
# cursor step forward stands for a space.
ESCAPE = re.compile(rb"\x1b\[(\d*)([A-Za-z])|\x1b\[[?0-9;]*[A-Za-z]")


def screen_text(raw):
    """What a terminal shows of the bytes `raw`: escapes and carriage returns
    taken out."""
    def replace(match):
        if match.group(2) == b"C":
            return b" " * int(match.group(1) or b"1")
        return b""
    return ESCAPE.sub(replace, raw).replace(b"\r", b"")


class CliTestCase(unittest.TestCase):
    """A test in its own directory, with the program copied in as `tool`."""

    tool_name = "velkinor"

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="velkinor-cli-")
        os.chmod(self.dir, 0o777)
        self.addCleanup(self._remove_dir)
        exe = self.tool_name + (".exe" if IS_WINDOWS_PROGRAM else "")
        self.tool = os.path.join(self.dir, exe)
        shutil.copy(PROGRAM, self.tool)
        self.write(self.tool_name + ".ltx", DEFAULT_SETTINGS)

    def _remove_dir(self):
        for root, dirs, _ in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o777)
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, *name.replace("\\", "/").split("/"))

    def write(self, name, data):
        full = self.path(name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        return full

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.lexists(self.path(name))

    def tool_file(self):
        """The file name of the program's copy in the test directory."""
        return os.path.basename(self.tool)

    def listing(self):
        return sorted(os.listdir(self.dir))

    def native_path(self, name):
        """The absolute path of `name` in the test directory, spelt as the
        program sees paths: under Wine the host's root is drive Z:."""
        full = os.path.abspath(self.path(name))
        if IS_WINDOWS_PROGRAM and EMULATOR:
            return wine_path(full)
        return full

    def settings_shown(self):
        """The settings path the program names in its messages when started
        as `run_tool` starts it: from its own path, which Windows passes in
        full (as Explorer does too)."""
        if IS_WINDOWS_PROGRAM:
            return self.native_path(self.tool_name + ".ltx").encode()
        return b"./" + self.tool_name.encode() + b".ltx"

    def started_as(self):
        """The program's path as `run_tool` starts it, as the program sees it:
        Windows gives it in full."""
        own = os.path.basename(self.tool)
        if IS_WINDOWS_PROGRAM:
            return self.native_path(own).encode()
        return b"./" + own.encode()

    def own_command(self):
        """The program's name as its messages give it, whatever path it was
        started by."""
        return self.tool_name.encode()

    def backup_refused(self, path, line, text, why=None):
        """What a run prints for `path`, whose backup is there but which is
        not what a run wrote from it: first changed at `line`, whose bytes
        are `text`, or `why` it is not."""
        why = why or b"first change at line %d: %s" % (line, text)
        return (b"ERROR: %s.bak is there, but %s is not what a run wrote from it: changed since, "
                b"or a backup that no run made\n  %s\n  to run over %s "
                b"as it is now, first move %s.bak elsewhere: a run never replaces a backup\n"
                % (path, path, why, path, path))

    def link_refused(self, path):
        """What a run prints for `path`, whose backup's name a folder or a
        link takes."""
        return b"ERROR: %s.bak is there, and is no file that a run made: a folder or a link\n" % path

    def install_copy(self, name):
        """Copies the program to `name` (plus ".exe" for Windows) in the test
        directory; returns its absolute path, for `run_tool(program=...)`."""
        target = self.path(name + (".exe" if IS_WINDOWS_PROGRAM else ""))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(PROGRAM, target)
        return target

    def _command(self, args, argv0=None, program=None, as_nobody=False):
        """The command line and the executable that run the program."""
        if argv0 is not None and IS_WINDOWS_PROGRAM:
            raise ValueError("a Windows program always sees its own full path")
        if EMULATOR:
            # Wine finds a bare program name in the current directory; other
            # emulators (valgrind, qemu) need a path.
            own = os.path.basename(self.tool)
            run = program or (own if IS_WINDOWS_PROGRAM else "./" + own)
            command = list(EMULATOR) + [run] + list(args)
            executable = None
        else:
            command = [argv0 or program or "./" + os.path.basename(self.tool)] + list(args)
            executable = program or self.tool
        if as_nobody:
            command = (["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"] +
                       list(EMULATOR) + [program or self.tool] + list(args))
            executable = None
        return command, executable

    def run_tool(self, *args, argv0=None, program=None, cwd=None, as_nobody=False,
                 file_size_limit=None, memory_limit=None):
        """Runs the program in the test directory; returns (status, stdout, stderr).

        `argv0` is what the program is told its own path is (the program run is
        still the copy in the test directory); Windows always passes the full
        path instead, so it applies to POSIX builds only. `program` runs another
        copy (from `install_copy`) by its full path; `cwd` is a directory in
        the test directory to run in. `file_size_limit` and `memory_limit` (of
        the address space) are in bytes."""
        command, executable = self._command(args, argv0, program, as_nobody)
        preexec = None
        if file_size_limit is not None or memory_limit is not None:
            def preexec():
                if file_size_limit is not None:
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                    resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
                if memory_limit is not None:
                    resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))
        proc = subprocess.run(command, cwd=self.path(cwd) if cwd else self.dir,
                              capture_output=True, preexec_fn=preexec,
                              executable=executable, timeout=300)
        return proc.returncode, proc.stdout, proc.stderr

    def start_tool(self, *args, as_nobody=False):
        """Starts the program in the test directory and returns its Popen, with
        standard output and error as pipes."""
        command, executable = self._command(args, as_nobody=as_nobody)
        return subprocess.Popen(command, cwd=self.dir, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, executable=executable)

    def run_on_terminal(self, command, redirect_to=None, prompt=None, answer=False, raw=False):
        """Runs `command` with a new terminal as standard input and error (and
        output, unless `redirect_to` names a file); returns (status, what the
        terminal showed (with `raw`, the bytes it was sent), whether the
        program was still running once `prompt` was shown, None without
        one). With `answer`, Enter is typed after the prompt."""
        master, slave = pty.openpty()
        out = open(redirect_to, "wb") if redirect_to else slave
        try:
            proc = subprocess.Popen(command, cwd=self.dir, stdin=slave, stdout=out, stderr=slave)
        finally:
            os.close(slave)
            if redirect_to:
                out.close()
        seen, waiting, deadline = b"", None, time.monotonic() + 60
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    seen += os.read(master, 65536)
                except OSError:
                    ready = []
            if (prompt and waiting is None and
                    prompt.replace(b" ", b"") in screen_text(seen).replace(b" ", b"")):
                # Still there a second after its prompt: it waits for Enter.
                time.sleep(1)
                waiting = proc.poll() is None
                if answer:
                    os.write(master, b"\r")
            if proc.poll() is not None and not ready:
                break
        os.close(master)
        if proc.poll() is None:
            proc.kill()
            proc.wait()
            self.fail("the program did not end: %r" % screen_text(seen))
        return proc.returncode, seen if raw else screen_text(seen), waiting

    def run_tool_on_terminal(self, *args):
        """Runs the program as `run_tool` does, on a terminal; returns
        (status, what the terminal showed). A Windows program runs from a
        prompt on Wine's console (alone on it, it would wait for Enter),
        whose lines of 80 columns are joined again to the lines printed."""
        if not IS_WINDOWS_PROGRAM:
            status, screen, _ = self.run_on_terminal(self._command(args)[0])
            return status, screen
        line = " ".join([self.tool_file()] + list(args))
        status, screen, _ = self.run_on_terminal(list(EMULATOR) + ["cmd", "/c", line])
        return status, re.sub(rb"(?m)^(.{80})\n", rb"\1", screen)

    def run_tool_into_closed_pipe(self, *args):
        """Runs the program with standard output a pipe nobody reads any more,
        as in `velkinor ... | head -1` once head has quit; returns (status,
        stderr)."""
        command, executable = self._command(args)
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            proc = subprocess.run(command, cwd=self.dir, stdout=write_end,
                                  stderr=subprocess.PIPE, executable=executable, timeout=300)
        finally:
            os.close(write_end)
        return proc.returncode, proc.stderr

    def assertSystemErrors(self, got, expected):
        """`got` is `expected`, where a Windows runtime may word the
        system's error texts (each one of SYSTEM_ERRORS after ": " that ends
        a line) its own way (Wine's, for a full disk, says "Invalid
        argument"): there each must only be one line."""
        if not IS_WINDOWS_PROGRAM:
            self.assertEqual(got, expected)
            return
        pattern = re.escape(expected)
        for text in SYSTEM_ERRORS:
            pattern = pattern.replace(re.escape(b": " + text + b"\n"), rb": [^\n]+\n")
        self.assertRegex(got, re.compile(b"^" + pattern + b"$", re.S))

    def assertRun(self, args, status, stdout, stderr=b"", **kwargs):
        got = self.run_tool(*args, **kwargs)
        self.assertEqual((status, stdout, stderr), got)
        return got


def in_wine_locale(locale):
    """The environment that runs a Windows program under Wine in the Unix
    locale `locale` (an ANSI code page with it: ru_RU.UTF-8 gives 1251); the
    default is C.UTF-8, whose code page 1252 spells no Cyrillic. A POSIX
    program takes no locale into account."""
    return dict(os.environ, VELKINOR_WINE_LANG=locale)


class CliEnvTestCase(CliTestCase):
    """A test that can run the program in another environment."""

    def run_tool_env(self, env, *args, program=None, cwd=None):
        """As `run_tool`, with the environment `env`; returns (status, stdout, stderr)."""
        command, executable = self._command(args, program=program)
        proc = subprocess.run(command, cwd=self.path(cwd) if cwd else self.dir, capture_output=True,
                              executable=executable, env=env, timeout=300)
        return proc.returncode, proc.stdout, proc.stderr

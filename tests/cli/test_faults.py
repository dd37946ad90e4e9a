"""Real operating-system faults during a rewrite: each case checks the exit
status, the messages, and that every original byte is still on disk under the
file's own name."""
import errno
import fcntl
import os
import random
import shutil
import stat
import struct
import subprocess
import termios
import time
import unittest

from cli_harness import (CliTestCase, IS_WINDOWS_PROGRAM, NOTHING_CHANGED, can_drop_privileges, variants,
                         FIVE_STEPS, weapon)

WEAPON = weapon()
# What the rewrite of one weapon prints before it is committed.
PROGRESS = b"dispersion_factor = 0.500000\ndisp_decr = 0.05000\n"

# Windows has no file-size limit to set, and Wine no permissions to deny: the
# held-open and read-only cases (here and in the unit tests) stand in for them.
posix_only = unittest.skipIf(IS_WINDOWS_PROGRAM, "POSIX resource limits and users")
needs_nobody = unittest.skipUnless(
    can_drop_privileges(),
    "POSIX permissions" if IS_WINDOWS_PROGRAM else "needs root and setpriv to run as nobody")
windows_only = unittest.skipUnless(IS_WINDOWS_PROGRAM, "the read-only attribute of Windows files")


def is_read_only(path):
    return os.stat(path).st_mode & (stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH) == 0


NOBODY = (65534, 65534)  # the user and group `as_nobody` runs as


def links_to_others_files_refused():
    """True when the kernel refuses a hard link to another user's file that
    one may not both read and write (fs.protected_hardlinks). The tool then
    rewrites such a file as on a file system without hard links."""
    try:
        with open("/proc/sys/fs/protected_hardlinks") as f:
            return f.read().strip() == "1"
    except OSError:
        return False


class FaultTest(CliTestCase):
    @posix_only
    def test_write_failing_midway_restores_the_file(self):
        # Big enough that the limit cuts the new file in the middle.
        data = WEAPON + b"".join(b"key_%05d = %d ; padding padding padding\r\n" % (i, i)
                                 for i in range(4000))
        self.write("w.ltx", data)
        status, out, err = self.run_tool("w.ltx", file_size_limit=len(data) // 2)
        self.assertEqual(status, 1)
        self.assertEqual(out, b"Modifying w\ndispersion_factor = 0.500000\ndisp_decr = 0.05000\n"
                              b"Error writing w.ltx: File too large\nError adjusting w.ltx\n")
        self.assertEqual(err, b"")
        self.assertEqual(self.read("w.ltx"), data)
        self.assertEqual(self.listing(), sorted([self.tool_file(), "velkinor.ltx", "w.ltx"]))

    @posix_only
    def test_write_failing_at_close_restores_the_file(self):
        # Smaller than the write buffer: the failure shows when the file is closed.
        self.write("w.ltx", WEAPON)
        status, out, err = self.run_tool("w.ltx", file_size_limit=100)
        self.assertEqual(status, 1)
        self.assertTrue(out.endswith(b"Error writing w.ltx: File too large\nError adjusting w.ltx\n"),
                        out)
        self.assertEqual(err, b"")
        self.assertEqual(self.read("w.ltx"), WEAPON)
        self.assertFalse(self.exists("w.ltx.bak"))

    @posix_only
    def test_a_write_failure_comes_after_the_files_progress_lines(self):
        # The new text is made whole in memory before any of it is written:
        # every section's progress line is out when the first write (64 KiB)
        # meets the limit.
        weapons = 2000
        data = b"".join(weapon(b"wpn_%04d" % i) for i in range(weapons))
        self.write("w.ltx", data)
        status, out, err = self.run_tool("w.ltx", file_size_limit=1000)
        self.assertEqual((status, err), (1, b""))
        self.assertEqual(out, b"Modifying w\ndispersion_factor = 0.500000\n" +
                         b"disp_decr = 0.05000\n" * weapons +
                         b"Error writing w.ltx: File too large\nError adjusting w.ltx\n")
        self.assertEqual(self.read("w.ltx"), data)
        self.assertEqual(self.listing(), sorted([self.tool_file(), "velkinor.ltx", "w.ltx"]))

    @posix_only
    def test_an_unchanged_file_is_never_written(self):
        # A file without a weapon is rendered in memory and found unchanged
        # before anything is written, however large: a file size limit that
        # no copy passes costs it nothing.
        def no_weapon(size):
            keys = b"".join(b"key_%06d = %d ; padding padding padding\r\n" % (i, i)
                            for i in range(size // 40))
            return b"[box]\r\n" + keys

        for size in [900_000, 3_000_000]:
            with self.subTest(size=size):
                data = no_weapon(size)
                self.write("u.ltx", data)
                status, got_out, got_err = self.run_tool("u.ltx", file_size_limit=100)
                self.assertEqual((status, got_out, got_err),
                                 (0, b"Modifying u\ndispersion_factor = 0.500000\nu.ltx unchanged\n",
                                  b""))
                self.assertEqual(self.read("u.ltx"), data)
                self.assertEqual(self.listing(), sorted([self.tool_file(), "velkinor.ltx", "u.ltx"]))

    @needs_nobody
    def test_unwritable_directory_changes_nothing(self):
        # The user's own file meets the backup link refused; another user's
        # file, where the kernel refuses a link to it, the temporary file.
        refused_link = b"Error renaming locked/w.ltx to locked/w.ltx.bak"
        for owner, failure in [("nobody", refused_link),
                               ("root", b"Error creating locked/w.ltx.velkinor.tmp"
                                if links_to_others_files_refused() else refused_link)]:
            with self.subTest(owner=owner):
                os.makedirs(self.path("locked"), exist_ok=True)
                os.chmod(self.path("locked"), 0o755)
                self.write("locked/w.ltx", WEAPON)
                os.chown(self.path("locked/w.ltx"), *(NOBODY if owner == "nobody" else (0, 0)))
                os.chmod(self.path("locked"), 0o555)
                status, out, err = self.run_tool("locked/w.ltx", as_nobody=True)
                self.assertEqual(status, 1)
                self.assertEqual(out, b"Modifying w\n" + PROGRESS + failure +
                                 b": Permission denied\nError adjusting locked/w.ltx\n")
                self.assertEqual(err, b"")
                self.assertEqual(self.read("locked/w.ltx"), WEAPON)
                self.assertEqual(os.listdir(self.path("locked")), ["w.ltx"])

    @needs_nobody
    def test_unreadable_file_fails_to_load(self):
        self.write("w.ltx", WEAPON)
        os.chmod(self.path("w.ltx"), 0o200)
        status, out, err = self.run_tool("w.ltx", as_nobody=True)
        self.assertEqual((status, out, err),
                         (1, b"Error opening file 'w.ltx': Permission denied\nError loading w.ltx\n", b""))
        self.assertEqual(self.read("w.ltx"), WEAPON)

    @needs_nobody
    def test_readable_but_unwritable_file_is_rewritten_in_a_writable_directory(self):
        # Like any editor that saves by rename, the tool needs the directory,
        # not the file, to be writable; the new file is the tool's own.
        self.write("w.ltx", WEAPON)
        os.chmod(self.path("w.ltx"), 0o444)
        status, _, err = self.run_tool("w.ltx", as_nobody=True)
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(self.read("w.ltx.bak"), WEAPON)

    @windows_only
    def test_read_only_file_is_rewritten_and_its_backup_stays_read_only(self):
        # Windows' counterpart of the case above: the read-only attribute
        # (Wine gives it to a file without write permission) does not stop a
        # rename, and the new file is the tool's own, without the attribute.
        self.write("w.ltx", WEAPON)
        os.chmod(self.path("w.ltx"), 0o444)
        status, _, err = self.run_tool("w.ltx")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(self.read("w.ltx.bak"), WEAPON)
        self.assertTrue(is_read_only(self.path("w.ltx.bak")))
        self.assertFalse(is_read_only(self.path("w.ltx")))
        self.assertTrue(self.read("w.ltx").startswith(WEAPON + b"[wpn_v0]:wpn\r\n"))

    @posix_only
    def test_closed_output_pipe_does_not_stop_a_rewrite_halfway(self):
        # A thousand weapons print more than stdout's buffer holds, so the
        # first flush meets the closed pipe in the middle of the rewrite. It
        # once killed the tool by SIGPIPE, leaving w.ltx cut off.
        names = [b"wpn_%d" % i for i in range(1000)]
        data = b"".join(weapon(name)
                        for name in names)
        self.write("w.ltx", data)
        status, err = self.run_tool_into_closed_pipe("w.ltx")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(self.read("w.ltx"), b"".join(
            weapon(name) +
            variants(name, FIVE_STEPS) for name in names))
        self.assertEqual(self.read("w.ltx.bak"), data)

    @posix_only
    def test_memory_running_out_during_the_rewrite_restores_the_file(self):
        # 48 MiB of address space run the tool and load the file (a 20 MiB
        # comment line), but cannot also hold the new text that the rewrite
        # makes of it: nothing is written.
        limit = 48 * 1024 * 1024
        status, out, _ = self.run_tool(memory_limit=limit)
        if (status, out) != (1, b"USAGE: velkinor file1 [file2 ...]\n"):
            self.skipTest("this build cannot start in %d bytes (sanitizer, valgrind)" % limit)
        data = WEAPON + b";" * (20 * 1024 * 1024) + b"\r\n"
        self.write("w.ltx", data)
        status, out, err = self.run_tool("w.ltx", memory_limit=limit)
        self.assertEqual((status, err), (1, b""))
        self.assertTrue(out.startswith(b"Modifying w\n"), out)
        self.assertTrue(out.endswith(b"ERROR: out of memory\n"), out)
        self.assertEqual(self.read("w.ltx"), data)
        self.assertEqual(self.listing(), sorted([self.tool_file(), "velkinor.ltx", "w.ltx"]))

    def test_backup_path_taken_by_a_directory(self):
        self.write("w.ltx", WEAPON)
        os.makedirs(self.path("w.ltx.bak"))
        self.assertRun(["w.ltx"], 1, self.link_refused(b"w.ltx") + NOTHING_CHANGED)
        self.assertEqual(self.read("w.ltx"), WEAPON)
        self.assertTrue(os.path.isdir(self.path("w.ltx.bak")))


def crlf_text(data):
    """What the tool's text translation makes of `data` when it writes it back."""
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def padded_weapon(size):
    """A weapon section followed by key lines, `size` bytes or a little more."""
    lines = [WEAPON]
    total = len(WEAPON)
    i = 0
    while total < size:
        line = b"key_%06d = %d ; padding padding padding\r\n" % (i, i)
        lines.append(line)
        total += len(line)
        i += 1
    return b"".join(lines)


class MountedFileSystemTest(CliTestCase):
    """Real file-system faults: a small tmpfs mounted inside the test directory,
    full, out of inodes or read-only."""

    def mount_small_fs(self, name, options):
        # The test's host mounts it; a Windows program under Wine then meets
        # the same full disk through its own runtime.
        if not hasattr(os, "geteuid") or os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root on a POSIX host")
        if shutil.which("mount") is None:
            self.skipTest("no mount command")
        os.makedirs(self.path(name))
        proc = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", self.path(name)],
                              capture_output=True)
        if proc.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: %s" % proc.stderr.decode(errors="replace"))
        self.addCleanup(subprocess.run, ["umount", self.path(name)], check=True)
        os.chmod(self.path(name), 0o777)

    def test_no_space_for_the_new_file_restores_it(self):
        # 256 KiB hold the old file but not a second copy: the write fails
        # midway (past the 64 KiB write buffer) or, for a small file, at close.
        for where, size in [("midway", 150_000), ("at close", 60_000)]:
            with self.subTest(where):
                self.mount_small_fs(where, "size=256k")
                data = padded_weapon(size)
                if where == "at close":
                    # Fill the disk so that even the small copy does not fit.
                    self.write(where + "/filler", b"f" * (256 * 1024 - 2 * size))
                self.write(where + "/w.ltx", data)
                status, out, err = self.run_tool(where + "/w.ltx")
                self.assertEqual((status, err), (1, b""))
                self.assertSystemErrors(out, b"Modifying w\ndispersion_factor = 0.500000\n"
                                             b"disp_decr = 0.05000\nError writing %s/w.ltx: No space "
                                             b"left on device\nError adjusting %s/w.ltx\n"
                                        % (where.encode(), where.encode()))
                self.assertEqual(self.read(where + "/w.ltx"), data)
                self.assertNotIn("w.ltx.bak", os.listdir(self.path(where)))

    def test_no_inode_left_for_the_new_file_restores_it(self):
        # The backup is a second name of the old file's inode; the new file
        # needs one more inode, and there is none. Newer kernels count a
        # tmpfs hard link against the inodes too: leave it one, then.
        self.mount_small_fs("full", "size=256k,nr_inodes=16")
        self.write("full/w.ltx", WEAPON)
        fillers = []
        while True:
            try:
                fillers.append(self.write("full/filler%d" % len(fillers), b""))
            except OSError as error:
                self.assertEqual(error.errno, errno.ENOSPC)
                break
        try:
            os.link(self.path("full/w.ltx"), self.path("full/probe"))
            os.remove(self.path("full/probe"))
        except OSError as error:
            self.assertEqual(error.errno, errno.ENOSPC)
            os.remove(fillers.pop())
        status, out, err = self.run_tool("full/w.ltx")
        self.assertEqual((status, err), (1, b""))
        self.assertSystemErrors(out, b"Modifying w\n" + PROGRESS +
                                b"Error creating full/w.ltx.velkinor.tmp: No space left on device\n"
                                b"Error adjusting full/w.ltx\n")
        self.assertEqual(self.read("full/w.ltx"), WEAPON)
        self.assertEqual(sorted(os.listdir(self.path("full"))),
                         sorted(["w.ltx"] + [os.path.basename(f) for f in fillers]))

    def test_read_only_file_system_changes_nothing(self):
        self.mount_small_fs("ro", "size=256k")
        self.write("ro/w.ltx", WEAPON)
        proc = subprocess.run(["mount", "-o", "remount,ro", self.path("ro")], capture_output=True)
        if proc.returncode != 0:
            self.skipTest("cannot remount read-only: %s" % proc.stderr.decode(errors="replace"))
        status, out, err = self.run_tool("ro/w.ltx")
        self.assertEqual((status, err), (1, b""))
        self.assertSystemErrors(out, b"Modifying w\n" + PROGRESS +
                                b"Error renaming ro/w.ltx to ro/w.ltx.bak: Read-only file system\n"
                                b"Error adjusting ro/w.ltx\n")
        self.assertEqual(self.read("ro/w.ltx"), WEAPON)
        self.assertEqual(os.listdir(self.path("ro")), ["w.ltx"])


def open_pipe_when_read(test, pipe, proc):
    """Waits until the tool `proc` opens the named pipe `pipe` for reading;
    returns the pipe's writing end. Fails the test if the tool ends first."""
    while True:
        try:
            return os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as error:
            if error.errno != errno.ENXIO:
                raise
        if proc.poll() is not None:
            test.fail("the tool ended before opening %s: %r" % (pipe, proc.communicate()))
        time.sleep(0.005)


@unittest.skipIf(IS_WINDOWS_PROGRAM, "POSIX named pipes")
class FaultAfterLoadTest(CliTestCase):
    """Faults that strike between the load pass and the rewrite pass.

    The last argument is `--include=pipe.ltx`, a named pipe: the tool blocks
    opening it once every other file is loaded. When the test's open of the
    pipe for writing succeeds, the tool has finished loading w.ltx; the test
    then makes the fault, feeds the pipe and closes it, and the rewrite pass
    meets the fault for real."""

    def run_with_fault_after_load(self, args, fault, as_nobody=False):
        pipe = self.path("pipe.ltx")
        os.mkfifo(pipe)
        os.chmod(pipe, 0o666)
        proc = self.start_tool(*args, "--include=pipe.ltx", as_nobody=as_nobody)
        self.addCleanup(proc.kill)
        fd = open_pipe_when_read(self, pipe, proc)
        try:
            fault()
            os.write(fd, b"[from_pipe]\r\n")
        finally:
            os.close(fd)
        out, err = proc.communicate(timeout=300)
        return proc.returncode, out, err

    def test_file_moved_away_after_the_load(self):
        self.write("w.ltx", WEAPON)
        os.makedirs(self.path("moved"))
        status, out, err = self.run_with_fault_after_load(
            ["w.ltx"], lambda: os.rename(self.path("w.ltx"), self.path("moved/w.ltx")))
        self.assertEqual((status, out, err),
                         (1, b"Modifying w\nError opening file w.ltx: No such file or directory\n"
                             b"Error adjusting w.ltx\n", b""))
        self.assertEqual(self.read("moved/w.ltx"), WEAPON)
        self.assertFalse(self.exists("w.ltx"))
        self.assertFalse(self.exists("w.ltx.bak"))

    def test_a_file_changed_after_the_load_is_rewritten_from_its_new_text(self):
        # The bytes the load read stand for the file only while it is still
        # the one loaded: an edit made meanwhile is read, never lost.
        edited = WEAPON + b"; edited after the load\r\n"
        self.write("w.ltx", WEAPON)
        status, out, err = self.run_with_fault_after_load(
            ["w.ltx"], lambda: self.write("w.ltx", edited))
        self.assertEqual((status, out, err), (0, b"Modifying w\n" + PROGRESS, b""))
        self.assertEqual(self.read("w.ltx"), edited + variants(b"wpn", FIVE_STEPS))
        self.assertEqual(self.read("w.ltx.bak"), edited)

    @needs_nobody
    def test_a_file_that_stays_as_loaded_is_not_read_again(self):
        # Made unreadable after the load, but with the bytes it had: the
        # rewrite renders from the bytes the load read. Changed as well, it
        # must be read again, and then it cannot be: it is left alone.
        edited = WEAPON + b"; edited after the load\r\n"

        def made_unreadable():
            os.chmod(self.path("w.ltx"), 0o200)

        def changed_and_made_unreadable():
            self.write("w.ltx", edited)
            made_unreadable()

        cases = [
            ("made unreadable", made_unreadable, 0, b"Modifying w\n" + PROGRESS, b"",
             WEAPON + variants(b"wpn", FIVE_STEPS)),
            ("changed and made unreadable", changed_and_made_unreadable, 1,
             b"Modifying w\nError opening file w.ltx: Permission denied\nError adjusting w.ltx\n",
             b"", edited),
        ]
        for case, fault, status, out, err, text in cases:
            with self.subTest(case):
                for name in os.listdir(self.dir):
                    if name.startswith(("w.ltx", "pipe.ltx")):
                        os.remove(self.path(name))
                self.write("w.ltx", WEAPON)
                os.chown(self.path("w.ltx"), *NOBODY)
                got = self.run_with_fault_after_load(["w.ltx"], fault, as_nobody=True)
                self.assertEqual(got, (status, out, err))
                os.chmod(self.path("w.ltx"), 0o644)
                self.assertEqual(self.read("w.ltx"), text)

    def test_file_replaced_by_a_directory_fails_to_read(self):
        # Read again, as it is no longer the file loaded: reading a directory
        # fails, and nothing moves.
        self.write("w.ltx", WEAPON)
        os.makedirs(self.path("moved"))

        def replace_by_directory():
            os.rename(self.path("w.ltx"), self.path("moved/w.ltx"))
            os.makedirs(self.path("w.ltx"))

        status, out, err = self.run_with_fault_after_load(["w.ltx"], replace_by_directory)
        self.assertEqual((status, out, err),
                         (1, b"Modifying w\nError reading w.ltx: Is a directory\nError adjusting w.ltx\n",
                          b""))
        self.assertTrue(os.path.isdir(self.path("w.ltx")))
        self.assertEqual(self.listing(),
                         sorted([self.tool_file(), "velkinor.ltx", "w.ltx", "moved", "pipe.ltx"]))
        self.assertEqual(self.read("moved/w.ltx"), WEAPON)

    def test_a_dry_run_meets_each_fault_as_the_run_does(self):
        # Each fault made after the load, once for a dry run and once for a
        # real run: the same messages and status, and the dry run leaves
        # everything where the fault put it.
        def moved_away():
            os.rename(self.path("w.ltx"), self.path("moved/w.ltx"))

        def replaced_by_directory():
            moved_away()
            os.makedirs(self.path("w.ltx/inside"))

        failed = b"Modifying w\n%s\nError adjusting w.ltx\n"
        # Each case: the fault, what both runs print.
        cases = [
            ("moved away", moved_away, failed % b"Error opening file w.ltx: No such file or directory"),
            ("replaced by a directory", replaced_by_directory,
             failed % b"Error reading w.ltx: Is a directory"),
        ]
        for case, fault, out in cases:
            for dry in (True, False):
                with self.subTest(case, dry_run=dry):
                    shutil.rmtree(self.path("moved"), ignore_errors=True)
                    shutil.rmtree(self.path("w.ltx"), ignore_errors=True)
                    for name in ("w.ltx", "w.ltx.bak", "pipe.ltx"):
                        if self.exists(name):
                            os.remove(self.path(name))
                    os.makedirs(self.path("moved"))
                    self.write("w.ltx", WEAPON)
                    args = ["--dry-run", "w.ltx"] if dry else ["w.ltx"]
                    got = self.run_with_fault_after_load(args, fault)
                    self.assertEqual(got, (1, out, b""))
                    self.assertFalse(self.exists("w.ltx.bak"))
                    self.assertEqual(self.read("moved/w.ltx"), WEAPON)
                    if fault is replaced_by_directory:
                        self.assertEqual(os.listdir(self.path("w.ltx")), ["inside"])


def wait_until_drained(test, proc, fd):
    """Waits until the program `proc` has read every byte written to the
    pipe `fd`, so that it holds the pipe open from then until it closes it."""
    while struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0] != 0:
        if proc.poll() is not None:
            test.fail("the tool ended before reading the pipe: %r" % (proc.communicate(),))
        time.sleep(0.005)


def wait_until_closed(test, proc, path):
    """Waits until the program `proc` holds no descriptor of the file `path`."""
    fd_dir = "/proc/%d/fd" % proc.pid
    target = os.path.realpath(path)
    while True:
        held = False
        for fd in os.listdir(fd_dir):
            try:
                held = held or os.readlink(os.path.join(fd_dir, fd)) == target
            except OSError:
                pass  # closed meanwhile
        if not held:
            return
        if proc.poll() is not None:
            test.fail("the tool ended holding %s: %r" % (path, proc.communicate()))
        time.sleep(0.005)


@unittest.skipIf(IS_WINDOWS_PROGRAM, "POSIX named pipes")
class HostileInputTest(CliTestCase):
    """Inputs no game ships but a disk can hold: each run keeps every byte."""

    def test_include_cycles_are_cut(self):
        # Directly, and through a second name for the same file.
        for include, make_alias in [("w.ltx", False), ("alias.ltx", True)]:
            if make_alias and IS_WINDOWS_PROGRAM:
                continue  # a symbolic link made on the host is no Windows link
            with self.subTest(include):
                data = b"#include \"%s\"\r\n" % include.encode() + WEAPON
                self.write("w.ltx", data)
                if make_alias and not self.exists("alias.ltx"):
                    os.symlink("w.ltx", self.path("alias.ltx"))
                self.assertRun(["w.ltx"], 0,
                               b"ERROR: include cycle: '%s' is already being loaded\n"
                               b"Modifying w\ndispersion_factor = 0.500000\ndisp_decr = 0.05000\n"
                               % include.encode())
                self.assertEqual(self.read("w.ltx"), data + variants(b"wpn", FIVE_STEPS))
                self.assertEqual(self.read("w.ltx.bak"), data)
                os.remove(self.path("w.ltx.bak"))

    def test_include_chain_deeper_than_the_stack_allows(self):
        # Ten thousand files, each including the next, once overflowed the
        # stack (a segmentation fault); the chain is now cut at 100 files.
        for n in range(10000):
            self.write("inc/i%d.ltx" % n, b"#include \"i%d.ltx\"\r\n[s%d]\r\n" % (n + 1, n))
        data = b"#include \"inc\\i0.ltx\"\r\n" + WEAPON
        self.write("w.ltx", data)
        self.assertRun(["w.ltx"], 0,
                       b"ERROR: include nesting too deep: 'inc\\i99.ltx' is not loaded from "
                       b"inc\\i98.ltx\nModifying w\ndispersion_factor = 0.500000\n"
                       b"disp_decr = 0.05000\n")
        self.assertEqual(self.read("w.ltx"), data + variants(b"wpn", FIVE_STEPS))

    def test_ten_megabyte_line_passes_through(self):
        long_value = b"\xe0\xf1 abc" * (10 * 1024 * 1024 // 6)
        for where, data, gap in [
                ("mid-file", WEAPON + b"long = " + long_value + b"\r\nlast = 1\r\n", b""),
                ("last, no line break", WEAPON + b"long = " + long_value, b"\r\n")]:
            with self.subTest(where):
                self.write("w.ltx", data)
                status, out, err = self.run_tool("w.ltx")
                self.assertEqual((status, out, err),
                                 (0, b"Modifying w\ndispersion_factor = 0.500000\n"
                                     b"disp_decr = 0.05000\n", b""))
                self.assertEqual(self.read("w.ltx"), data + gap + variants(b"wpn", FIVE_STEPS))
                self.assertEqual(self.read("w.ltx.bak"), data)
                os.remove(self.path("w.ltx.bak"))

    def test_binary_garbage(self):
        garbage = random.Random(1).randbytes(1 << 16)
        # Alone: reading stops at its first 0x1A, no weapon is found, and the
        # whole file, tail included, is put back.
        self.write("g.ltx", garbage)
        self.assertRun(["g.ltx"], 0, b"Modifying g\ng.ltx unchanged\n")
        self.assertEqual(self.read("g.ltx"), garbage)
        self.assertEqual(self.listing(), sorted(["g.ltx", self.tool_file(), "velkinor.ltx"]))
        # Around a weapon, without 0x1A: the weapon gets its variants and
        # everything else is copied with CR LF line ends.
        before = garbage.replace(b"\x1a", b"")
        after = random.Random(2).randbytes(1 << 16).replace(b"\x1a", b"")
        data = before + b"\r\n" + WEAPON + after
        self.write("w.ltx", data)
        status, out, err = self.run_tool("w.ltx")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, b"Modifying w\ndispersion_factor = 0.500000\n"
                              b"WARNING: can't find section [x\"\n]\ndisp_decr = 0.05000\n")
        written = self.read("w.ltx")
        self.assertEqual(written.count(variants(b"wpn", FIVE_STEPS)), 1)
        self.assertEqual(written.replace(variants(b"wpn", FIVE_STEPS), b""), crlf_text(data))
        self.assertEqual(self.read("w.ltx.bak"), data)

    def test_nul_and_ctrl_z_mid_file(self):
        # A NUL ends a line's meaningful text for the loader and the header
        # test alike; a 0x1A ends the text, and the backup keeps the rest.
        nul_header = b"[wpn\x00 junk]\r\nammo_mag_size = 30\x00 x\r\nfire_dispersion_base = 0.4\r\n"
        cases = [
            ("weapon before 0x1A", WEAPON + b"key = a\x00b\r\n\x1a[after]\r\nrest\x00\r\n",
             WEAPON + b"key = a\x00b\r\n" + variants(b"wpn", FIVE_STEPS), True),
            ("0x1A inside a line", WEAPON + b"key = a\x1a = b\r\n",
             WEAPON + b"key = a\r\n" + variants(b"wpn", FIVE_STEPS), True),
            ("NUL in a header", nul_header, nul_header + variants(b"wpn", FIVE_STEPS), True),
            ("no weapon", b"[box]\r\nsize = 3\x00\r\n\x1a" + WEAPON, None, False),
        ]
        for name, data, expected, changed in cases:
            with self.subTest(name):
                self.write("w.ltx", data)
                status, out, err = self.run_tool("w.ltx")
                self.assertEqual((status, err), (0, b""))
                if changed:
                    self.assertEqual(self.read("w.ltx"), expected)
                    self.assertEqual(self.read("w.ltx.bak"), data)
                    os.remove(self.path("w.ltx.bak"))
                else:
                    self.assertTrue(out.endswith(b"w.ltx unchanged\n"), out)
                    self.assertEqual(self.read("w.ltx"), data)
                    self.assertFalse(self.exists("w.ltx.bak"))


@posix_only
class SymlinkTest(CliTestCase):
    def test_symlink_argument(self):
        os.makedirs(self.path("real"))
        for name, data, rewritten in [("weapon", WEAPON, True),
                                      ("no weapon", b"[box]\r\nsize = 3\r\n", False)]:
            with self.subTest(name):
                self.write("real/w.ltx", data)
                os.symlink("real/w.ltx", self.path("w.ltx"))
                status, _, err = self.run_tool("w.ltx")
                self.assertEqual((status, err), (0, b""))
                # The link itself is moved to the backup name and the new file
                # takes its place; the file it points to is never written.
                self.assertEqual(self.read("real/w.ltx"), data)
                if rewritten:
                    self.assertFalse(os.path.islink(self.path("w.ltx")))
                    self.assertEqual(self.read("w.ltx"), data + variants(b"wpn", FIVE_STEPS))
                    self.assertEqual(os.readlink(self.path("w.ltx.bak")), "real/w.ltx")
                    os.remove(self.path("w.ltx.bak"))
                else:
                    self.assertEqual(os.readlink(self.path("w.ltx")), "real/w.ltx")
                    self.assertFalse(self.exists("w.ltx.bak"))
                os.remove(self.path("w.ltx"))

    def test_dangling_symlink_argument_fails_to_load(self):
        os.symlink("gone.ltx", self.path("w.ltx"))
        self.assertRun(["w.ltx"], 1,
                       b"Error opening file 'w.ltx': No such file or directory\nError loading w.ltx\n")
        self.assertEqual(os.readlink(self.path("w.ltx")), "gone.ltx")

    def test_symlink_at_the_backup_path_is_never_followed(self):
        self.write("victim.ltx", b"keep me")
        for target in ["gone.ltx", "victim.ltx"]:
            with self.subTest(target):
                self.write("w.ltx", WEAPON)
                os.symlink(target, self.path("w.ltx.bak"))
                self.assertRun(["w.ltx"], 1, self.link_refused(b"w.ltx") + NOTHING_CHANGED)
                self.assertEqual(self.read("w.ltx"), WEAPON)
                self.assertEqual(os.readlink(self.path("w.ltx.bak")), target)
                self.assertEqual(self.read("victim.ltx"), b"keep me")
                self.assertFalse(self.exists("gone.ltx"))
                os.remove(self.path("w.ltx.bak"))


@unittest.skipIf(IS_WINDOWS_PROGRAM, "only POSIX opens a directory as a file, to fail reading it")
class UnreadableArgumentTest(CliTestCase):
    def test_directory_as_argument_fails_to_read(self):
        os.makedirs(self.path("d.ltx"))
        self.assertRun(["d.ltx"], 1, b"Error reading file 'd.ltx': Is a directory\nError loading d.ltx\n")
        self.assertTrue(os.path.isdir(self.path("d.ltx")))

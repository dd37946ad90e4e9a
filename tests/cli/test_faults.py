"""Real operating-system faults during a rewrite: each case checks the exit
status, the messages, and that every original byte is still on disk under the
file's own name."""
import os
import stat
import unittest

from cli_harness import CliTestCase, IS_WINDOWS_PROGRAM, can_drop_privileges

WEAPON = b"[wpn]\r\nammo_mag_size = 30\r\nfire_dispersion_base = 0.4\r\n"

# Windows has no file-size limit to set, and Wine no permissions to deny: the
# held-open and read-only cases (here and in the unit tests) stand in for them.
posix_only = unittest.skipIf(IS_WINDOWS_PROGRAM, "POSIX resource limits and users")
needs_nobody = unittest.skipUnless(
    can_drop_privileges(),
    "POSIX permissions" if IS_WINDOWS_PROGRAM else "needs root and setpriv to run as nobody")
windows_only = unittest.skipUnless(IS_WINDOWS_PROGRAM, "the read-only attribute of Windows files")


def is_read_only(path):
    return os.stat(path).st_mode & (stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH) == 0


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
                              b"Error writing w.ltxError adjusting w.ltx\n")
        self.assertEqual(err, b"File too large\n")
        self.assertEqual(self.read("w.ltx"), data)
        self.assertEqual(self.listing(), ["velkinor", "velkinor.ltx", "w.ltx"])

    @posix_only
    def test_write_failing_at_close_restores_the_file(self):
        # Smaller than the write buffer: the failure shows when the file is closed.
        self.write("w.ltx", WEAPON)
        status, out, err = self.run_tool("w.ltx", file_size_limit=100)
        self.assertEqual(status, 1)
        self.assertTrue(out.endswith(b"Error writing w.ltxError adjusting w.ltx\n"), out)
        self.assertEqual(err, b"File too large\n")
        self.assertEqual(self.read("w.ltx"), WEAPON)
        self.assertFalse(self.exists("w.ltx.bak"))

    @needs_nobody
    def test_unwritable_directory_changes_nothing(self):
        os.makedirs(self.path("locked"))
        self.write("locked/w.ltx", WEAPON)
        os.chmod(self.path("locked"), 0o555)
        status, out, err = self.run_tool("locked/w.ltx", as_nobody=True)
        self.assertEqual(status, 1)
        self.assertEqual(out, b"Modifying w\nError renaming locked/w.ltx to locked/w.ltx.bak"
                              b"Error adjusting locked/w.ltx\n")
        self.assertEqual(err, b"Permission denied\n")
        self.assertEqual(self.read("locked/w.ltx"), WEAPON)

    @needs_nobody
    def test_unreadable_file_fails_to_load(self):
        self.write("w.ltx", WEAPON)
        os.chmod(self.path("w.ltx"), 0o200)
        status, out, err = self.run_tool("w.ltx", as_nobody=True)
        self.assertEqual((status, out, err),
                         (1, b"Error opening file 'w.ltx'Error loading w.ltx\n", b"Permission denied\n"))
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

    def test_backup_path_taken_by_a_directory(self):
        self.write("w.ltx", WEAPON)
        os.makedirs(self.path("w.ltx.bak"))
        status, out, _ = self.run_tool("w.ltx")
        self.assertEqual(status, 1)
        self.assertEqual(out, b"Modifying w\nError renaming w.ltx to w.ltx.bakError adjusting w.ltx\n")
        self.assertEqual(self.read("w.ltx"), WEAPON)

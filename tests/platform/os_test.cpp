#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_console.h"
#include "platform/os_files.h"
#include "platform/os_rewrite.h"
#include "platform/os_stop.h"
#include "test_util.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/os_win32.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using OsFileTest = TempDirTest;

// What os_read_file makes of the file `name`.
struct read_t {
  os_read_result result;
  std::string bytes;
  os_file_stamp_t stamp;
};

read_t read_whole(const std::string& name) {
  read_t got{};
  os_bytes_t bytes;
  got.result = os_read_file(name, bytes, got.stamp);
  got.bytes = bytes.view();
  return got;
}

TEST_F(OsFileTest, ReadsEveryByteAsItIsOnTheDisk) {
  // Nothing translated, nothing stopped at: the text mode is the reader's
  // business. Sizes around the first guess of the buffer, and past it.
  const std::string cases[] = {"",
                               std::string("a\r\nb\x1a"
                                           "c\0\n",
                                           8),
                               std::string(4095, 'x'), std::string(4096, 'y'),
                               std::string(3 << 20, 'z')};
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    write_file("in.ltx", bytes);
    read_t got = read_whole("in.ltx");
    EXPECT_EQ(got.result, os_read_result::ok);
    EXPECT_EQ(got.bytes, bytes);
    EXPECT_EQ(got.stamp.size, bytes.size());
  }
}

TEST_F(OsFileTest, ReadTellsOpeningFromReading) {
  errno = 0;
  EXPECT_EQ(read_whole("missing.ltx").result, os_read_result::open_failed);
  EXPECT_EQ(errno, ENOENT);
#ifndef _WIN32
  // POSIX opens a folder as a file, and reading it fails.
  std::filesystem::create_directory("folder.ltx");
  errno = 0;
  EXPECT_EQ(read_whole("folder.ltx").result, os_read_result::read_failed);
  EXPECT_EQ(errno, EISDIR);
#endif
}

TEST_F(OsFileTest, StampTellsTheFileReadFromAnyOther) {
  write_file("w.ltx", "old text");
  read_t read = read_whole("w.ltx");
  os_file_stamp_t now;
  ASSERT_EQ(os_stamp_of("w.ltx", now), 0);
  EXPECT_EQ(now, read.stamp);
  // A second name is the same file; another file, or the same one with
  // other bytes, is not.
  ASSERT_EQ(os_link_noreplace("w.ltx", "w.ltx.bak"), 0);
  ASSERT_EQ(os_stamp_of("w.ltx.bak", now), 0);
  EXPECT_EQ(now, read.stamp);
  write_file("other.ltx", "old text");
  ASSERT_EQ(os_stamp_of("other.ltx", now), 0);
  EXPECT_NE(now, read.stamp);
  // The same file, the same size, other bytes: only the time of the change
  // tells.
  write_file("w.ltx", "odd text");
  std::filesystem::last_write_time(
      "w.ltx", std::filesystem::last_write_time("w.ltx") + std::chrono::seconds(5));
  ASSERT_EQ(os_stamp_of("w.ltx", now), 0);
  EXPECT_EQ(now.id, read.stamp.id);
  EXPECT_NE(now, read.stamp);
  write_file("w.ltx", "new text, longer");
  ASSERT_EQ(os_stamp_of("w.ltx", now), 0);
  EXPECT_NE(now, read.stamp);
  errno = 0;
  EXPECT_EQ(os_stamp_of("missing.ltx", now), 1);
  EXPECT_EQ(errno, ENOENT);
}

// The no-replace renames: the system's atomic one, and (POSIX) the
// link-then-unlink one used where the system has none.
std::vector<std::pair<const char*, int (*)(const std::string&, const std::string&)>>
no_replace_renames() {
  return {
      {"os_rename_noreplace", os_rename_noreplace},
#ifndef _WIN32
      {"os_rename_noreplace_by_link", os_rename_noreplace_by_link},
#endif
  };
}

TEST_F(OsFileTest, RenameNeverReplaces) {
  for (const auto& [name, rename] : no_replace_renames()) {
    SCOPED_TRACE(name);
    write_file("a", "old");
    write_file("b", "other");
    errno = 0;
    EXPECT_EQ(rename("a", "b"), 1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_file("a"), "old");
    EXPECT_EQ(read_file("b"), "other");
    EXPECT_EQ(rename("a", "c"), 0);
    EXPECT_FALSE(file_exists("a"));
    EXPECT_EQ(read_file("c"), "old");
    EXPECT_EQ(os_remove("c"), 0);
    EXPECT_FALSE(file_exists("c"));
    EXPECT_EQ(os_remove("c"), 1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(os_remove("b"), 0);
  }
}

TEST_F(OsFileTest, LinkGivesASecondNameAndNeverReplaces) {
  write_file("a", "old");
  write_file("b", "other");
  errno = 0;
  EXPECT_EQ(os_link_noreplace("a", "b"), 1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(os_link_unsupported(errno));
  EXPECT_EQ(read_file("b"), "other");
  ASSERT_EQ(os_link_noreplace("a", "c"), 0);
  EXPECT_EQ(read_file("c"), "old");
  // Replacing one name leaves the other with the old text.
  write_file("new", "new");
  EXPECT_EQ(os_replace("new", "a"), 0);
  EXPECT_FALSE(file_exists("new"));
  EXPECT_EQ(read_file("a"), "new");
  EXPECT_EQ(read_file("c"), "old");
  EXPECT_TRUE(os_exists("c"));
  EXPECT_FALSE(os_exists("new"));
}

#ifdef _WIN32
bool is_read_only(const char* name) {
  DWORD attributes = GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// The second try of os_replace for a read-only file, called on its own, as
// Wine replaces a read-only file at the first try. Only a move that fails is
// tried with it: Wine never replaces a file that is open, and the second
// try holds the old file open for the move.
int replace_read_only(const std::string& from, const std::string& to) {
  std::wstring wide_to = os_wide_path(to);
  return os_replace_read_only(os_wide_path(from), wide_to, GetFileAttributesW(wide_to.c_str()));
}

// Windows never replaces a read-only file by a rename. The attribute is the
// file's: the old file keeps it under its other name (the backup), moved or
// not, and the new file under the name stays writable.
TEST_F(OsFileTest, ReplacingAReadOnlyFileLeavesTheAttributeWithTheOldFile) {
  struct Case {
    const char* label;
    int (*replace)(const std::string&, const std::string&);
    bool backup;
    bool new_file;  // else the move fails
  };
  const Case cases[] = {{"with a backup link", os_replace, true, true},
                        {"its only name", os_replace, false, true},
                        {"the new file missing", os_replace, true, false},
                        {"the second try, the new file missing", replace_read_only, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_file("w.ltx", "old");
    if (c.backup) {
      ASSERT_EQ(os_link_noreplace("w.ltx", "w.ltx.bak"), 0);
    }
    ASSERT_TRUE(SetFileAttributesA("w.ltx", FILE_ATTRIBUTE_READONLY));
    if (c.new_file) write_file("new", "new");
    errno = 0;
    EXPECT_EQ(c.replace("new", "w.ltx"), c.new_file ? 0 : 1);
    EXPECT_EQ(errno, c.new_file ? 0 : ENOENT);
    EXPECT_FALSE(file_exists("new"));
    EXPECT_EQ(read_file("w.ltx"), c.new_file ? "new" : "old");
    EXPECT_EQ(is_read_only("w.ltx"), !c.new_file);
    if (c.backup) {
      EXPECT_EQ(read_file("w.ltx.bak"), "old");
      EXPECT_TRUE(is_read_only("w.ltx.bak"));
    }
    for (const char* left : {"w.ltx", "w.ltx.bak"}) {
      SetFileAttributesA(left, FILE_ATTRIBUTE_NORMAL);
      std::remove(left);
    }
  }
}
#endif

TEST_F(OsFileTest, CreatedFileReplacesOnlyALeftoverAndNeverFollowsALink) {
  write_file("original", "o");
  write_file("leftover", "partial text");
  errno = 0;
  EXPECT_FALSE(os_create_like("leftover", "original", false));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(read_file("leftover"), "partial text");
  os_new_file_ptr file = os_create_like("leftover", "original", true);
  ASSERT_TRUE(file);
  EXPECT_EQ(os_write_new_file(*file, "new\n"), 0);
  EXPECT_EQ(os_write_new_file(*file, std::string(100000, 'x')), 0);
  EXPECT_EQ(os_close_new_file(std::move(file), true), 0);
  EXPECT_EQ(read_file("leftover"), "new\n" + std::string(100000, 'x'));
#ifndef _WIN32
  write_file("victim", "keep");
  std::filesystem::create_symlink("victim", "link");
  file = os_create_like("link", "original", true);
  ASSERT_TRUE(file);
  EXPECT_EQ(os_close_new_file(std::move(file), false), 0);
  EXPECT_EQ(read_file("victim"), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink("link"));
  // The permissions come from the original, which must be there (Windows
  // gives a new file the folder's).
  errno = 0;
  EXPECT_FALSE(os_create_like("new", "missing", true));
  EXPECT_EQ(errno, ENOENT);
#endif
}

#ifndef _WIN32
TEST_F(OsFileTest, CreatedFileHasTheOriginalsPermissionsWhateverTheUmask) {
  mode_t umask_before = umask(0);
  for (mode_t mask : {0, 077, 027}) {
    umask(mask);
    for (mode_t mode : {0600, 0640, 0644, 0755, 0444}) {
      SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask << ", mode " << mode);
      write_file("original", "o");
      ASSERT_EQ(chmod("original", mode), 0);
      std::remove("new");
      os_new_file_ptr file = os_create_like("new", "original", false);
      ASSERT_TRUE(file);
      struct stat info {};
      ASSERT_EQ(stat("new", &info), 0);
      EXPECT_EQ(info.st_mode & 07777, mode);  // before anything is written
      EXPECT_EQ(os_write_new_file(*file, "x"), 0);
      EXPECT_EQ(os_close_new_file(std::move(file), false), 0);
      ASSERT_EQ(stat("new", &info), 0);
      EXPECT_EQ(info.st_mode & 07777, mode);
      std::remove("original");
    }
  }
  umask(umask_before);
}
#endif

TEST_F(OsFileTest, FolderFlushTakesEitherSeparatorAndFailsOnlyOnABadPath) {
  std::filesystem::create_directory("sub");
  write_file("file", "f");
  struct Case {
    const char* folder;
    int error;  // 0: flushed
  };
  const Case cases[] = {
      {".", 0},
      {"sub/", 0},
      {"sub\\", 0},
#ifndef _WIN32  // Windows flushes no folder, so nothing fails there
      {"missing/", ENOENT},
      {"file/", ENOTDIR},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    errno = 0;
    EXPECT_EQ(os_sync_folder(c.folder), c.error == 0 ? 0 : 1);
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error);
    }
  }
}

TEST(OsReport, ResultCarriesItsCauseToTheMessage) {
  errno = ENOENT;
  os_result_t failed = os_result(1);
  errno = 0;
  EXPECT_EQ(os_result(0).error, 0);
  captured_t got = capture_output([&] {
    errno = EACCES;  // what a later call left behind does not count
    report_os_result(failed, "Error removing %s", "w.ltx");
  });
  EXPECT_EQ(got.out, "Error removing w.ltx: " + std::string(std::strerror(ENOENT)) + "\n");
  EXPECT_EQ(got.err, "");
}

TEST_F(OsFileTest, BackslashSeparatesDirectories) {
  write_file("sub/f.ltx", "x");
  read_t by_backslash = read_whole("sub\\f.ltx");
  ASSERT_EQ(by_backslash.result, os_read_result::ok);
  read_t by_slash = read_whole("./sub/../sub/f.ltx");
  ASSERT_EQ(by_slash.result, os_read_result::ok);
  EXPECT_EQ(by_backslash.stamp.id, by_slash.stamp.id);
  EXPECT_EQ(os_rename_noreplace("sub\\f.ltx", "sub\\g.ltx"), 0);
  EXPECT_EQ(read_file("sub/g.ltx"), "x");
}

TEST_F(OsFileTest, PathTooLongForTheSystemSaysSo) {
  // Longer than any system takes (32,767 UTF-16 units on Windows, 4096 bytes
  // on Linux), in folders of a length every file system allows.
  std::string path;
  while (path.size() < 40000) path += std::string(200, 'd') + "/";
  path += "w.ltx";
  write_file("w.ltx", "x");
  errno = 0;
  EXPECT_EQ(read_whole(path).result, os_read_result::open_failed);
  EXPECT_EQ(errno, ENAMETOOLONG);
  errno = 0;
  EXPECT_EQ(os_rename_noreplace("w.ltx", path), 1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  errno = 0;
  EXPECT_EQ(os_remove(path), 1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(read_file("w.ltx"), "x");
}

// A file that another handle holds open: POSIX renames and removes it all
// the same; Windows refuses both while the handle lasts, and a handle that
// shares nothing also keeps the file from being read.
TEST_F(OsFileTest, FileHeldOpenElsewhere) {
  write_file("held.ltx", "x");
#ifdef _WIN32
  HANDLE held = CreateFileA("held.ltx", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  errno = 0;
  EXPECT_EQ(read_whole("held.ltx").result, os_read_result::open_failed);
  EXPECT_EQ(errno, EACCES);
  errno = 0;
  EXPECT_EQ(os_rename_noreplace("held.ltx", "held.ltx.bak"), 1);
  EXPECT_EQ(errno, EACCES);
  errno = 0;
  EXPECT_EQ(os_remove("held.ltx"), 1);
  EXPECT_EQ(errno, EACCES);
  CloseHandle(held);
  EXPECT_EQ(read_whole("held.ltx").bytes, "x");
  EXPECT_EQ(os_rename_noreplace("held.ltx", "held.ltx.bak"), 0);
  EXPECT_EQ(os_remove("held.ltx.bak"), 0);
#else
  int fd = open("held.ltx", O_RDONLY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(os_rename_noreplace("held.ltx", "held.ltx.bak"), 0);
  EXPECT_EQ(os_remove("held.ltx.bak"), 0);
  EXPECT_FALSE(file_exists("held.ltx.bak"));
  if (fd >= 0) close(fd);
#endif
}

TEST(OsSplitPath, SplitsDriveDirectoryNameAndExtension) {
  struct Case {
    const char* path;
    const char* drive;
    const char* dir;
    const char* name;
    const char* ext;
  };
  const Case cases[] = {
      {"C:\\tools\\gen.exe", "C:", "\\tools\\", "gen", ".exe"},
      {"gen", "", "", "gen", ""},
      {"C:\\my.dir\\gen", "C:", "\\my.dir\\", "gen", ""},
      {"./velkinor", "", "./", "velkinor", ""},
      {"build/velkinor", "", "build/", "velkinor", ""},
      {"cfg\\main.ltx", "", "cfg\\", "main", ".ltx"},
      {"C:w.ltx", "C:", "", "w", ".ltx"},
      {"a/b\\c.d.e", "", "a/b\\", "c.d", ".e"},
      {"dir.x/", "", "dir.x/", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    os_path_parts_t parts = os_split_path(c.path);
    EXPECT_EQ(parts.drive, c.drive);
    EXPECT_EQ(parts.dir, c.dir);
    EXPECT_EQ(parts.name, c.name);
    EXPECT_EQ(parts.ext, c.ext);
  }
}

TEST(OsReport, MessageAndErrorTextAreOneLineOnStdout) {
  captured_t got = capture_output([] {
    errno = ENOENT;
    report_os_error("Error opening file '%s'", "x.ltx");
  });
  EXPECT_EQ(got.out, "Error opening file 'x.ltx': " + std::string(std::strerror(ENOENT)) + "\n");
  EXPECT_EQ(got.err, "");
}

TEST(OsConsole, ProgramPathNamesTheRunningProgram) {
  // Its settings are found beside it by this path when it was started by a
  // bare name.
  std::string path = os_program_path();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(os_exists(path)) << path;
  EXPECT_NE(path.find("velkinor_tests"), std::string::npos) << path;
}

TEST(OsConsole, WaitsForEnterOnlyWhenTheWindowIsItsAlone) {
  struct Case {
    const char* label;
    unsigned long attached;
    bool input_is_console;
    bool output_is_console;
    bool waits;
  };
  const Case cases[] = {
      {"started by Explorer (a drop)", 1, true, true, true},
      {"from a prompt, a script or cmd /k", 2, true, true, false},
      {"a prompt started from another", 3, true, true, false},
      {"output redirected", 1, true, false, false},
      {"input redirected", 1, false, true, false},
      {"no console at all", 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(os_should_wait_for_enter(c.attached, c.input_is_console, c.output_is_console),
              c.waits);
  }
}

using OsIncludePathTest = TempDirTest;

// An include name's bytes must open the file that the narrow calls opened
// for them (on Windows through the ANSI code page), whatever the directory.
TEST_F(OsIncludePathTest, NameBytesOpenTheFileTheNarrowCallsOpen) {
  const char* names[] = {"plain.ltx", "\xe9gal.ltx", "\xc0\xff.ltx", "\x80\x81\x9f.ltx"};
  const std::string sub = "sub/";
  std::filesystem::create_directory(sub);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::string narrow = sub + name;
#ifdef _WIN32
    HANDLE created = CreateFileA(narrow.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    CloseHandle(created);
#else
    write_file(narrow, "");
#endif
    std::string path = os_include_path(sub, name);
    EXPECT_EQ(path.substr(0, sub.size()), sub);
    read_t got = read_whole(path);
    ASSERT_EQ(got.result, os_read_result::ok) << path;
    EXPECT_EQ(got.bytes, "");  // the new, empty file
    ASSERT_EQ(os_remove(path), 0);
    EXPECT_EQ(read_whole(path).result, os_read_result::open_failed);
  }
}

#ifdef _WIN32
TEST(OsLongPathForm, ExtendedLengthOnlyWhenTheFullPathIsTooLong) {
  const std::wstring long_dir = L"C:\\" + std::wstring(300, L'd');
  std::wstring detour;
  while (detour.size() < 300) detour += L"sub/../";
  detour += L"w.ltx";
  const std::wstring long_share = L"\\\\server\\share\\" + std::wstring(300, L's');
  struct Case {
    const char* label;
    std::wstring given;
    std::wstring full;
    std::wstring form;
  };
  const Case cases[] = {
      {"short stays as given", L"w.ltx", L"C:\\data\\w.ltx", L"w.ltx"},
      {"259 characters stay", L"x", L"C:\\" + std::wstring(256, L'x'), L"x"},
      {"260 characters are extended", L"x", L"C:\\" + std::wstring(257, L'x'),
       L"\\\\?\\C:\\" + std::wstring(257, L'x')},
      {"long detour to a short path", detour, L"C:\\w.ltx", L"C:\\w.ltx"},
      {"long relative", L"dd/../dd/w.ltx", long_dir + L"\\w.ltx",
       L"\\\\?\\" + long_dir + L"\\w.ltx"},
      {"long share", L"\\\\server\\share\\s", long_share,
       L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L's')},
      {"already extended", L"\\\\?\\" + long_dir, L"\\\\?\\" + long_dir, L"\\\\?\\" + long_dir},
      {"a device", L"\\\\.\\" + long_dir, L"\\\\.\\" + long_dir, L"\\\\.\\" + long_dir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(os_long_path_form(c.given, c.full) == c.form);
  }
}

using OsLongPathTest = TempDirTest;

// Wine takes long paths in every form; this checks that the extended form
// names the same file, renames and removes it.
TEST_F(OsLongPathTest, FilesDeepInATreeOpenRenameAndGo) {
  std::string deep;
  for (int i = 0; i < 5; ++i) deep += std::string(60, static_cast<char>('a' + i)) + "/";
  std::filesystem::create_directories(deep);
  write_file(deep + "w.ltx", "x");
  ASSERT_EQ(read_whole(deep + "w.ltx").result, os_read_result::ok);
  std::string detour = deep + "../" + deep.substr(deep.size() - 61) + "w.ltx";
  EXPECT_EQ(os_rename_noreplace(detour, deep + "w.ltx.bak"), 0);
  EXPECT_EQ(read_file(deep + "w.ltx.bak"), "x");
  EXPECT_EQ(os_remove(deep + "w.ltx.bak"), 0);
  EXPECT_FALSE(file_exists(deep + "w.ltx.bak"));
}

using OsConsoleStopTest = TempDirTest;

// What the console handler did with an event, and what it would have ended
// the process with.
struct handled_t {
  bool taken = false;
  bool ended = false;
  std::string line;
  unsigned status = 0;
};

// Handles `event` as the console handler does, with `wait_ms` for the main
// thread, recording the end of the process instead of ending it.
handled_t handle_console_stop(unsigned long event, unsigned long wait_ms) {
  handled_t got;
  got.taken = os_handle_console_stop(event, wait_ms, [&](const std::string& line, unsigned status) {
    got.ended = true;
    got.line = line;
    got.status = status;
  });
  return got;
}

// How far the rewrite of w.ltx ("old") had gone when the stop came: its
// backup link made, and its new text being written; or, without hard links,
// the file moved to its backup name. Each sets its plan.
enum class half_done { nothing, linked, written, moved };

const os_undo_plan_t linked_plan{"w.ltx", {"w.ltx.velkinor.tmp", "w.ltx.bak"}, ""};
const os_undo_plan_t moved_plan{"w.ltx", {"w.ltx.velkinor.tmp", ""}, "w.ltx.bak"};

void make_half_done(half_done state) {
  write_file("w.ltx", "old");
  if (state == half_done::nothing) return;
  ASSERT_EQ(os_link_noreplace("w.ltx", "w.ltx.bak"), 0);
  if (state != half_done::linked) write_file("w.ltx.velkinor.tmp", "new");
  if (state == half_done::moved) {
    ASSERT_EQ(os_remove("w.ltx"), 0);
  }
  os_set_undo_plan(state == half_done::moved ? &moved_plan : &linked_plan);
}

std::vector<std::string> files_here() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void clear_stop_state() {
  os_set_undo_plan(nullptr);
  os_clear_stop();
  for (const std::string& name : files_here()) std::filesystem::remove(name);
}

// Wine sends no console events, so the handler's part is called directly.
// The main thread never answers here: the handler undoes by the plan itself.
TEST_F(OsConsoleStopTest, HandlerUndoesWhenTheMainThreadDoesNotAnswer) {
  const char* restored = "\nStopped: w.ltx restored\n";
  const char* failed = "\nStopped: the rewrite of w.ltx could not be undone completely\n";
  const char* stopped = "\nStopped\n";
  const std::string bak = "w.ltx.bak";
  const std::string temp = "w.ltx.velkinor.tmp";
  struct Case {
    const char* label;
    unsigned long event;
    half_done state;
    bool temp_held;    // open elsewhere, its deletion not shared
    const char* line;  // none: the event is no stop, and nothing happens
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"closed while writing", CTRL_CLOSE_EVENT, half_done::written, false, restored, {"w.ltx"}},
      {"Ctrl-C between renames", CTRL_C_EVENT, half_done::moved, false, restored, {"w.ltx"}},
      {"Ctrl-Break, no new file", CTRL_BREAK_EVENT, half_done::linked, false, restored, {"w.ltx"}},
      {"closed, temp held", CTRL_CLOSE_EVENT, half_done::written, true, failed, {"w.ltx", temp}},
      {"closed between files", CTRL_CLOSE_EVENT, half_done::nothing, false, stopped, {"w.ltx"}},
      {"logging off", CTRL_LOGOFF_EVENT, half_done::written, false, nullptr, {"w.ltx", bak, temp}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    make_half_done(c.state);
    HANDLE held = c.temp_held ? CreateFileA(temp.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                              : INVALID_HANDLE_VALUE;
    EXPECT_EQ(held != INVALID_HANDLE_VALUE, c.temp_held);
    handled_t got = handle_console_stop(c.event, 10);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    EXPECT_EQ(got.taken, c.line != nullptr);
    EXPECT_EQ(got.ended, c.line != nullptr);
    EXPECT_EQ(got.line, c.line != nullptr ? c.line : "");
    EXPECT_EQ(got.status, c.line != nullptr ? 1U : 0U);
    // The main thread was asked first, when a file was half rewritten.
    EXPECT_EQ(os_stop_requested(), c.line != nullptr && c.state != half_done::nothing);
    EXPECT_EQ(files_here(), c.left);
    EXPECT_EQ(read_file("w.ltx"), "old");
    clear_stop_state();
  }
}

// The main thread that answers undoes and prints the stop line itself; the
// handler then lets the run end as the main thread ends it.
TEST_F(OsConsoleStopTest, HandlerLeavesTheUndoToTheMainThreadThatAnswers) {
  make_half_done(half_done::written);
  std::thread main_thread([] {
    while (!os_stop_requested()) std::this_thread::yield();
    os_remove("w.ltx.velkinor.tmp");
    os_remove("w.ltx.bak");
    os_set_undo_plan(nullptr);
    os_report_stop("w.ltx", true);
  });
  handled_t got;
  captured_t printed = capture_output([&] {
    got = handle_console_stop(CTRL_CLOSE_EVENT, 60000);
    os_request_stop();  // lets the thread end even if the handler never asked it
    main_thread.join();
  });
  EXPECT_TRUE(got.taken);
  EXPECT_FALSE(got.ended) << got.line;
  EXPECT_EQ(printed.out, "\nStopped: w.ltx restored\n");
  EXPECT_EQ(files_here(), std::vector<std::string>{"w.ltx"});
  clear_stop_state();
}
#endif

#ifdef _WIN32
// A game or an editor that keeps a file open for writing, sharing it with
// readers, must not keep the tool from reading it: a check or a diff is
// often asked while the file is open elsewhere.
TEST_F(OsFileTest, FileOpenForWritingElsewhereIsStillRead) {
  struct case_t {
    const char* label;
    DWORD access;
    DWORD share;
  };
  const case_t cases[] = {
      {"writing", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
      {"writing, and free to rename it", GENERIC_WRITE | DELETE,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
  };
  const std::string bytes = "[wpn]\r\nammo_mag_size = 30\r\n";
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.label);
    HANDLE held = CreateFileW(L"held.ltx", c.access, c.share, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(held, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    errno = 0;
    read_t got = read_whole("held.ltx");
    int error = errno;
    CloseHandle(held);
    EXPECT_EQ(got.result, os_read_result::ok) << std::strerror(error);
    EXPECT_EQ(got.bytes, bytes);
  }
}
#endif

}  // namespace

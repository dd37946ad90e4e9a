#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ltx/ltx.h"
#include "platform/os_stop.h"
#include "rewrite/rewrite.h"
#include "test_util.h"
#include "text/text_mode.h"
#include "velkinor/velkinor.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

TEST(Driver, SettingsPathReplacesTheFileNamesExtension) {
  struct Case {
    const char* tool;
    const char* settings;
  };
  const Case cases[] = {
      {"C:\\tools\\gen.exe", "C:\\tools\\gen.ltx"},
      {"gen", "gen.ltx"},
      {"C:\\my.dir\\gen", "C:\\my.dir\\gen.ltx"},
      {"./velkinor", "./velkinor.ltx"},
      {"build/velkinor", "build/velkinor.ltx"},
      {"/opt/v.1/velkinor.bin", "/opt/v.1/velkinor.ltx"},
      {"C:gen.exe", "C:gen.ltx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    EXPECT_EQ(settings_path(c.tool), c.settings);
  }
}

TEST(Driver, BareNameMeansTheSettingsBesideTheProgram) {
  struct Case {
    const char* tool;
    const char* program;
    const char* settings;
  };
  const Case cases[] = {
      {"velkinor", "/usr/local/bin/velkinor", "/usr/local/bin/velkinor.ltx"},
      {"gen", "/opt/v.1/velkinor", "/opt/v.1/velkinor.ltx"},
      {"velkinor", "", "velkinor.ltx"},  // the system does not tell
      {"./velkinor", "/usr/local/bin/velkinor", "./velkinor.ltx"},
      {"bin/gen", "/usr/local/bin/velkinor", "bin/gen.ltx"},
      {"C:gen.exe", "C:\\tools\\velkinor.exe", "C:gen.ltx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    EXPECT_EQ(settings_path_of(c.tool, c.program), c.settings);
  }
}

TEST(Driver, FileNameWithoutDirectoryAndExtension) {
  EXPECT_EQ(get_fname("C:\\tools\\gen.exe"), "gen");
  EXPECT_EQ(get_fname("weapons/w_ak74.ltx"), "w_ak74");
  EXPECT_EQ(get_fname("a.b.ltx"), "a.b");
  EXPECT_EQ(get_fname("D:w.ltx"), "w");
  EXPECT_EQ(get_fname("w"), "w");
}

constexpr const char* settings_text =
    "[velkinor]\r\nsuffix_format = _v%d\r\nnum_sections = 4\r\ndispersion_factor = 0.5\r\n";
constexpr const char* weapon = "[wpn]\r\nammo_mag_size = 30\r\nfire_dispersion_base = 0.4\r\n";

// A stop as the Windows console handler asks for it: the main thread sees it
// at its next line and undoes the rewrite itself (on POSIX the signal handler
// undoes it, see the command-line tests; the path is the same there).
class StopTest : public TempDirTest {
 protected:
  void TearDown() override {
    os_set_stop_check_hook(nullptr);
    os_clear_stop();
    TempDirTest::TearDown();
  }
};

// Loads the settings and `files` into `data`, as a run's load pass does.
void load_for_rewrite(ltx_data_t& data, const std::vector<std::string>& files) {
  ltx_init_data(data);
  ASSERT_EQ(ltx_load_file(data, "velkinor.ltx"), 0);
  for (const std::string& file : files) ASSERT_EQ(ltx_load_file(data, file), 0);
  ltx_complete_data(data);
}

// The bytes the load read of `path`.
const ltx_file_t* loaded(const ltx_data_t& data, const std::string& path) {
  for (const std::unique_ptr<ltx_file_t>& file : data.files) {
    if (file->path == path) return file.get();
  }
  return nullptr;
}

// Rewrites `path` as the rewrite pass does, as its first file.
int rewrite_first(const std::string& path, const ltx_data_t& data) {
  rewrite_run_t run;
  run.settings = read_settings(data, "velkinor.ltx");
  return modify_file(path, loaded(data, path), data, run);
}

// What the rewrite of one weapon prints after "Modifying w".
std::string progress() {
  return "dispersion_factor = 0.500000\ndisp_decr = 0.05000\n";
}

// `count` weapon sections, named apart.
std::string many_weapons(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    // Appended piece by piece: g++ 12 at -O2 warns (-Wrestrict) on a
    // literal joined to a temporary string.
    text += '[';
    text += numbered("wpn_", static_cast<long long>(i));
    text += "]\r\nammo_mag_size = 30\r\nfire_dispersion_base = 0.4\r\n";
  }
  return text;
}

// Keeps the file `name` from being removed while it lasts, as another
// program can: on Windows a handle that does not share deleting; on POSIX
// (where nothing keeps a root process from removing a file) a directory put
// in its place, with the file moved aside.
class removal_blocker {
 public:
  explicit removal_blocker(const std::string& name) {
#ifdef _WIN32
    handle_ = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << name;
#else
    std::filesystem::rename(name, name + ".aside");
    write_file(name + "/inside", "x");
#endif
  }
  ~removal_blocker() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
#endif
  }
  removal_blocker(const removal_blocker&) = delete;
  removal_blocker& operator=(const removal_blocker&) = delete;

  // The system's text for the failing removal.
  static std::string error_text() {
#ifdef _WIN32
    return std::strerror(EACCES);
#else
    return std::strerror(EISDIR);
#endif
  }

 private:
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#endif
};

TEST_F(StopTest, StopDuringARewriteLeavesTheFileAsItWasWithoutBackup) {
  write_file("velkinor.ltx", settings_text);
  write_file("w.ltx", weapon);
  ltx_data_t data;
  ltx_init_data(data);
  ASSERT_EQ(ltx_load_file(data, "velkinor.ltx"), 0);
  ASSERT_EQ(ltx_load_file(data, "w.ltx"), 0);
  ltx_complete_data(data);
  os_request_stop();
  int status = 0;
  captured_t got = capture_output([&] { status = rewrite_first("w.ltx", data); });
  ltx_clear_data(data);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(got.out, progress() + "\nStopped: w.ltx restored\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(read_file("w.ltx"), weapon);
  EXPECT_FALSE(file_exists("w.ltx.bak"));
  EXPECT_FALSE(file_exists("w.ltx.velkinor.tmp"));
}

// A stop that the main thread is to take (Windows) comes while the new text
// is written (`at_full_size` false: once its first bytes are on the disk, in
// the middle of the file) or flushed (true: once they all are): the file
// is put back and the run goes no further.
void check_stop_while_writing(bool at_full_size) {
  constexpr std::size_t weapons = 10000;
  const std::string old_text = many_weapons(weapons);
  write_file("velkinor.ltx", settings_text);
  write_file("w.ltx", old_text);
  ltx_data_t data;
  load_for_rewrite(data, {"w.ltx"});
  std::uintmax_t written_at_stop = 0;
  const std::uintmax_t full_size =
      rendered_text(render_file(text_data(old_text), data, read_settings(data, "velkinor.ltx")))
          .size();
  os_set_stop_check_hook([&] {
    std::error_code ignored;
    std::uintmax_t size = std::filesystem::file_size("w.ltx.velkinor.tmp", ignored);
    bool there = size != static_cast<std::uintmax_t>(-1) && size > 0;
    if (written_at_stop == 0 && there && (!at_full_size || size == full_size)) {
      written_at_stop = size;
      os_request_stop();
    }
  });
  int status = 0;
  captured_t got = capture_output([&] { status = rewrite_first("w.ltx", data); });
  ltx_clear_data(data);
  EXPECT_EQ(status, 1);
  if (at_full_size) {
    EXPECT_EQ(written_at_stop, full_size);
  } else {
    EXPECT_GT(written_at_stop, 0U);
    EXPECT_LT(written_at_stop, full_size / 2);
  }
  const std::string stop_line = "\nStopped: w.ltx restored\n";
  std::string lines = progress();
  for (std::size_t i = 1; i < weapons; ++i) lines += "disp_decr = 0.05000\n";
  EXPECT_EQ(got.out, lines + stop_line);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(read_file("w.ltx"), old_text);
  EXPECT_FALSE(file_exists("w.ltx.bak"));
  EXPECT_FALSE(file_exists("w.ltx.velkinor.tmp"));
}

TEST_F(StopTest, StopInTheMiddleOfAFileThroughTheMainThreadsCheck) {
  check_stop_while_writing(false);
}

TEST_F(StopTest, StopDuringTheFinalFlushStillStopsTheRun) {
  check_stop_while_writing(true);
}

TEST_F(StopTest, StopBetweenFilesKeepsTheFinishedFileAndItsBackup) {
  const std::string first = "[wpn_a]\r\nammo_mag_size = 30\r\nfire_dispersion_base = 0.4\r\n";
  write_file("velkinor.ltx", settings_text);
  write_file("a.ltx", first);
  write_file("w.ltx", weapon);
  // The first check after a.ltx is finished: its new text has its name.
  os_set_stop_check_hook([] {
    if (file_exists("a.ltx.bak") && !file_exists("a.ltx.velkinor.tmp")) os_request_stop();
  });
  int status = 0;
  captured_t got = capture_output([&] { status = velkinor_run({"./velkinor", "a.ltx", "w.ltx"}); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(got.out, "Modifying a\ndispersion_factor = 0.500000\ndisp_decr = 0.05000\n\nStopped\n");
  EXPECT_EQ(got.err, "");
  EXPECT_TRUE(read_file("a.ltx").starts_with(first + "[wpn_a_v0]:wpn_a\r\n"));
  EXPECT_EQ(read_file("a.ltx.bak"), first);
  EXPECT_FALSE(file_exists("a.ltx.velkinor.tmp"));
  EXPECT_EQ(read_file("w.ltx"), weapon);
  EXPECT_FALSE(file_exists("w.ltx.bak"));
  EXPECT_FALSE(file_exists("w.ltx.velkinor.tmp"));
}

TEST_F(StopTest, StopWhoseUndoFailsSaysSoAndNeverRestored) {
  // The stop comes at the first check of the rewrite; each case keeps one
  // of the two files that the undo must remove.
  for (const char* kept : {"w.ltx.velkinor.tmp", "w.ltx.bak"}) {
    SCOPED_TRACE(kept);
    for (const char* name : {"w.ltx.velkinor.tmp", "w.ltx.bak"}) {
      std::filesystem::remove_all(name);
      std::filesystem::remove_all(std::string(name) + ".aside");
    }
    write_file("velkinor.ltx", settings_text);
    write_file("w.ltx", weapon);
    ltx_data_t data;
    load_for_rewrite(data, {"w.ltx"});
    std::unique_ptr<removal_blocker> blocker;
    os_set_stop_check_hook([&] {
      if (blocker) return;
      blocker = std::make_unique<removal_blocker>(kept);
      os_request_stop();
    });
    int status = 0;
    captured_t got = capture_output([&] { status = rewrite_first("w.ltx", data); });
    ltx_clear_data(data);
    os_set_stop_check_hook(nullptr);
    os_clear_stop();
    blocker.reset();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(got.out, progress() + "Error removing " + kept + ": " +
                           removal_blocker::error_text() +
                           "\n\nStopped: the rewrite of w.ltx could not be undone completely\n");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(read_file("w.ltx"), weapon);
    EXPECT_TRUE(file_exists(kept));
    const char* other = std::string_view(kept) == "w.ltx.bak" ? "w.ltx.velkinor.tmp" : "w.ltx.bak";
    EXPECT_FALSE(file_exists(other));
  }
}

TEST_F(StopTest, StopAfterLoadingTouchesNothing) {
  write_file("velkinor.ltx", settings_text);
  write_file("w.ltx", weapon);
  os_request_stop();
  int status = 0;
  captured_t got = capture_output([&] { status = velkinor_run({"./velkinor", "w.ltx"}); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(got.out, "\nStopped\n");
  EXPECT_EQ(read_file("w.ltx"), weapon);
  EXPECT_FALSE(file_exists("w.ltx.bak"));
}

// A stop that the main thread is to handle (Windows' console handler) ends
// an undo between files, or in the middle of comparing a file with its
// backup, with the stop line; nothing is renamed after it.
TEST_F(StopTest, StopDuringAnUndoEndsItWithTheStopLine) {
  write_file("w.ltx", weapon);
  write_file("w.ltx.bak", weapon);
  os_request_stop();
  int status = 0;
  ltx_data_t data;
  ltx_init_data(data);
  captured_t got = capture_output([&] { status = undo_file("w.ltx", data, rewrite_run_t{}); });
  ltx_clear_data(data);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(got.out, "");
  got = capture_output([&] { status = velkinor_run({"./velkinor", "--undo", "w.ltx"}); });
  EXPECT_EQ(status, os_stop_status());
  EXPECT_EQ(got.out, "\nStopped\n");
  EXPECT_EQ(read_file("w.ltx"), weapon);
  EXPECT_EQ(read_file("w.ltx.bak"), weapon);
}

#ifndef _WIN32
// The stop comes while the last file is compared with its backup: the
// backup is a named pipe whose writer asks for the stop before it ends the
// text, so the comparison is the stop's first check.
TEST_F(StopTest, StopWhileTheLastFileIsComparedEndsTheUndoWithTheStopLine) {
  write_file("w.ltx", weapon);
  ASSERT_EQ(mkfifo("w.ltx.bak", 0600), 0);
  std::thread writer([] {
    int fd = open("w.ltx.bak", O_WRONLY);
    if (fd < 0) return;
    std::string_view text = weapon;
    ssize_t written = write(fd, text.data(), text.size());
    (void)written;
    os_request_stop();
    close(fd);
  });
  int status = 0;
  captured_t got = capture_output([&] {
    status = velkinor_run({"./velkinor", "--undo", "w.ltx"});
  });
  writer.join();
  EXPECT_EQ(status, os_stop_status());
  EXPECT_EQ(got.out, "\nStopped\n");
  EXPECT_EQ(read_file("w.ltx"), weapon);
  struct stat info {};
  EXPECT_EQ(lstat("w.ltx.bak", &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// The signal handler itself, in a child process that the signal ends: each
// kind of undo plan is carried out before the exit.
TEST_F(StopTest, SignalCarriesOutTheUndoPlanAndEndsWith128PlusTheSignal) {
  struct Case {
    const char* label;
    os_undo_plan_t plan;
    bool backup_is_link;
  };
  const Case cases[] = {
      {"backup link", {"w.ltx", {"w.ltx.velkinor.tmp", "w.ltx.bak"}, ""}, true},
      {"moved backup", {"w.ltx", {"w.ltx", ""}, "w.ltx.bak"}, false},
      {"between the renames", {"w.ltx", {"w.ltx.velkinor.tmp", ""}, "w.ltx.bak"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.backup_is_link) {
      write_file("w.ltx", weapon);
      write_file("w.ltx.bak", weapon);
      write_file("w.ltx.velkinor.tmp", "partial");
    } else if (c.plan.remove[0] == "w.ltx") {
      write_file("w.ltx", "partial");
      write_file("w.ltx.bak", weapon);
    } else {
      // The old text under the backup name, the complete new one beside it.
      std::remove("w.ltx");
      write_file("w.ltx.bak", weapon);
      write_file("w.ltx.velkinor.tmp", "new text");
    }
    EXPECT_EXIT(
        {
          std::freopen("/dev/null", "w", stdout);  // the stop line is not this test's
          os_init_stop();
          os_set_undo_plan(&c.plan);
          std::raise(SIGTERM);
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "");
    EXPECT_EQ(read_file("w.ltx"), weapon);
    EXPECT_FALSE(file_exists("w.ltx.bak"));
    EXPECT_FALSE(file_exists("w.ltx.velkinor.tmp"));
  }
}
#endif

#ifdef _WIN32
// Another program holding a file open is Windows' own way for a file to be
// out of reach (the POSIX build meets permissions instead, in the
// command-line tests run as an unprivileged user). Sharing reading and
// writing, as editors and the game do, lets the file load but not move to its
// backup; sharing nothing keeps it from loading. Either way it stays intact,
// and a dry run says what the run says.
using DriverFileTest = TempDirTest;

TEST_F(DriverFileTest, FileHeldOpenByAnotherProgramIsLeftAlone) {
  struct Case {
    DWORD share;
    std::vector<std::string> args;
    std::string out;
  };
  const std::string not_moved =
      "Modifying w\n" + progress() +
      "Error renaming w.ltx to w.ltx.bak: Permission denied\nError adjusting w.ltx\n";
  const char* not_loaded = "Error opening file 'w.ltx': Permission denied\nError loading w.ltx\n";
  const Case cases[] = {
      {FILE_SHARE_READ | FILE_SHARE_WRITE, {".\\velkinor", "w.ltx"}, not_moved},
      {FILE_SHARE_READ | FILE_SHARE_WRITE, {".\\velkinor", "--dry-run", "w.ltx"}, not_moved},
      {0, {".\\velkinor", "w.ltx"}, not_loaded},
      {0, {".\\velkinor", "--dry-run", "w.ltx"}, not_loaded},
  };
  write_file("velkinor.ltx", settings_text);
  write_file("w.ltx", weapon);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.args[1] << ": " << c.out);
    HANDLE held = CreateFileA("w.ltx", GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    int status = 0;
    captured_t got = capture_output([&] { status = velkinor_run(c.args); });
    CloseHandle(held);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(read_file("w.ltx"), weapon);
    EXPECT_FALSE(file_exists("w.ltx.bak"));
  }
}
#endif

}  // namespace

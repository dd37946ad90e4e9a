#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ltx/ltx.h"
#include "platform/os.h"
#include "rewrite/rewrite.h"
#include "test_util.h"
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
    os_clear_stop();
    TempDirTest::TearDown();
  }
};

TEST_F(StopTest, StopDuringARewriteLeavesTheFileAsItWasWithoutBackup) {
  write_file("velkinor.ltx", settings_text);
  write_file("w.ltx", weapon);
  ltx_data_t data;
  ltx_init_data(data);
  ASSERT_EQ(ltx_load_file(data, "velkinor.ltx"), 0);
  ASSERT_EQ(ltx_load_file(data, "w.ltx"), 0);
  ltx_complete_data(data);
  variant_settings_t settings;
  os_request_stop();
  int status = 0;
  captured_t got = capture_output([&] { status = modify_file("w.ltx", data, settings); });
  ltx_clear_data(data);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(got.out, "\nStopped: w.ltx restored\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(read_file("w.ltx"), weapon);
  EXPECT_FALSE(file_exists("w.ltx.bak"));
  EXPECT_FALSE(file_exists("w.ltx.velkinor.tmp"));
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
  captured_t got = capture_output([&] { status = undo_file("w.ltx"); });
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.backup_is_link) {
      write_file("w.ltx", weapon);
      write_file("w.ltx.bak", weapon);
      write_file("w.ltx.velkinor.tmp", "partial");
    } else {
      write_file("w.ltx", "partial");
      write_file("w.ltx.bak", weapon);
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
// backup; sharing nothing keeps it from loading. Either way it stays intact.
using DriverFileTest = TempDirTest;

TEST_F(DriverFileTest, FileHeldOpenByAnotherProgramIsLeftAlone) {
  struct Case {
    DWORD share;
    const char* out;
  };
  const Case cases[] = {
      {FILE_SHARE_READ | FILE_SHARE_WRITE,
       "Modifying w\nError renaming w.ltx to w.ltx.bakError adjusting w.ltx\n"},
      {0, "Error opening file 'w.ltx'Error loading w.ltx\n"},
  };
  write_file("velkinor.ltx", settings_text);
  write_file("w.ltx", weapon);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    HANDLE held = CreateFileA("w.ltx", GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    int status = 0;
    captured_t got = capture_output([&] { status = velkinor_run({"velkinor", "w.ltx"}); });
    CloseHandle(held);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, "Permission denied\n");
    EXPECT_EQ(read_file("w.ltx"), weapon);
    EXPECT_FALSE(file_exists("w.ltx.bak"));
  }
}
#endif

}  // namespace

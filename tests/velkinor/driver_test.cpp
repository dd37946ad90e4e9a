#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"
#include "velkinor/velkinor.h"

#ifdef _WIN32
#include <windows.h>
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

TEST(Driver, FileNameWithoutDirectoryAndExtension) {
  EXPECT_EQ(get_fname("C:\\tools\\gen.exe"), "gen");
  EXPECT_EQ(get_fname("weapons/w_ak74.ltx"), "w_ak74");
  EXPECT_EQ(get_fname("a.b.ltx"), "a.b");
  EXPECT_EQ(get_fname("D:w.ltx"), "w");
  EXPECT_EQ(get_fname("w"), "w");
}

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
  const std::string weapon = "[wpn]\r\nammo_mag_size = 30\r\nfire_dispersion_base = 0.4\r\n";
  write_file(
      "velkinor.ltx",
      "[velkinor]\r\nsuffix_format = _v%d\r\nnum_sections = 4\r\ndispersion_factor = 0.5\r\n");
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

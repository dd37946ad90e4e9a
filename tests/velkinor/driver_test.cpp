#include <gtest/gtest.h>

#include "velkinor/velkinor.h"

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

}  // namespace

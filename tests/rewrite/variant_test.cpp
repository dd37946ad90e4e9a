#include <string>
#include <vector>

#include "rewrite/rewrite.h"
#include "test_util.h"

namespace {

const char* const default_settings =
    "[velkinor]\nsuffix_format = _v%d\nnum_sections = 4\ndispersion_factor = 0.5\n";

const char* const weapons =
    "[wpn_base]\nammo_mag_size = 30\nfire_dispersion_base = 0.4\n"
    "[wpn_a]:wpn_base\n"
    "[wpn_a_v3]:wpn_a\n[pistol_v12x]\nammo_mag_size = 7\nfire_dispersion_base = 1\n"
    "[empty_mag]\nammo_mag_size =\nfire_dispersion_base = 0.3\n"
    "[zero_mag]\nammo_mag_size = 0\nfire_dispersion_base = 0.3\n"
    "[no_mag]\nfire_dispersion_base = 0.3\n"
    "[no_disp]\nammo_mag_size = 5\nfire_dispersion_base =\n"
    "[text_disp]\nammo_mag_size = 5\nfire_dispersion_base = wide\n"
    "[big_mag]\nammo_mag_size = 99999999999\nfire_dispersion_base = 2\n";

// The variant sections written after weapon `name`, numbered from 0 with the
// suffix "_vN", one for each dispersion.
std::string variants(const std::string& name, const std::vector<std::string>& dispersions) {
  std::string text;
  for (std::size_t n = 0; n < dispersions.size(); ++n) {
    text += "[" + name + "_v" + std::to_string(n) + "]:" + name +
            "\r\nfire_dispersion_base = " + dispersions[n] +
            "\r\nquest_item           = true\r\n\r\n";
  }
  return text;
}

std::string five_variants(const std::string& name) {
  return variants(name, {"0.40000", "0.35000", "0.30000", "0.25000", "0.20000"});
}

class VariantTest : public TempDirTest {
 protected:
  void TearDown() override {
    ltx_clear_data(data);
    TempDirTest::TearDown();
  }

  // Loads the settings and the weapons into a fresh store; fails when
  // either file does not load.
  ::testing::AssertionResult load(const std::string& settings_text,
                                  const std::string& file_text = weapons) {
    write_file("settings.ltx", settings_text);
    write_file("w.ltx", file_text);
    ltx_init_data(data);
    int settings_status = 1;
    int file_status = 1;
    loaded = capture_output([&] {
      settings_status = ltx_load_file(data, "settings.ltx");
      file_status = ltx_load_file(data, "w.ltx");
    });
    ltx_complete_data(data);
    settings = read_settings(data);
    if (settings_status == 0 && file_status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "loading printed: " << loaded.out << loaded.err;
  }

  // Processes a section whose raw text is `text`; returns what the new file
  // receives for it.
  std::string process(const std::string& name, const std::string& text) {
    chunk_t chunk{name, text};
    rendered_file_t out;
    out.text = text;
    process_chunk(chunk, data, settings, out);
    printed = messages_of(out, false);
    changed = out.changed;
    return rendered_text(out);
  }

  ltx_data_t data;
  variant_settings_t settings;
  captured_t loaded;
  std::string printed;
  bool changed = false;
};

TEST_F(VariantTest, WeaponGetsFiveGradedVariants) {
  ASSERT_TRUE(load(default_settings));
  EXPECT_EQ(process("wpn_a", "[wpn_a]:wpn_base\n"),
            "[wpn_a]:wpn_base\r\n" + five_variants("wpn_a"));
  EXPECT_EQ(printed, "disp_decr = 0.05000\n");
  EXPECT_TRUE(changed);
  EXPECT_EQ(process("wpn_base", "[wpn_base]\n"), "[wpn_base]\r\n" + five_variants("wpn_base"));
  EXPECT_EQ(settings_line(settings), "dispersion_factor = 0.500000\n");
}

TEST_F(VariantTest, LastLineWithoutBreakGetsOneBeforeTheVariants) {
  ASSERT_TRUE(load(default_settings));
  EXPECT_EQ(process("wpn_a", "[wpn_a]:wpn_base\n; end"),
            "[wpn_a]:wpn_base\r\n; end\r\n" + five_variants("wpn_a"));
}

TEST_F(VariantTest, SectionsThatAreNoWeaponStayAsTheyAre) {
  ASSERT_TRUE(load(default_settings));
  for (const char* name : {"empty_mag", "zero_mag", "no_mag", "no_disp", "text_disp"}) {
    SCOPED_TRACE(name);
    std::string text = std::string("[") + name + "]\nx\n";
    EXPECT_EQ(process(name, text), std::string("[") + name + "]\r\nx\r\n");
    EXPECT_FALSE(changed);
  }
  // A magazine size beyond the int range still counts as not 0.
  EXPECT_EQ(process("big_mag", "[big_mag]\n"),
            "[big_mag]\r\n" +
                variants("big_mag", {"2.00000", "1.75000", "1.50000", "1.25000", "1.00000"}));
  EXPECT_TRUE(changed);
}

TEST_F(VariantTest, LeftoverVariantsAreDropped) {
  ASSERT_TRUE(load(default_settings));
  EXPECT_EQ(process("wpn_a_v3", "[wpn_a_v3]:wpn_a\nx\n"), "");
  EXPECT_EQ(process("pistol_v12x", "[pistol_v12x]\n"), "");
  EXPECT_FALSE(changed);
}

TEST_F(VariantTest, LeftoverVariantsAreDroppedUpToNumSectionsPlus999) {
  // An earlier run with 1004 variants left [w_v1003]; a run with 4 drops
  // it still (1003 <= 4 + 999), and keeps the one past that.
  ASSERT_TRUE(
      load("[velkinor]\nsuffix_format = _v%04d\nnum_sections = 4\ndispersion_factor = 0.5\n",
           "[w_v1003]\n[w_v1004]\n[w_v0003]\n"));
  EXPECT_EQ(process("w_v1003", "[w_v1003]\n"), "");
  EXPECT_EQ(process("w_v0003", "[w_v0003]\n"), "");
  EXPECT_EQ(process("w_v1004", "[w_v1004]\n"), "[w_v1004]\r\n");
}

TEST_F(VariantTest, NoLineBreakIsAddedWhereNoVariantFollows) {
  // A negative num_sections writes no variant: the last line keeps its
  // bytes, at the end of the file and where a line is cut into pieces of
  // 999 characters before the next header.
  ASSERT_TRUE(
      load("[velkinor]\nsuffix_format = _v%d\nnum_sections = -3\ndispersion_factor = 0.5\n"));
  EXPECT_EQ(process("wpn_a", "[wpn_a]:wpn_base\n; end"), "[wpn_a]:wpn_base\r\n; end");
  std::string cut = "[wpn_a]:wpn_base\nk = " + std::string(995, 'x') + "[wpn_base]\n";
  rendered_file_t out = render_file(cut, data, settings);
  EXPECT_TRUE(out.changed);
  EXPECT_EQ(rendered_text(out), std::string(cut).insert(cut.size() - 1, "\r").insert(16, "\r"));
}

TEST_F(VariantTest, SectionMissingFromTheStoreIsWarnedAndKept) {
  ASSERT_TRUE(load(default_settings));
  EXPECT_EQ(process("wpn_a\n", "[wpn_a\nk = 1\n"), "[wpn_a\r\nk = 1\r\n");
  EXPECT_EQ(printed, "WARNING: can't find section [wpn_a\n]\n");
}

TEST_F(VariantTest, VariantCountsAndSteps) {
  struct Case {
    const char* num_sections;
    const char* factor;
    const char* printed;
    const char* written;
  };
  const Case cases[] = {
      {"0", "0.5", "disp_decr = inf\n",
       "[wpn_base_v0]:wpn_base\r\nfire_dispersion_base = 0.40000\r\nquest_item           = "
       "true\r\n\r\n"},
      {"-3", "0.5", "disp_decr = -0.06667\n", ""},
      {"2", "0", "disp_decr = 0.00000\n",
       "[wpn_base_v0]:wpn_base\r\nfire_dispersion_base = 0.40000\r\nquest_item           = "
       "true\r\n\r\n"
       "[wpn_base_v1]:wpn_base\r\nfire_dispersion_base = 0.40000\r\nquest_item           = "
       "true\r\n\r\n"
       "[wpn_base_v2]:wpn_base\r\nfire_dispersion_base = 0.40000\r\nquest_item           = "
       "true\r\n\r\n"},
      {"1", "x", "disp_decr = 0.00000\n",
       "[wpn_base_v0]:wpn_base\r\nfire_dispersion_base = 0.40000\r\nquest_item           = "
       "true\r\n\r\n"
       "[wpn_base_v1]:wpn_base\r\nfire_dispersion_base = 0.40000\r\nquest_item           = "
       "true\r\n\r\n"},
      {"three", "0.5", "disp_decr = inf\n",
       "[wpn_base_v0]:wpn_base\r\nfire_dispersion_base = 0.40000\r\nquest_item           = "
       "true\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.num_sections);
    ASSERT_TRUE(load(std::string("[velkinor]\nsuffix_format = _v%d\nnum_sections = ") +
                     c.num_sections + "\ndispersion_factor = " + c.factor + "\n"));
    EXPECT_EQ(process("wpn_base", "[wpn_base]\n"), std::string("[wpn_base]\r\n") + c.written);
    EXPECT_TRUE(changed);
    EXPECT_EQ(printed, c.printed);
    ltx_clear_data(data);
  }
}

TEST_F(VariantTest, StepsAreRoundedTo32BitFloats) {
  ASSERT_TRUE(load("[velkinor]\nsuffix_format = -%02X\nnum_sections = 3\ndispersion_factor = 0.3\n",
                   "[w]\nammo_mag_size = 1\nfire_dispersion_base = 0.7\n"));
  // 0.3f * 0.7f / 3 = 0.07 rounded to float; each subtraction rounded too.
  EXPECT_EQ(process("w", "[w]\n"),
            "[w]\r\n"
            "[w-00]:w\r\nfire_dispersion_base = 0.70000\r\nquest_item           = true\r\n\r\n"
            "[w-01]:w\r\nfire_dispersion_base = 0.63000\r\nquest_item           = true\r\n\r\n"
            "[w-02]:w\r\nfire_dispersion_base = 0.56000\r\nquest_item           = true\r\n\r\n"
            "[w-03]:w\r\nfire_dispersion_base = 0.49000\r\nquest_item           = true\r\n\r\n");
  EXPECT_EQ(printed, "disp_decr = 0.07000\n");
  EXPECT_EQ(settings_line(settings), "dispersion_factor = 0.300000\n");
}

TEST_F(VariantTest, MissingOrRefusedSettingsWriteNothingAtEverySection) {
  struct Case {
    const char* settings;
    const char* message;
  };
  const Case cases[] = {
      {"[other]\n", "ERROR: can't find setting config section\n"},
      {"[velkinor]\nnum_sections = 4\ndispersion_factor = 0.5\n",
       "ERROR: can't find suffix_format\n"},
      {"[velkinor]\nsuffix_format =\nnum_sections = 4\n", "ERROR: can't find suffix_format\n"},
      {"[velkinor]\nsuffix_format = _v%d\ndispersion_factor = 0.5\n",
       "ERROR: can't find num_sections\n"},
      {"[velkinor]\nsuffix_format = _v%d\nnum_sections = 4\n",
       "ERROR: can't find dispersion_factor\n"},
      {"[velkinor]\nsuffix_format = _v%s\nnum_sections = 4\ndispersion_factor = 0.5\n",
       "ERROR: bad suffix_format '_v%s'\n"},
      {"[velkinor]\nsuffix_format = _v%d\nnum_sections = 2147482648\ndispersion_factor = 0.5\n",
       "ERROR: bad num_sections '2147482648'\n"},
      {"[velkinor]\nsuffix_format = _v%d\nnum_sections = -2147483649\ndispersion_factor = 0.5\n",
       "ERROR: bad num_sections '-2147483649'\n"},
      // Every variant would get the same name.
      {"[velkinor]\nsuffix_format = _v\nnum_sections = 1\ndispersion_factor = 0.5\n",
       "ERROR: bad suffix_format '_v'\n"},
      // Negative dispersions, "nan" or "inf" in every variant.
      {"[velkinor]\nsuffix_format = _v%d\nnum_sections = 4\ndispersion_factor = 1.0001\n",
       "ERROR: bad dispersion_factor '1.0001'\n"},
      {"[velkinor]\nsuffix_format = _v%d\nnum_sections = 4\ndispersion_factor = nan\n",
       "ERROR: bad dispersion_factor 'nan'\n"},
      {"[velkinor]\nsuffix_format = _v%d\nnum_sections = 4\ndispersion_factor = -inf\n",
       "ERROR: bad dispersion_factor '-inf'\n"},
      {"[velkinor]\nsuffix_format = _v%d\nnum_sections = 4\ndispersion_factor = 1e40\n",
       "ERROR: bad dispersion_factor '1e40'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    ASSERT_TRUE(load(c.settings));
    EXPECT_FALSE(settings.read);
    for (const char* section : {"wpn_base", "no_mag"}) {
      EXPECT_EQ(process(section, std::string("[") + section + "]\n"), "");
      EXPECT_EQ(printed, c.message);
      EXPECT_FALSE(changed);
    }
    ltx_clear_data(data);
  }
}

TEST_F(VariantTest, SettingsAtTheEdgesOfTheRefusedOnesAreAccepted) {
  // One variant needs no number in its suffix; a factor of 1 brings the
  // last variant to 0, a negative one makes the variants spread more.
  struct Case {
    const char* suffix;
    const char* count;
    const char* factor;
  };
  const Case cases[] = {{"_v", "0", "0.5"},
                        {"_v", "-1", "0.5"},
                        {"_v%d", "4", "1"},
                        {"_v%d", "4", "-0.5"},
                        {"_v%d", "4", "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.suffix << " " << c.count << " " << c.factor);
    ASSERT_TRUE(load(std::string("[velkinor]\nsuffix_format = ") + c.suffix +
                     "\nnum_sections = " + c.count + "\ndispersion_factor = " + c.factor + "\n"));
    EXPECT_TRUE(settings.read) << settings.refusal;
    ltx_clear_data(data);
  }
}

TEST_F(VariantTest, LargestAllowedNumSectionsIsAccepted) {
  ASSERT_TRUE(load(
      "[velkinor]\nsuffix_format = _v%d\nnum_sections = 2147482647\ndispersion_factor = 0.5\n"));
  EXPECT_EQ(process("wpn_a_v3", "[wpn_a_v3]\n"), "");
  EXPECT_TRUE(settings.read);
  EXPECT_EQ(settings.num_sections, 2147482647);
}

}  // namespace

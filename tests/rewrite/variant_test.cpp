#include <string>
#include <vector>

#include "rewrite/rewrite.h"
#include "test_util.h"

namespace {

// With these settings a weapon of dispersion 0.4 has a step of 0.4 * 0.5 / 4 = 0.05. Variants are
// numbered 0 to 4 inclusive, which makes five for num_sections = 4.
const char* const default_settings =
    "[velkinor]\nsuffix_format = _v%d\nnum_sections = 4\ndispersion_factor = 0.5\n";

// wpn_a has no values of its own and counts as a weapon only through its parent wpn_base. The
// sections from empty_mag to text_disp each spoil one of the two values a weapon needs.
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
  // The store is cleared here even when a test stops early at a failed ASSERT. Tests that load in
  // a loop have already cleared it by then, so this can be a second clearing.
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
    settings = read_settings(data, "settings.ltx");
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

// One unusable value is enough to get no variants: the magazine size is empty, 0 or absent, or the
// dispersion is empty or not a number. Only the line breaks of such a section change, and that
// does not set the flag.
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

// Both sections have a magazine size and a dispersion, one of them inherited, so it is the name
// that drops them. Text after the digits, as in _v12x, does not save a section.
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
  // Built by appending: g++ 12 takes an insert for an overlapping copy in
  // optimised builds (-Wrestrict).
  std::string expected = "[wpn_a]:wpn_base\r\nk = ";
  expected.append(995, 'x').append("[wpn_base]\r\n");
  EXPECT_EQ(rendered_text(out), expected);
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

TEST_F(VariantTest, SettingsAreReadStrictlyAndRefusedInOneLineNamingTheFileAndTheKey) {
  const std::string in = "' in settings.ltx: ";
  const std::string count = in + "a whole number of at most 10000 is needed";
  const std::string factor = in + "a decimal number of at most 1 is needed";
  auto with = [](const char* suffix, const char* sections, const char* factor_text) {
    return std::string("[velkinor]\nsuffix_format = ") + suffix + "\nnum_sections = " + sections +
           "\ndispersion_factor = " + factor_text + "\n";
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[other]\n", "ERROR: can't find setting config section in settings.ltx"},
      {"[velkinor]\nnum_sections = 4\ndispersion_factor = 0.5\n",
       "ERROR: can't find suffix_format in settings.ltx"},
      {"[velkinor]\nsuffix_format =\nnum_sections = 4\n",
       "ERROR: can't find suffix_format in settings.ltx"},
      {"[velkinor]\nsuffix_format = _v%d\ndispersion_factor = 0.5\n",
       "ERROR: can't find num_sections in settings.ltx"},
      {"[velkinor]\nsuffix_format = _v%d\nnum_sections = 4\n",
       "ERROR: can't find dispersion_factor in settings.ltx"},
      {with("_v%s", "4", "0.5"),
       "ERROR: bad suffix_format '_v%s" + in +
           "it may hold one number, as %d, %i, %o, %u, %x or %X with flags, a width and a "
           "precision up to 99"},
      // The headers would load back as other names, or be cut at a comment.
      {with("[%d]", "4", "0.5"),
       "ERROR: bad suffix_format '[%d]" + in + "a ']' would end the variants' names"},
      {with("-%.0d-", "4", "0.5"),
       "ERROR: bad suffix_format '-%.0d-" + in + "a '--' would begin a comment in their headers"},
      {with("/%.0d/", "4", "0.5"),
       "ERROR: bad suffix_format '/%.0d/" + in + "a '//' would begin a comment in their headers"},
      // Every variant would get the same name.
      {with("_v", "1", "0.5"),
       "ERROR: bad suffix_format '_v" + in +
           "without a number in it, a weapon's variants would all get one name"},
      {with("_v%d", "four", "0.5"), "ERROR: bad num_sections 'four" + count},
      {with("_v%d", "4.5", "0.5"), "ERROR: bad num_sections '4.5" + count},
      {with("_v%d", "0x10", "0.5"), "ERROR: bad num_sections '0x10" + count},
      {with("_v%d", "10001", "0.5"), "ERROR: bad num_sections '10001" + count},
      {with("_v%d", "10000000", "0.5"), "ERROR: bad num_sections '10000000" + count},
      {with("_v%d", "-2147483649", "0.5"), "ERROR: bad num_sections '-2147483649" + count},
      {with("_v%d", "4", "0,5"), "ERROR: bad dispersion_factor '0,5" + factor},
      {with("_v%d", "4", "abc"), "ERROR: bad dispersion_factor 'abc" + factor},
      {with("_v%d", "4", "0.5abc"), "ERROR: bad dispersion_factor '0.5abc" + factor},
      {with("_v%d", "4", "."), "ERROR: bad dispersion_factor '." + factor},
      {with("_v%d", "4", "5e"), "ERROR: bad dispersion_factor '5e" + factor},
      // Negative dispersions, "nan" or "inf" in every variant.
      {with("_v%d", "4", "1.0001"), "ERROR: bad dispersion_factor '1.0001" + factor},
      {with("_v%d", "4", "nan"), "ERROR: bad dispersion_factor 'nan" + factor},
      {with("_v%d", "4", "-inf"), "ERROR: bad dispersion_factor '-inf" + factor},
      {with("_v%d", "4", "1e40"), "ERROR: bad dispersion_factor '1e40" + factor},
  };
  for (const auto& [text, refusal] : cases) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(load(text));
    EXPECT_FALSE(settings.read);
    EXPECT_EQ(settings.refusal, refusal);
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
    int read_count;
    float read_factor;
  };
  const Case cases[] = {{"_v", "0", "0.5", 0, 0.5F},
                        {"_v", "-1", "0.5", -1, 0.5F},
                        {"_v%d", "4", "1", 4, 1.0F},
                        {"_v%d", "4", "-0.25", 4, -0.25F},
                        {"_v%d", "+4", "5e-1", 4, 0.5F},
                        {"_v%d", "10000", ".5", 10000, 0.5F},
                        {"_v%d", "4", "1.", 4, 1.0F},
                        {"_v%d", "4", "0", 4, 0.0F},
                        {"_v%d", "-2147483648", "1E-1", -2147483647 - 1, 0.1F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.suffix << " " << c.count << " " << c.factor);
    ASSERT_TRUE(load(std::string("[velkinor]\nsuffix_format = ") + c.suffix + "\nnum_sections = " +
                     c.count + "\ndispersion_factor = " + c.factor + "   ; a comment\n"));
    EXPECT_TRUE(settings.read) << settings.refusal;
    EXPECT_EQ(settings.num_sections, c.read_count);
    EXPECT_EQ(settings.dispersion_factor, c.read_factor);
    ltx_clear_data(data);
  }
}

TEST_F(VariantTest, SkippedSectionsAreKeptAsTheyAreWeaponsOrNot) {
  // Blanks around the names and empty names between commas are no names.
  ASSERT_TRUE(
      load(std::string(default_settings) + "skip_sections = wpn_a , pistol_v12x,, no_such\n"));
  ASSERT_TRUE(settings.read) << settings.refusal;
  EXPECT_EQ(settings.skipped, (std::vector<std::string>{"wpn_a", "pistol_v12x", "no_such"}));
  EXPECT_EQ(process("wpn_a", "[wpn_a]:wpn_base\n"), "[wpn_a]:wpn_base\r\n");
  EXPECT_FALSE(changed);
  // A name that holds a variant's suffix is kept when it is skipped.
  EXPECT_EQ(process("pistol_v12x", "[pistol_v12x]\n"), "[pistol_v12x]\r\n");
  EXPECT_EQ(process("wpn_a_v3", "[wpn_a_v3]:wpn_a\n"), "");
  EXPECT_EQ(process("wpn_base", "[wpn_base]\n"), "[wpn_base]\r\n" + five_variants("wpn_base"));
}

}  // namespace

#include <cstdio>
#include <optional>
#include <string>

#include "rewrite/rewrite.h"
#include "test_util.h"
#include "text/c_numbers.h"
#include "text/text_mode.h"

namespace {

std::string settings(const std::string& suffix, const std::string& count,
                     const std::string& factor = "0.5") {
  return "[velkinor]\nsuffix_format = " + suffix + "\nnum_sections = " + count +
         "\ndispersion_factor = " + factor + "\n";
}

constexpr const char* default_settings =
    "[velkinor]\nsuffix_format = _v%d\nnum_sections = 4\ndispersion_factor = 0.5\n";

std::string weapon(const std::string& name, const std::string& eol = "\r\n",
                   const std::string& disp = "0.4") {
  return "[" + name + "]" + eol + "ammo_mag_size = 30" + eol + "fire_dispersion_base = " + disp +
         eol;
}

// One variant as a rewrite writes it, with the CR LF line ends of the disk.
std::string variant(const std::string& name, const std::string& suffix, const std::string& disp) {
  return "[" + name + suffix + "]:" + name + "\r\nfire_dispersion_base = " + disp +
         "\r\nquest_item           = true\r\n\r\n";
}

// Runs refuse a dispersion factor above 1, infinite or NaN now, and a
// suffix that holds a ']', but earlier runs wrote files with them, which an
// undo must still know: the settings `settings_text` as those runs took
// them.
variant_settings_t older_settings(const std::string& settings_text) {
  auto value = [&](const std::string& key) {
    std::size_t at = settings_text.find(key + " = ") + key.size() + 3;
    return settings_text.substr(at, settings_text.find('\n', at) - at);
  };
  variant_settings_t older;
  EXPECT_TRUE(parse_suffix_format(value("suffix_format"), older.suffix));
  EXPECT_EQ(scan_integer(value("num_sections"), older.num_sections), scan_int_result::ok);
  EXPECT_TRUE(scan_float(value("dispersion_factor"), older.dispersion_factor));
  older.read = true;
  return older;
}

// Rewrites `original` as "w.ltx" with the settings `settings_text`, as a
// run does; returns the new text, with the old one left in "w.ltx.bak".
std::string rewrite(const std::string& settings_text, const std::string& original) {
  write_file("velkinor.ltx", settings_text);
  write_file("w.ltx", original);
  std::remove("w.ltx.bak");
  ltx_data_t data;
  ltx_init_data(data);
  int status = 1;
  captured_t got = capture_output([&] {
    if (ltx_load_file(data, "velkinor.ltx") != 0 || ltx_load_file(data, "w.ltx") != 0) return;
    ltx_complete_data(data);
    rewrite_run_t run;
    run.settings = read_settings(data, "velkinor.ltx");
    if (!run.settings.read) run.settings = older_settings(settings_text);
    status = modify_file("w.ltx", data.files.back().get(), data, run);
  });
  ltx_clear_data(data);
  EXPECT_EQ(status, 0) << got.out << got.err;
  EXPECT_TRUE(file_exists("w.ltx.bak")) << got.out;
  return read_file("w.ltx");
}

// What the undo's check finds for `file` against the backup "w.ltx.bak",
// with the store loaded as a run over it loads it (`settings_text` as the
// settings file, which the check needs none of).
run_output_check_t check_of(const std::string& file,
                            const std::string& settings_text = default_settings) {
  write_file("velkinor.ltx", settings_text);
  std::string backup = read_file("w.ltx.bak");
  ltx_data_t data;
  ltx_init_data(data);
  data.quiet = true;
  ltx_load_file(data, "velkinor.ltx");
  ltx_load_file(data, "w.ltx.bak");
  ltx_complete_data(data);
  run_output_check_t found = check_run_output(text_data(backup), file, data);
  ltx_clear_data(data);
  return found;
}

bool check(const std::string& file) {
  return check_of(file).matches;
}

// `text` with its first `from` replaced by `to`.
std::string replaced(const std::string& text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : std::string(text).replace(at, from.size(), to);
}

using UndoCheckTest = TempDirTest;

// Each case is rewritten by the real rewrite with its settings, once or twice
// (the second run over the first run's output); what the last run wrote is
// what a run made from its backup.
TEST_F(UndoCheckTest, WhatARewriteWroteIsRecognisedWhateverItsSettings) {
  struct Case {
    const char* label;
    std::string original;
    std::string first_settings;
    std::string second_settings;  // empty: one run only
  };
  const std::string two = weapon("wpn_a") + "[box]\r\nsize = 1\r\n" + weapon("wpn_b");
  // The piece after 999 characters begins with '[': the section ends in the
  // middle of the line, which then gets a line break before the variants.
  const std::string long_line = weapon("wpn") + "k = " + std::string(995, 'x') + "[cut]\r\n";
  const Case cases[] = {
      {"default settings", weapon("wpn"), default_settings, ""},
      {"text before the first header", "; head\r\n#include \"none.ltx\"\r\n\r\n" + two,
       default_settings, ""},
      {"other suffix and count", two, settings("_x%03d", "2"), ""},
      {"a suffix with ] and :", two, settings("]:x]%d:", "2"), ""},
      {"one variant", two, settings("_v%d", "0"), ""},
      {"no variant at all", two, settings("_v%d", "-3"), ""},
      {"LF line ends", weapon("wpn", "\n") + "[box]\n", default_settings, ""},
      {"no final line break", "[wpn]\r\nammo_mag_size = 30\r\nfire_dispersion_base = 0.4",
       default_settings, ""},
      {"a 0x1A ends the text", weapon("wpn") + "k = 1\x1a[lost]\r\n", default_settings, ""},
      {"8-bit text and NUL",
       "; \xc0\xe2\xf2\r\n" + weapon("wpn") + std::string("n = a\0b\r\n", 9) + "\xe0\xe1\r\n",
       default_settings, ""},
      {"CR CR LF and a lone CR",
       "[wpn]\r\r\nammo_mag_size = 30\r\nx = a\rb\r\n" +
           std::string("fire_dispersion_base = 0.4\r\n"),
       default_settings, ""},
      {"header without ]", weapon("wpn") + "[open\r\nk = 1\r\n", default_settings, ""},
      {"a piece of a long line read as a header", long_line, default_settings, ""},
      {"second run, same settings", two, default_settings, default_settings},
      {"second run, other suffix", two, default_settings, settings("_x%d", "2")},
      {"second run, more variants", two, settings("_v%d", "1"), settings("_v%d", "6")},
      {"second run, fewer variants", two, settings("_v%d", "6"), settings("_v%d", "1")},
      {"second run, no final line break", "[wpn]\r\nammo_mag_size = 30\r\nfire_dispersion_base = 1",
       default_settings, settings("_y%d", "1")},
      {"another factor", two, settings("_v%d", "4", "0.9"), ""},
      {"a negative factor", two, settings("_v%d", "3", "-0.5"), ""},
      {"a factor that takes the numbers past zero", two, settings("_v%d", "7", "1.7"), ""},
      {"a factor of zero", two, settings("_v%d", "2", "0"), ""},
      {"an infinite factor", two, settings("_v%d", "2", "inf"), ""},
      {"a factor that is no number", two, settings("_v%d", "2", "nan"), ""},
      {"one variant of each weapon, another factor", two, settings("_v%d", "0", "7"), ""},
      {"dispersions of every kind",
       weapon("w_zero", "\r\n", "0") + weapon("w_small", "\r\n", "-0.000013") +
           weapon("w_tiny", "\r\n", "1e-30") + weapon("w_big", "\r\n", "123456.7") +
           weapon("w_huge", "\r\n", "3e38") + weapon("w_inf", "\r\n", "inf") +
           weapon("w_minus_inf", "\r\n", "-inf") + weapon("w_nan", "\r\n", "nan") +
           weapon("w_last", "\r\n", "0.7"),
       default_settings, ""},
      {"second run, another factor", two, settings("_v%d", "4", "0.25"),
       settings("_x%d", "3", "2")},
      {"a weapon skipped", two, std::string(default_settings) + "skip_sections = wpn_b\n", ""},
      {"a section of the user's own kept by its name", weapon("wpn") + "[pistol_v12x]\r\nk = 1\r\n",
       std::string(default_settings) + "skip_sections = pistol_v12x\n", ""},
      {"second run, skipping a weapon that has variants", two, default_settings,
       std::string(default_settings) + "skip_sections = wpn_a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string written = rewrite(c.first_settings, c.original);
    if (!c.second_settings.empty()) written = rewrite(c.second_settings, written);
    EXPECT_EQ(check(written), true);
  }
}

// A run's output edited by hand in any way is refused.
TEST_F(UndoCheckTest, AnyChangeAfterTheRunIsRefused) {
  const std::string original =
      "; weapons\r\n" + weapon("wpn_a") + "[box]\r\nsize = 1\r\n" + weapon("wpn_b") + "; end";
  const std::string written = rewrite(settings("_x%d", "2"), original);
  ASSERT_EQ(check(written), true);
  auto edited = [&](const std::string& from, const std::string& to) {
    return replaced(written, from, to);
  };
  struct Case {
    const char* label;
    std::string file;
  };
  const Case cases[] = {
      {"a value", edited("size = 1", "size = 2")},
      {"a comment", edited("; weapons", "; weapon")},
      {"a line end", edited("size = 1\r\n", "size = 1\n")},
      {"a line added", edited("[box]\r\n", "[box]\r\nnew = 1\r\n")},
      {"a line removed", edited("ammo_mag_size = 30\r\n", "")},
      {"a line added to a variant",
       edited("quest_item           = true\r\n\r\n[wpn_a_x1]",
              "quest_item           = true\r\nk = 1\r\n\r\n[wpn_a_x1]")},
      {"a variant's quest_item", edited("quest_item           = true", "quest_item = true")},
      {"a variant's parent", edited("[wpn_a_x1]:wpn_a", "[wpn_a_x1]:wpn_b")},
      {"a variant's name", edited("[wpn_a_x1]:wpn_a", "[wpn_b_x1]:wpn_a")},
      {"a variant's suffix", edited("[wpn_a_x1]:wpn_a", "[wpn_a_y1]:wpn_a")},
      {"a variant removed", edited(variant("wpn_a", "_x2", "0.20000"), "")},
      {"a variant added",
       edited(variant("wpn_a", "_x2", "0.20000"),
              variant("wpn_a", "_x2", "0.20000") + variant("wpn_a", "_x3", "0.10000"))},
      {"a variant's line end", edited("true\r\n", "true \n")},
      {"a variant's blank line", edited("true\r\n\r\n[box]", "true\r\n[box]")},
      {"a blank in a variant's blank line", edited("true\r\n\r\n[box]", "true\r\n \r\n[box]")},
      {"a variant's dispersion no number", edited("= 0.40000", "= 0.4")},
      {"a section moved", edited("[box]\r\nsize = 1\r\n", "") + "[box]\r\nsize = 1\r\n"},
      {"a section dropped", edited("[box]\r\nsize = 1\r\n", "")},
      {"a variant of another weapon",
       edited("[box]", variant("wpn_b", "_x0", "0.40000") + "[box]")},
      {"the end of the last line", written + "\r\n"},
      {"the last byte cut", written.substr(0, written.size() - 1)},
      {"the first byte cut", written.substr(1)},
      {"a byte appended", written + "x"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(check(c.file), false);
  }
}

// A run's variants edited by hand in their numbers, which no run with any
// settings writes: the second weapon's numbers must also fall by the fraction
// the first one's do.
TEST_F(UndoCheckTest, NumbersNoRunWritesAreRefused) {
  // The second weapon's variants as a run with a factor of 0.51 writes them.
  std::string other = rewrite(settings("_v%d", "4", "0.51"), weapon("wpn_b", "\r\n", "0.8"));
  std::string other_variants = other.substr(other.find("[wpn_b_v0]"));
  const std::string written =
      rewrite(default_settings, weapon("wpn_a") + weapon("wpn_b", "\r\n", "0.8"));
  ASSERT_EQ(check(written), true);
  ASSERT_NE(written.find("_v1]:wpn_a\r\nfire_dispersion_base = 0.35000\r\n"), std::string::npos);
  ASSERT_NE(written.find("_v2]:wpn_b\r\nfire_dispersion_base = 0.60000\r\n"), std::string::npos);
  auto number = [&](const std::string& from, const std::string& to) {
    return replaced(written, "= " + from + "\r\n", "= " + to + "\r\n");
  };
  struct Case {
    const char* label;
    std::string file;
  };
  const Case cases[] = {
      {"a middle variant a few thousandths off", number("0.35000", "0.35300")},
      {"the last digit of a middle variant", number("0.35000", "0.35001")},
      {"the last digit of a variant of the second weapon", number("0.60000", "0.60001")},
      {"the first variant, the weapon's own", number("0.40000", "0.41000")},
      {"a number that falls the other way", number("0.30000", "0.50000")},
      {"the second weapon falling by another fraction",
       written.substr(0, written.find("[wpn_b_v0]")) + other_variants},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(check(c.file), false);
  }
}

// Where a file first differs from what the run that comes closest to it
// writes, shown by the line that holds that byte: the line edited, numbers
// included.
TEST_F(UndoCheckTest, TheFirstChangeIsTheLineEdited) {
  const std::string written =
      rewrite(default_settings, "; first\r\n" + weapon("wpn_a") + "[box]\r\nsize = 1\r\n" +
                                    weapon("wpn_b", "\r\n", "0.8"));
  struct Case {
    const char* label;
    std::string file;
    const char* line;  // nullptr: the file ends there
  };
  const Case cases[] = {
      {"a value", replaced(written, "size = 1", "size = 2"), "size = 2"},
      {"a line added", replaced(written, "[box]\r\n", "[box]\r\nnew = 1\r\n"), "new = 1"},
      {"a number of the second weapon", replaced(written, "= 0.60000\r\n", "= 0.60100\r\n"),
       "fire_dispersion_base = 0.60100"},
      {"a number of the first weapon", replaced(written, "= 0.35000\r\n", "= 0.35100\r\n"),
       "fire_dispersion_base = 0.35100"},
      {"the first weapon's last digit", replaced(written, "= 0.40000\r\n", "= 0.40001\r\n"),
       "fire_dispersion_base = 0.40001"},
      {"a variant's suffix", replaced(written, "[wpn_b_v3]", "[wpn_b_w3]"), "[wpn_b_w3]:wpn_b"},
      {"the first variant's suffix", replaced(written, "[wpn_a_v0]", "[wpn_a_w0]"),
       "[wpn_a_w0]:wpn_a"},
      {"a blank in a variant's blank line",
       replaced(written, "true\r\n\r\n[box]", "true\r\n \r\n[box]"), " "},
      {"a lone line feed", replaced(written, "size = 1\r\n", "size = 1\n"), "size = 1"},
      {"the file cut in a variant",
       written.substr(0, written.find("quest_item", written.size() - 60)), nullptr},
      {"a line appended", written + "; mine", "; mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    run_output_check_t found = check_of(c.file);
    ASSERT_EQ(found.matches, false);
    ASSERT_LE(found.first_change, c.file.size());
    EXPECT_EQ(found.weapon_note, "");
    if (c.line == nullptr) {
      EXPECT_EQ(found.first_change, c.file.size());
      continue;
    }
    std::size_t begin = c.file.rfind('\n', found.first_change - 1) + 1;
    std::size_t end = c.file.find_first_of("\r\n", found.first_change);
    EXPECT_EQ(c.file.substr(begin, end - begin), c.line);
  }
}

// The sections a run leaves out are those whose names hold a variant's
// suffix under its settings, whatever their text: a run's own output is
// restored, and a section removed by hand is not one of them.
TEST_F(UndoCheckTest, SectionsARunLeavesOutAreThoseItsSuffixesName) {
  const std::string pm = weapon("wpn_pm");
  struct Case {
    const char* label;
    std::string original;
    std::string settings_text;
  };
  const Case cases[] = {
      {"a section of the user's own", pm + "[pistol_v12x]\r\nk = 1\r\n", default_settings},
      {"as far as num_sections + 999", pm + "[x_v1003]\r\n[y_v1004]\r\n", default_settings},
      {"with a suffix of a width", pm + "[wpn_x_v1003]:wpn_pm\r\n", settings("_v%04d", "4")},
      {"an earlier run's variants, other settings",
       pm + variant("wpn_pm", "_v0", "0.40000") + variant("wpn_pm", "_v1", "0.30000"),
       settings("_x%d", "2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string written = rewrite(c.settings_text, c.original);
    EXPECT_TRUE(check_of(written, c.settings_text).matches);
  }
  std::string written = rewrite(default_settings, pm + "[box]\r\nk = 1\r\n");
  EXPECT_FALSE(check(replaced(written, "[box]\r\nk = 1\r\n", "")));
}

// A weapon whose values the store gives otherwise than at the run: the
// refusal says which weapon, and why.
TEST_F(UndoCheckTest, AWeaponLoadedWithOtherValuesIsNamed) {
  write_file("base.ltx", "[base]\r\nammo_mag_size = 30\r\nfire_dispersion_base = 0.3\r\n");
  std::string written =
      rewrite(default_settings + std::string("#include \"base.ltx\"\n"), "[wpn]:base\r\n");
  struct Case {
    const char* label;
    const char* base;
    const char* note;
  };
  const Case cases[] = {
      {"another dispersion", "[base]\r\nammo_mag_size = 30\r\nfire_dispersion_base = 0.35\r\n",
       "wpn inherits fire_dispersion_base 0.35 as loaded now, but its variants begin at 0.30000"},
      {"no weapon", "[base]\r\nammo_mag_size = 0\r\nfire_dispersion_base = 0.3\r\n",
       "wpn has variants, but as loaded now it is no weapon"},
      {"the parent missing", "", "wpn has variants, but as loaded now it is no weapon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_file("base.ltx", c.base);
    run_output_check_t found =
        check_of(written, default_settings + std::string("#include \"base.ltx\"\n"));
    EXPECT_FALSE(found.matches);
    EXPECT_EQ(found.weapon_note.substr(0, found.weapon_note.find(':')), c.note);
  }
  write_file("base.ltx", "[base]\r\nammo_mag_size = 30\r\nfire_dispersion_base = 0.3\r\n");
  EXPECT_TRUE(check_of(written, default_settings + std::string("#include \"base.ltx\"\n")).matches);
}

// After a run with other settings, an old variant is a section of its own
// with variants of its own, yet it also has the shape of one more variant of
// the weapon before it: the count of the variants is the settings'.
TEST_F(UndoCheckTest, AnOldVariantThatAlsoLooksLikeANewOneIsKept) {
  std::string first = rewrite(default_settings, weapon("w") + weapon("z"));
  std::string second = rewrite(settings("_x%d", "1"), first);
  ASSERT_NE(second.find("[w_v0]:w\r\n"), std::string::npos);
  ASSERT_NE(second.find("[w_v0_x0]:w_v0\r\n"), std::string::npos);
  EXPECT_EQ(check(second), true);
}

// Thousands of sections, each an earlier variant that looks like one more
// variant of the section before it.
TEST_F(UndoCheckTest, ManyLookAlikeSectionsAreChecked) {
  std::string original;
  for (int n = 0; n < 3000; ++n) original += weapon(numbered("w", n));
  std::string first = rewrite(default_settings, original);
  std::string second = rewrite(settings("_x%d", "0"), first);
  EXPECT_EQ(check(second), true);
  EXPECT_EQ(check(second + "\r\n"), false);
}

// Weapons of 10001 variants each, as many as a large file holds.
TEST_F(UndoCheckTest, TenThousandVariantsOfManyWeaponsAreChecked) {
  std::string original;
  for (int n = 0; n < 12; ++n) original += weapon(numbered("w", n), "\r\n", numbered("0.", 3 + n));
  std::string written = rewrite(settings("_v%d", "10000", "0.75"), original);
  EXPECT_EQ(check(written), true);
  std::size_t last = written.rfind("fire_dispersion_base = ") + 23;
  EXPECT_EQ(check(std::string(written).replace(last, 7, "0.00001")), false);
}

}  // namespace

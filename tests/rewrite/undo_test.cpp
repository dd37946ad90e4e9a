#include <cstdio>
#include <string>

#include "rewrite/rewrite.h"
#include "test_util.h"
#include "text/text_mode.h"

namespace {

std::string settings(const std::string& suffix, const std::string& count) {
  return "[velkinor]\nsuffix_format = " + suffix + "\nnum_sections = " + count +
         "\ndispersion_factor = 0.5\n";
}

constexpr const char* default_settings =
    "[velkinor]\nsuffix_format = _v%d\nnum_sections = 4\ndispersion_factor = 0.5\n";

std::string weapon(const std::string& name, const std::string& eol = "\r\n") {
  return "[" + name + "]" + eol + "ammo_mag_size = 30" + eol + "fire_dispersion_base = 0.4" + eol;
}

// One variant as a rewrite writes it, with the CR LF line ends of the disk.
std::string variant(const std::string& name, const std::string& suffix, const std::string& disp) {
  return "[" + name + suffix + "]:" + name + "\r\nfire_dispersion_base = " + disp +
         "\r\nquest_item           = true\r\n\r\n";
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
    run.settings = read_settings(data);
    status = modify_file("w.ltx", data.files.back().get(), data, run);
  });
  ltx_clear_data(data);
  EXPECT_EQ(status, 0) << got.out << got.err;
  EXPECT_TRUE(file_exists("w.ltx.bak")) << got.out;
  return read_file("w.ltx");
}

// What `check_rewrite_of` finds for `file` against the backup "w.ltx.bak".
bool check(const std::string& file) {
  std::string backup = read_file("w.ltx.bak");
  return check_rewrite_of(text_data(backup), file);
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
      {"one variant", two, settings("_v%d", "0"), ""},
      {"no variant at all", two + variant("wpn_a", "_v7", "0.10000"), settings("_v%d", "-3"), ""},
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
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::size_t at = written.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? written : std::string(written).replace(at, from.size(), to);
  };
  struct Case {
    const char* label;
    std::string file;
  };
  const Case cases[] = {
      {"a value", replaced("size = 1", "size = 2")},
      {"a comment", replaced("; weapons", "; weapon")},
      {"a line end", replaced("size = 1\r\n", "size = 1\n")},
      {"a line added", replaced("[box]\r\n", "[box]\r\nnew = 1\r\n")},
      {"a line removed", replaced("ammo_mag_size = 30\r\n", "")},
      {"a line added to a variant",
       replaced("quest_item           = true\r\n\r\n[wpn_a_x1]",
                "quest_item           = true\r\nk = 1\r\n\r\n[wpn_a_x1]")},
      {"a variant's quest_item", replaced("quest_item           = true", "quest_item = true")},
      {"a variant's parent", replaced("[wpn_a_x1]:wpn_a", "[wpn_a_x1]:wpn_b")},
      {"a variant's name", replaced("[wpn_a_x1]:wpn_a", "[wpn_b_x1]:wpn_a")},
      {"a variant's suffix", replaced("[wpn_a_x1]:wpn_a", "[wpn_a_y1]:wpn_a")},
      {"a variant removed", replaced(variant("wpn_a", "_x2", "0.20000"), "")},
      {"a variant added",
       replaced(variant("wpn_a", "_x2", "0.20000"),
                variant("wpn_a", "_x2", "0.20000") + variant("wpn_a", "_x3", "0.10000"))},
      {"a variant's line end", replaced("true\r\n", "true \n")},
      {"a variant's blank line", replaced("true\r\n\r\n[box]", "true\r\n[box]")},
      {"a variant's dispersion no number", replaced("= 0.40000", "= 0.4")},
      {"a section moved", replaced("[box]\r\nsize = 1\r\n", "") + "[box]\r\nsize = 1\r\n"},
      {"a section dropped", replaced("[box]\r\nsize = 1\r\n", "")},
      {"a variant of another weapon",
       replaced("[box]", variant("wpn_b", "_x0", "0.40000") + "[box]")},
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

// Pairs of backup and file written by hand: the variant blocks a rewrite
// writes, of any name, count and dispersion, and the sections it may drop.
TEST_F(UndoCheckTest, VariantBlocksAndDroppedVariantsByTheirShape) {
  const std::string w = weapon("w");
  const std::string old_variant =
      "[w_v0]:w\r\nfire_dispersion_base = 0.40000\r\n"
      "quest_item           = true\r\n\r\n";
  struct Case {
    const char* label;
    std::string backup;
    std::string file;
    bool expected;
  };
  const Case cases[] = {
      {"no section", "; only a comment\r\n", "; only a comment\r\n", true},
      {"any dispersion text format_fixed prints", w + "[x]\r\n",
       w + variant("w", "_a", "123456789.00000") + variant("w", "_b", "-0.00000") +
           variant("w", "_c", "inf") + variant("w", "_d", "-inf") + variant("w", "_e", "nan") +
           variant("w", "_f", "-nan") + "[x]\r\n",
       true},
      {"a suffix with ] and :", w, w + variant("w", "]:x]:", "0.40000"), true},
      {"an empty suffix", w, w + variant("w", "", "0.40000"), true},
      {"dispersion with four decimals", w, w + variant("w", "_a", "0.4000"), false},
      {"dispersion with a plus", w, w + variant("w", "_a", "+0.40000"), false},
      {"dispersion without digits before the point", w, w + variant("w", "_a", ".40000"), false},
      {"a variant of another name", w, w + variant("v", "_a", "0.40000"), false},
      {"every weapon with the same suffixes", w + "[box]\r\n" + weapon("u"),
       w + variant("w", "_a", "0.40000") + variant("w", "_b", "0.30000") + "[box]\r\n" +
           weapon("u") + variant("u", "_a", "9.00000") + variant("u", "_b", "nan"),
       true},
      {"a weapon with other suffixes", w + weapon("u"),
       w + variant("w", "_a", "0.40000") + variant("w", "_b", "0.30000") + weapon("u") +
           variant("u", "_a", "0.40000") + variant("u", "_c", "0.30000"),
       false},
      {"a weapon with fewer variants", w + weapon("u"),
       w + variant("w", "_a", "0.40000") + variant("w", "_b", "0.30000") + weapon("u") +
           variant("u", "_a", "0.40000"),
       false},
      {"a variant before any section", "; c\r\n" + w, "; c\r\n" + variant("w", "_a", "0.40000") + w,
       false},
      {"an earlier variant dropped", w + old_variant, w, true},
      {"an earlier variant dropped, new ones written", w + old_variant,
       w + variant("w", "_v0", "0.40000") + variant("w", "_v1", "0.30000"), true},
      {"an earlier variant kept", w + old_variant, w + old_variant, true},
      {"a section of another shape is never dropped", w + "[w_v0]:w\r\nk = 1\r\n", w, false},
      {"a variant whose parent does not begin its name",
       w + "[x_v0]:w\r\n" + old_variant.substr(10), w, false},
      {"the line break added before variants", "[w]\r\nk = 1",
       "[w]\r\nk = 1\r\n" + variant("w", "_a", "0.40000"), true},
      {"variants without that line break", "[w]\r\nk = 1",
       "[w]\r\nk = 1" + variant("w", "_a", "0.40000"), false},
      {"a line break added without variants", "[w]\r\nk = 1", "[w]\r\nk = 1\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_file("w.ltx.bak", c.backup);
    EXPECT_EQ(check(c.file), c.expected);
  }
}

// After a run with other settings, an old variant is a section of its own
// with variants of its own, yet it also has the shape of one more variant of
// the weapon before it: taking it as that variant, and then dropping the
// section, leaves its own variants with nothing to follow.
TEST_F(UndoCheckTest, AnOldVariantThatAlsoLooksLikeANewOneIsTriedBothWays) {
  std::string first = rewrite(default_settings, weapon("w") + weapon("z"));
  std::string second = rewrite(settings("_x%d", "1"), first);
  ASSERT_NE(second.find("[w_v0]:w\r\n"), std::string::npos);
  ASSERT_NE(second.find("[w_v0_x0]:w_v0\r\n"), std::string::npos);
  EXPECT_EQ(check(second), true);
}

// Thousands of sections, each an earlier variant that looks like one more
// variant of the section before it, keep the search to a few ways at a time.
TEST_F(UndoCheckTest, ManyLookAlikeSectionsAreCheckedInOnePass) {
  std::string original;
  for (int n = 0; n < 3000; ++n) original += weapon(numbered("w", n));
  std::string first = rewrite(default_settings, original);
  std::string second = rewrite(settings("_x%d", "0"), first);
  EXPECT_EQ(check(second), true);
  EXPECT_EQ(check(second + "\r\n"), false);
}

}  // namespace

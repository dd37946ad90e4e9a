/*
 * Checks the suffix patterns that name weapon variants, from parsing to recognising suffixes in
 * existing names. parse_suffix_format turns a pattern into a suffix_format_t, which format_suffix
 * and has_leftover_suffix then work from, while suffix_formats_writing goes the other way, from a
 * written suffix to the formats that could have made it. Results are held against slower or
 * independent references: the C library's printf, and a plain search for each formatted suffix.
 * The patterns table feeds both of these comparisons.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rewrite/rewrite.h"

namespace {

TEST(SuffixFormat, AcceptsOneIntegerConversionAtMost) {
  // "%%" is literal text and may appear any number of times beside the conversion, or without one.
  // Width and precision may have two digits, up to 99.
  const char* accepted[] = {"_v%d",    "%i",  "-%o-",          "%x",    "%X",     "%u",
                            "%-5d",    "%+d", "% d",           "%#x",   "%08d",   "%.3d",
                            "%99.99d", "%.d", "no conversion", "100%%", "%%%d%%", "%0-+ #7d"};
  for (const char* pattern : accepted) {
    SCOPED_TRACE(pattern);
    suffix_format_t format;
    EXPECT_TRUE(parse_suffix_format(pattern, format));
  }
  // Refused are a second conversion, types other than integers, length modifiers, "*", three-digit
  // widths or precisions, and an unfinished conversion. "%%%" is a literal percent sign followed
  // by a lone one.
  const char* refused[] = {"%d%d",   "%s",   "%f",  "%n",  "%c",  "%p",   "%ld",
                           "%hd",    "%lld", "%zd", "%jd", "%*d", "%.*d", "%100d",
                           "%.100d", "_v%",  "%5",  "%5%", "%-",  "%%%"};
  for (const char* pattern : refused) {
    SCOPED_TRACE(pattern);
    suffix_format_t format;
    EXPECT_FALSE(parse_suffix_format(pattern, format));
  }
}

// Patterns that cover every flag, width, precision and conversion.
const char* const patterns[] = {"_v%d",  "%d",     "_%i_", "v%o",   "_%#o",  "%x",     "%#x",
                                "%#X",   "_%X_",   "%5d",  "%-5d|", "%05d",  "%+d",    "% d",
                                "%+05d", "% -4d",  "%.3d", "%.0d",  "%#.0o", "%8.3x",  "%-#6x",
                                "%#08x", "%u",     "%+u",  "100%%", "%%%d",  "_v",     "x%.0x",
                                "%+.0d", "%03.1d", "%2d",  "a%da",  "%d%%",  "%#10.4o"};

TEST(SuffixFormat, FormatsAsPrintf) {
#ifndef _WIN32
  // glibc's printf is the reference for the formatter.
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    suffix_format_t format;
    ASSERT_TRUE(parse_suffix_format(pattern, format));
    // The values sit where octal, decimal and hexadecimal gain digits, and the largest still fits
    // an int, so the cast below loses nothing.
    for (long long n : {0LL, 1LL, 7LL, 8LL, 15LL, 16LL, 255LL, 1003LL, 65535LL, 2147483646LL}) {
      char expected[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      // Patterns without a conversion, such as "_v", get an argument too many, which printf
      // ignores.
      std::snprintf(expected, sizeof expected, pattern, static_cast<int>(n));
#pragma GCC diagnostic pop
      EXPECT_EQ(format_suffix(format, n), expected) << n;
    }
  }
#endif
  // These literal expectations hold on Windows too, where the comparison above is left out. The
  // prefix counts towards the width of 8 in "0x0000ff", "-" pads "+42" on the right to 5, and "#"
  // makes octal print a 0 that a precision of 0 would otherwise drop.
  suffix_format_t format;
  ASSERT_TRUE(parse_suffix_format("[%#08x]", format));
  EXPECT_EQ(format_suffix(format, 255), "[0x0000ff]");
  ASSERT_TRUE(parse_suffix_format("%+-5d|", format));
  EXPECT_EQ(format_suffix(format, 42), "+42  |");
  ASSERT_TRUE(parse_suffix_format("%#.0o", format));
  EXPECT_EQ(format_suffix(format, 0), "0");
}

// The left-over test as the definition says it: format every suffix and
// search for each.
bool leftover_by_definition(const std::vector<std::string>& suffixes, const std::string& name) {
  // An empty suffix, which "%.0d" writes for 0, is found in any name, even the empty one. With no
  // suffixes at all the answer is false.
  return std::ranges::any_of(
      suffixes, [&](const std::string& suffix) { return name.find(suffix) != std::string::npos; });
}

std::vector<std::string> sample_names() {
  std::vector<std::string> names = {
      "wpn_a",
      "wpn_a_v3",
      "pistol_v12x",
      "wpn_v1003",
      "wpn_v1004",
      "wpn_v",
      "_v",
      "",
      "a0",
      "x 12 y",
      "+7",
      "  42",
      "0x1f",
      "0X1F",
      "017",
      "00",
      "100%",
      "%12",
      "a12a",
      "12|",
      "-5",
      "wpn_ak74_v0004",
      "0x0000ff",
      "ffff",
      "  +1",
      "+0001",
      "5   |",
      "v77",
      "_%d_",
      "wpn_lr300_v_1",
      "_v-1",
      "_v+1",
      "0000000007",
      "_12_",
      "w12345678901234567890",
  };
  // Every one- and two-character name over an alphabet of what formats print.
  const std::string alphabet = "0159afxX +-_v|%";
  // 15 characters give 15 + 15 * 15 = 240 names, which reach matches at the very start or end of a
  // name.
  for (char a : alphabet) {
    names.emplace_back(1, a);
    for (char b : alphabet) names.push_back(std::string{a, b});
  }
  // 1003 and 1004 lie on both sides of the highest limit the comparison below uses.
  for (int n : {0, 3, 9, 10, 77, 511, 999, 1000, 1003, 1004, 4095}) {
    char buf[64];
    // One name ends in the number as "_v%d" writes it; the other holds it in octal, in both
    // hexadecimal cases and padded with zeros, so that patterns of each base find something.
    std::snprintf(buf, sizeof buf, "w_v%d", n);
    names.emplace_back(buf);
    std::snprintf(buf, sizeof buf, "%o|%x|%X|%05d", n, n, n, n);
    names.emplace_back(buf);
  }
  return names;
}

TEST(LeftoverSuffix, AgreesWithTheDefinitionForEveryFormat) {
  const std::vector<std::string> names = sample_names();
  for (const char* pattern : patterns) {
    suffix_format_t format;
    ASSERT_TRUE(parse_suffix_format(pattern, format));
    // The last number is inclusive. -1 stands for no numbers, so the list stays empty and no name
    // may count as left over.
    for (long long last : {-1LL, 0LL, 4LL, 1003LL}) {
      std::vector<std::string> suffixes;
      for (long long n = 0; n <= last; ++n) suffixes.push_back(format_suffix(format, n));
      for (const std::string& name : names) {
        // An assertion rather than an expectation, so the first disagreement ends the test instead
        // of repeating for thousands of names.
        ASSERT_EQ(has_leftover_suffix(format, last, name), leftover_by_definition(suffixes, name))
            << "pattern '" << pattern << "' last " << last << " name '" << name << "'";
      }
    }
  }
}

TEST(LeftoverSuffix, DefaultSettingsDropEarlierVariants) {
  suffix_format_t format;
  ASSERT_TRUE(parse_suffix_format("_v%d", format));
  EXPECT_TRUE(has_leftover_suffix(format, 1003, "wpn_a_v3"));
  // A suffix counts anywhere in the name, not just at its end: "_v1" already matches here.
  EXPECT_TRUE(has_leftover_suffix(format, 1003, "pistol_v12x"));
  EXPECT_TRUE(has_leftover_suffix(format, 1003, "wpn_v1003"));
  EXPECT_TRUE(has_leftover_suffix(format, 1003, "wpn_v10035"));  // contains _v1003
  // The character after "_v" is no digit, so no number's suffix fits.
  EXPECT_FALSE(has_leftover_suffix(format, 1003, "wpn_v_1"));
  EXPECT_FALSE(has_leftover_suffix(format, 1003, "wpn_a"));
  // Huge counts cost no more than small ones and still find the suffix.
  EXPECT_TRUE(has_leftover_suffix(format, 2147483646, "wpn_v2147483646"));
  // The zero padding and the brackets leave no room for a shorter number to match inside the name,
  // so this tests the limit exactly: one below the number misses it, the number itself finds it.
  ASSERT_TRUE(parse_suffix_format("[%010d]", format));
  EXPECT_FALSE(has_leftover_suffix(format, 2147483645, "w[2147483646]"));
  EXPECT_TRUE(has_leftover_suffix(format, 2147483646, "w[2147483646]"));
}

}  // namespace

namespace {

// Every pattern a settings file can ask for is among the formats found
// from the suffix it writes for variant 0, or one that writes the same for
// every number the rules of a run look at (up to 1003 with 4 variants).
TEST(SuffixFormatsWriting, FindEveryPatternFromItsFirstSuffix) {
  std::vector<std::string> asked;
  // The surroundings make the number hard to place: "x0%d9" writes "x009" for 0, where any of the
  // digits could be the number. "a%%" puts a real percent sign in the suffix.
  const std::pair<const char*, const char*> arounds[] = {
      {"", ""}, {"_v", ""}, {"x0", "9"}, {"", "]"}, {"a%%", ""}};
  for (const auto& [before, after] : arounds) {
    for (const char* flags : {"", "-", "+", " ", "#", "0", "-+", "0#", "+ 0"}) {
      for (const char* width : {"", "1", "3"}) {
        for (const char* precision : {"", ".0", ".1", ".2"}) {
          for (char conversion : std::string_view("diouxX")) {
            std::string pattern = before;
            pattern.append("%").append(flags).append(width).append(precision);
            pattern.append(1, conversion).append(after);
            asked.push_back(std::move(pattern));
          }
        }
      }
    }
  }
  // Patterns without a conversion, among them the empty one and "0", whose text equals what "%d"
  // writes for variant 0.
  asked.insert(asked.end(), {"_v", "", "0", "%%"});
  for (const std::string& pattern : asked) {
    SCOPED_TRACE(pattern);
    suffix_format_t format;
    ASSERT_TRUE(parse_suffix_format(pattern, format));
    // One suffix fits several formats: "_v0" may come from "_v%d", "_v%o" or "_v%x", so the result
    // is a list of candidates.
    std::vector<suffix_format_t> found = suffix_formats_writing(format_suffix(format, 0));
    // Numbers where widths, precisions and bases part, up to the last that
    // a run with 4 variants takes for an earlier one's.
    const long long probes[] = {0, 1, 7, 8, 9, 10, 15, 16, 63, 64, 99, 100, 255, 256, 999, 1003};
    // A candidate need not be spelled like the pattern, only write the same: "%i" serves for "%d".
    // The probes tell bases apart, as 8 is "10" in octal and 10 is "a" in hexadecimal.
    bool same = std::any_of(found.begin(), found.end(), [&](const suffix_format_t& candidate) {
      for (long long n : probes)
        if (format_suffix(candidate, n) != format_suffix(format, n)) return false;
      return format.has_conversion == candidate.has_conversion;
    });
    EXPECT_TRUE(same) << found.size() << " found";
    // The converse: no candidate may write anything but the given suffix for variant 0.
    for (const suffix_format_t& candidate : found)
      EXPECT_EQ(format_suffix(candidate, 0), format_suffix(format, 0));
  }
}

}  // namespace

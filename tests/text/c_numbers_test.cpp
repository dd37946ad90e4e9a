/*
 * Holds the white-space and number helpers to tables of expected results, to sweeps over byte
 * values and lengths, and, on a glibc build, to that library's own printf and scanf. The tables
 * come in two kinds: everyday input with its edge cases, then values chosen because they are hard
 * to round. Scans store through a reference that the tests preset, so a missing or unwanted store
 * shows.
 */
#include "text/c_numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "text/chars.h"

namespace {

TEST(LengthWithoutTrailingSpace, StepsOverRunsOfSpacesAndStopsAtText) {
  struct Case {
    std::string text;
    std::size_t length;
  };
  // The length counts up to the last byte that is no white space: "ab", 7 spaces, "c" and 8 spaces
  // give 2 + 7 + 1 = 10 of 18 bytes.
  const Case cases[] = {
      {"", 0},
      {"x", 1},
      {"       ", 0},
      {std::string(8, ' '), 0},
      {"key" + std::string(21, ' '), 3},
      {"key\t\r\n\v\f        ", 3},
      {"ab" + std::string(7, ' ') + "c" + std::string(8, ' '), 10},  // a space run inside stays
      {"x\xa0" + std::string(8, ' '), 2},                            // 0xA0 is no white space
      {"x \t" + std::string(15, ' ') + "\t", 1},
      {std::string(9, ' ') + "y", 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(length_without_trailing_space(c.text.data(), c.text.size()), c.length)
        << "'" << c.text << "'";
  }
}

TEST(IsSpace, IsTheSixAsciiWhiteSpaceCharacters) {
  const std::string_view spaces(" \t\n\v\f\r");
  // The counter is wider than a byte, as a char could never reach 256 and the loop would not end.
  // Where char is signed, values from 128 up arrive as negative ones.
  for (unsigned value = 0; value < 256; ++value) {
    auto c = static_cast<char>(value);
    EXPECT_EQ(is_space(c), spaces.find(c) != std::string_view::npos) << "byte " << value;
  }
}

TEST(LengthWithoutTrailingSpace, EveryLengthOfTextAndOfWhiteSpace) {
  const char blanks[] = {' ', '\t', '\r', '\n', '\v', '\f'};
  for (std::size_t text_len = 0; text_len <= 40; ++text_len) {
    for (std::size_t blank_len = 0; blank_len <= 40; ++blank_len) {
      std::string text;
      // Cycles through a space, 0xE0 and 0x0E; the 'k' at index 0 is never taken. 0x0E comes right
      // after CR (0x0D), the highest of the white space controls.
      for (std::size_t i = 0; i < text_len; ++i) text += i % 3 == 0 ? ' ' : "k\xe0\x0e"[i % 3];
      // Without this, a text of 4 bytes would end in the space put at i = 3, and the expected
      // length would be wrong.
      if (text_len > 0) text.back() = 'z';
      // The start shifts with the text's length, so each kind of blank gets its turn right after
      // the text.
      for (std::size_t i = 0; i < blank_len; ++i) text += blanks[(i + text_len) % 6];
      SCOPED_TRACE(testing::Message() << text_len << " bytes, then " << blank_len << " blanks");
      EXPECT_EQ(length_without_trailing_space(text.data(), text.size()), text_len);
    }
  }
}

TEST(ScanFloat, ReadsAsPercentF) {
  struct Case {
    const char* text;
    bool found;
    float value;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The last text is written as two literals because a hexadecimal escape takes in every hex digit
  // that follows: joined, the 1 would become part of the escape.
  const Case cases[] = {
      {"0.4", true, 0.4F},
      {"  \t0.5 ; x", true, 0.5F},
      {"-2.25", true, -2.25F},
      {"+3", true, 3.0F},
      {".5", true, 0.5F},
      {"5.", true, 5.0F},
      {"1e3", true, 1000.0F},
      {"1e", true, 1.0F},
      {"0x1p-2", true, 0.25F},
      {"0x10", true, 16.0F},
      {"INF", true, inf},
      {"-infinity", true, -inf},
      {"1e50", true, inf},
      {"-1e-50", true, -0.0F},
      {"1e999999", true, inf},
      {"0.1000000015", true, 0.1F},
      {"abc", false, 0.0F},
      {"", false, 0.0F},
      {"-", false, 0.0F},
      {"\xa0"
       "1",
       false, 0.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No case expects 42, so the value shows whether a scan that finds no number leaves its target
    // alone.
    float value = 42.0F;
    EXPECT_EQ(scan_float(c.text, value), c.found);
    EXPECT_EQ(value, c.found ? c.value : 42.0F);
    if (c.found) {
      // -0.0 equals 0.0 in a comparison, so only the sign bit tells whether "-1e-50", which
      // underflows, kept its minus.
      EXPECT_EQ(std::signbit(value), std::signbit(c.value));
    }
  }
  // Kept out of the table because a NaN is unequal even to itself.
  float nan_value = 0;
  EXPECT_TRUE(scan_float("nan(123)", nan_value));
  EXPECT_TRUE(std::isnan(nan_value));
}

TEST(ScanInteger, ReadsAsPercentDAndRefusesWhatDoesNotFit) {
  struct Case {
    const char* text;
    scan_int_result result;
    int value;
  };
  // 2147483648 is INT_MAX + 1, the first value refused. The twenty nines lie beyond 64 bits too,
  // so reading into a wider integer does not avoid the overflow.
  const Case cases[] = {
      {"4", scan_int_result::ok, 4},
      {" -12x", scan_int_result::ok, -12},
      {"+7", scan_int_result::ok, 7},
      {"2147483647", scan_int_result::ok, INT_MAX},
      {"-2147483648", scan_int_result::ok, INT_MIN},
      {"2147483648", scan_int_result::out_of_range, 0},
      {"-99999999999999999999", scan_int_result::out_of_range, 0},
      {"x4", scan_int_result::no_number, 0},
      {"", scan_int_result::no_number, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int value = 0;
    EXPECT_EQ(scan_integer(c.text, value), c.result);
    // For the other results the table's 0 is only a filler, and the value is not checked.
    if (c.result == scan_int_result::ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(AtoiSaturating, FollowsAtoiWithoutOverflow) {
  EXPECT_EQ(atoi_saturating("30"), 30);
  EXPECT_EQ(atoi_saturating("  -5 rounds"), -5);
  EXPECT_EQ(atoi_saturating("none"), 0);
  EXPECT_EQ(atoi_saturating("0x10"), 0);
  // 4294967296 is 2 to the 32nd, which would come out as 0 if it were cut to 32 bits rather than
  // held at the limit.
  EXPECT_EQ(atoi_saturating("4294967296"), INT_MAX);
  EXPECT_EQ(atoi_saturating("-99999999999999"), INT_MIN);
}

TEST(FormatFixed, PrintsAsGlibcPrintf) {
  struct Case {
    double value;
    int precision;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // 0.5, 1.5, 2.5 and 0.125 are exact in binary, so they are true ties and go to the even digit:
  // 2.5 gives 2, and 0.125 gives 0.12.
  const Case cases[] = {
      {0.4F, 5, "0.40000"},
      {0.05F, 5, "0.05000"},
      {0.5F, 6, "0.500000"},
      {0.5, 0, "0"},
      {1.5, 0, "2"},
      {2.5, 0, "2"},
      {0.125, 2, "0.12"},
      {-0.0, 5, "-0.00000"},
      {1e20, 1, "100000000000000000000.0"},
      {inf, 5, "inf"},
      {-inf, 5, "-inf"},
      {std::nan(""), 5, "nan"},
      {-std::nan(""), 5, "-nan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_fixed(c.value, c.precision), c.text);
  }
}

// Cases where a runtime's own conversions are known to go wrong (double
// rounding through a wider type, ties, subnormals, the overflow threshold,
// more digits than a double holds). The expected values do not depend on
// any runtime, so both builds must give exactly these.
TEST(ScanFloat, RoundsCorrectlyOnEveryRuntime) {
  struct Case {
    const char* text;
    float value;
  };
  // Floats just above 1 lie 2^-23 apart, so the first text, 1 + 2^-24, is a tie. The second adds
  // 1e-24, which a double cannot hold next to 1: rounding to double first would restore the tie
  // and give 1. Half the smallest subnormal is about 7.006e-46, which parts 7.1e-46 from 7e-46.
  const Case cases[] = {
      // Exactly halfway between 1 and the next float: ties to even.
      {"1.000000059604644775390625", 1.0F},
      // A hair above halfway, though a double would round it to halfway.
      {"1.000000059604644775390626", 0x1.000002p+0F},
      {"1.000000178813934326171875", 0x1.000004p+0F},  // halfway, to even upwards
      {"0.4000000000000000000000000000000000001", 0.4F},
      {"0.39999999999999999999999999999999999999", 0.4F},
      {"3.4028235e38", 0x1.fffffep+127F},
      {"3.4028235677973366e38", 0x1.fffffep+127F},  // just below the overflow threshold
      {"3.40282357e38", std::numeric_limits<float>::infinity()},
      {"1.4e-45", 0x1p-149F},  // the smallest subnormal
      {"7.1e-46", 0x1p-149F},
      {"7e-46", 0.0F},  // below half of it
      {"1.1754942e-38", 0x1.fffffcp-127F},
      {"0x1.fffffdp+0", 0x1.fffffcp+0F},   // hexadecimal halfway: to even downwards
      {"0x1.ffffffp+0", 2.0F},             // and upwards
      {"0x1.fffffe8p+0", 0x1.fffffep+0F},  // a quarter step: down
      {"00000000000000000000000000000000000000001.5e0", 1.5F},
      {"0.00000000000000000000000000000000000000000000000000000000001e59", 1.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    float value = 42.0F;
    EXPECT_TRUE(scan_float(c.text, value));
    EXPECT_EQ(value, c.value);
  }
}

TEST(FormatFixed, PrintsTheExactExpansionOnEveryRuntime) {
  struct Case {
    double value;
    int precision;
    const char* text;
  };
  // A float widens to double exactly, so 0.1F shows its own 27 decimals and then zeros. 0.35F is
  // stored slightly below 0.35, hence 0.3 and no tie. The smallest double has 323 zeros after the
  // point, so 340 places leave 17 digits.
  const Case cases[] = {
      {0.1F, 30, "0.100000001490116119384765625000"},
      {0.35F, 20, "0.34999999403953552246"},
      {0.03125, 4, "0.0312"},  // ties to even
      {0.09375, 4, "0.0938"},
      {0.35F, 1, "0.3"},
      {1e300, 0,
       "10000000000000000525047602552044202487044685811081591549158541155118024579889081"
       "95786371375080447864043704443832883878176942523235360430575644792184786706982848"
       "38720092657580373783023379478809005936895323497079994508111903896764088007465274"
       "2780142494579258788820056842838115669472196386865459400540160"},
      {1.7976931348623157e308, 5,
       "17976931348623157081452742373170435679807056752584499659891747680315726078002853"
       "87605895586327668781715404589535143824642343213268894641827684675467035375169860"
       "49910576551282076245490090389328944075868508455133942304583236903222948165808559"
       "332123348274797826204144723168738177180919299881250404026184124858368.00000"},
      {5e-324, 340,
       "0.000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000049406564584124654"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_fixed(c.value, c.precision), c.text);
  }
}

#ifdef __GLIBC__
// glibc's printf and scanf define the output: compare with them over many
// values. Only a glibc build has them to compare with; the Windows build is
// held to the same bytes by the tables above and the command-line tests.
TEST(CNumbers, AgreeWithGlibcOverManyValues) {
  // The seed is fixed, so a failing value turns up again on the next run.
  std::mt19937 random(12345);
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns spread over all exponents, subnormals included, where a uniform range of
    // values would hardly reach the small ones. Patterns that are infinite or NaN are skipped.
    float value = std::bit_cast<float>(bits(random));
    if (!std::isfinite(value)) continue;
    int precision = i % 12;
    // Ample: the largest float has 39 digits before the point, and a sign, the point, 11 decimals
    // and the NUL make 53 bytes.
    char printed[512];
    std::snprintf(printed, sizeof printed, "%.*f", precision, static_cast<double>(value));
    ASSERT_EQ(format_fixed(value, precision), printed) << value;
    char text[64];
    // With 1 to 12 significant digits the text often names another number than value, so the scan
    // is compared with sscanf on the same text. The largest float at four digits becomes
    // 3.403e+38, which overflows to infinity.
    std::snprintf(text, sizeof text, "%.*g", 1 + i % 12, static_cast<double>(value));
    float expected = 0;
    float scanned = 0;
    ASSERT_EQ(std::sscanf(text, "%f", &expected), 1) << text;
    ASSERT_TRUE(scan_float(text, scanned)) << text;
    // Comparing bits also tells -0.0 from 0.0.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(scanned), std::bit_cast<std::uint32_t>(expected))
        << text;
  }
}
#endif

}  // namespace

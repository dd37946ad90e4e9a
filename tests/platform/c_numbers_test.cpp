/*
 * Checks by tables that numbers are read and printed as the C library does it, with defined
 * results where a value does not fit. The two scanners report success apart from the value, while
 * atoi_saturating has only its int to answer with: 0 for no number, a limit for overflow.
 * format_fixed goes the other way, from double to text.
 */
#include "platform/c_numbers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {

TEST(ScanFloat, ReadsAsPercentF) {
  struct Case {
    const char* text;
    bool found;
    float value;
  };
  const float inf = std::numeric_limits<float>::infinity();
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
    // No case expects 42, so finding it afterwards shows that a failed scan left the output alone.
    float value = 42.0F;
    EXPECT_EQ(scan_float(c.text, value), c.found);
    EXPECT_EQ(value, c.found ? c.value : 42.0F);
    if (c.found) {
      // -0.0F equals 0.0F under ==, so only the sign bit shows that "-1e-50" underflowed to
      // negative zero.
      EXPECT_EQ(std::signbit(value), std::signbit(c.value));
    }
  }
  float nan_value = 0;
  // NaN is unequal even to itself, so it cannot go through the table's comparison.
  EXPECT_TRUE(scan_float("nan(123)", nan_value));
  EXPECT_TRUE(std::isnan(nan_value));
}

TEST(ScanInteger, ReadsAsPercentDAndRefusesWhatDoesNotFit) {
  struct Case {
    const char* text;
    scan_int_result result;
    int value;
  };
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
    // The value is compared only after ok; the other results promise nothing about it here.
    if (c.result == scan_int_result::ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(AtoiSaturating, FollowsAtoiWithoutOverflow) {
  EXPECT_EQ(atoi_saturating("30"), 30);
  EXPECT_EQ(atoi_saturating("  -5 rounds"), -5);
  EXPECT_EQ(atoi_saturating("none"), 0);
  // Decimal reading stops at the 'x' and gives 0, whereas scan_float reads the same text as 16.
  EXPECT_EQ(atoi_saturating("0x10"), 0);
  // This is 2 to the 32nd, which would wrap to 0 in 32 bits instead of stopping at the limit.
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
  // 0.5, 2.5 and 0.125 are exact in binary, so they are true ties and round to the even digit: 0,
  // 2 and 0.12.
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

}  // namespace

/*
 * Turns text into floats and ints, and doubles into text, by std::from_chars, std::to_chars and a
 * digit loop, none of which consults the locale. The three readers start alike: white space is
 * skipped and the sign taken off, so that the rest works on a bare magnitude and the sign comes
 * back at the end. Text after the number is ignored.
 */
#include "text/c_numbers.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <system_error>

#include "text/chars.h"

namespace {

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Consumes a leading '+' or '-'; returns true for '-'.
bool take_sign(std::string_view& text) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
  bool negative = text.front() == '-';
  text.remove_prefix(1);
  return negative;
}

// std::from_chars takes no "0x", so scan_float strips it, but only when a digit follows: "0x.8" is
// hexadecimal, while "0xg" stays decimal and reads as its leading 0.
bool starts_hex_number(std::string_view text) {
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  return is_hex_digit(text[2]) || (text[2] == '.' && text.size() > 3 && is_hex_digit(text[3]));
}

// True when the exponent written in `text` (after 'e' or 'p') is negative,
// which tells an underflow from an overflow when even the widest type fails.
bool has_negative_exponent(std::string_view text, bool hex) {
  // 'e' is itself a hexadecimal digit, so only 'p' can mark the exponent there.
  std::size_t mark = text.find_first_of(hex ? "pP" : "eE");
  return mark != std::string_view::npos && mark + 1 < text.size() && text[mark + 1] == '-';
}

// std::from_chars reports too large and too small by the same error, so the number is read again
// in a wider type: "1e-50" is below 1 and gives 0, "1e50" gives infinity.
float out_of_range_value(std::string_view text, std::chars_format format, bool hex) {
  long double wide = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), wide, format);
  (void)ptr;
  bool tiny = ec == std::errc() ? std::fabs(wide) < 1.0L : has_negative_exponent(text, hex);
  return tiny ? 0.0F : std::numeric_limits<float>::infinity();
}

// Reads leading decimal digits; stops growing just past the int range, so a
// long run of digits cannot overflow.
constexpr long long magnitude_limit = static_cast<long long>(INT_MAX) + 1;

long long read_magnitude(std::string_view text) {
  long long magnitude = 0;
  for (char c : text) {
    if (!is_digit(c)) break;
    // The test comes before the step, so the largest result is 2147483648 * 10 + 9, well inside
    // long long; digits after that are dropped, the value being out of int range already.
    if (magnitude <= magnitude_limit) magnitude = magnitude * 10 + (c - '0');
  }
  return magnitude;
}

}  // namespace

bool scan_float(std::string_view text, float& value) {
  text = skip_space(text);
  bool negative = take_sign(text);
  bool hex = starts_hex_number(text);
  if (hex) text.remove_prefix(2);
  std::chars_format format = hex ? std::chars_format::hex : std::chars_format::general;
  float parsed = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed, format);
  if (ec == std::errc::invalid_argument) return false;
  if (ec == std::errc::result_out_of_range) {
    parsed = out_of_range_value(text.substr(0, static_cast<std::size_t>(ptr - text.data())), format,
                                hex);
  }
  value = negative ? -parsed : parsed;
  return true;
}

scan_int_result scan_integer(std::string_view text, int& value) {
  text = skip_space(text);
  bool negative = take_sign(text);
  if (text.empty() || !is_digit(text.front())) return scan_int_result::no_number;
  long long magnitude = read_magnitude(text);
  long long signed_value = negative ? -magnitude : magnitude;
  // 2147483648 passes with a minus and fails without one.
  if (signed_value > INT_MAX || signed_value < INT_MIN) return scan_int_result::out_of_range;
  value = static_cast<int>(signed_value);
  return scan_int_result::ok;
}

int atoi_saturating(std::string_view text) {
  text = skip_space(text);
  bool negative = take_sign(text);
  long long magnitude = read_magnitude(text);
  if (negative) return magnitude >= magnitude_limit ? INT_MIN : static_cast<int>(-magnitude);
  return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

std::string format_fixed(double value, int precision) {
  // A NaN compares false with everything, so its sign must come from the sign bit.
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[512];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
  if (ec != std::errc()) return "nan";  // cannot happen: the buffer holds any double
  return std::string(buffer, end);
}

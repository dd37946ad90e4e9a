// Numbers read and printed by the tool's own rules, so that every build
// gives the same bytes whatever its C runtime does with "%f" and "%d".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Reads `text` as the scan pattern "%f" reads a float: leading whitespace,
// an optional sign, then a decimal or hexadecimal number, "inf", "infinity"
// or "nan", correctly rounded to 32 bits (too large reads as an infinity,
// too small as zero). Returns false, leaving `value` alone, when the text
// does not begin with a number.
bool scan_float(std::string_view text, float& value);

// What `scan_integer` found.
enum class scan_int_result { no_number, ok, out_of_range };

// Reads `text` as "%d" does: leading whitespace, an optional sign, decimal
// digits. `value` is set when the result is `ok`; a number outside the
// signed 32-bit range is `out_of_range`.
scan_int_result scan_integer(std::string_view text, int& value);

// Reads `text` by the rules of `atoi` (no digits read as 0), but a number
// beyond the int range saturates instead of being undefined.
int atoi_saturating(std::string_view text);

// Prints `value` as "%.Nf" with N = `precision` prints it on glibc: exact
// decimal expansion, rounded half to even, "inf", "-inf", "nan", "-nan".
std::string format_fixed(double value, int precision);

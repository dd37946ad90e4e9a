// The suffix_format check. The first input byte picks `last`: 0 to 63, or
// 1128 to 1255 (around the default 4 + 999, where numbers have four digits);
// the text up to the first line feed is the pattern, the rest a section name.
// A pattern that parse_suffix_format accepts must format as glibc's printf
// formats it, and has_leftover_suffix must agree with its definition: some
// suffix(n), n = 0 .. last, occurs in the name.
#include <climits>
#include <cstdio>
#include <string>

#include "fuzz_util.h"
#include "rewrite/rewrite.h"

namespace {

template <typename Number>
std::string printf_with(const std::string& pattern, Number n) {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
  int length = std::snprintf(nullptr, 0, pattern.c_str(), n);
  if (length < 0) fuzz_fail("printf failed");
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), pattern.c_str(), n);
#pragma clang diagnostic pop
  text.pop_back();
  return text;
}

// Accepted patterns hold one int conversion at most, so handing one int
// (unsigned for o u x X) to printf is defined.
std::string printf_suffix(const std::string& pattern, const suffix_format_t& format, long long n) {
  bool is_signed = format.conversion == 'd' || format.conversion == 'i';
  return is_signed ? printf_with(pattern, static_cast<int>(n))
                   : printf_with(pattern, static_cast<unsigned>(n));
}

bool leftover_by_definition(const suffix_format_t& format, long long last, std::string_view name) {
  for (long long n = 0; n <= last; ++n) {
    if (name.find(format_suffix(format, n)) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  long long last = bytes[0] < 128 ? bytes[0] % 64 : 1000 + bytes[0];
  std::string_view rest = fuzz_bytes(bytes + 1, size - 1);
  std::size_t lf = rest.find('\n');
  std::string pattern(rest.substr(0, lf));
  std::string_view name = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  // The pattern is a value of the store, a terminated text: no NUL inside.
  if (pattern.find('\0') != std::string::npos) return 0;
  suffix_format_t format;
  if (!parse_suffix_format(pattern, format)) return 0;
  for (long long n : {0LL, 1LL, 7LL, 8LL, 10LL, 15LL, 16LL, 99LL, 100LL, last, 65535LL,
                      static_cast<long long>(INT_MAX) - 1}) {
    if (format_suffix(format, n) != printf_suffix(pattern, format, n))
      fuzz_fail("format_suffix differs from printf");
  }
  bool found = has_leftover_suffix(format, last, name);
  if (found != leftover_by_definition(format, last, name))
    fuzz_fail("left-over test differs from its definition");
  // A name found among the first suffixes is found among all of them.
  if (found && !has_leftover_suffix(format, static_cast<long long>(INT_MAX) - 1, name))
    fuzz_fail("left-over test not monotonic in last");
  return 0;
}

// The variant name suffix: a checked printf-style pattern with at most one
// integer conversion, formatted by our own code so that every build prints
// the same bytes, and the test for names that carry such a suffix.
#include <algorithm>

#include "rewrite/rewrite.h"
#include "text/chars.h"

namespace {

// The cap holds for the width and the precision alike, so "%99d" is accepted and "%100d" refused.
constexpr int largest_width = 99;

// Beyond this many patterns for one suffix (a long run of zeros in it), the
// rest are not looked for: no settings file asks for such a suffix.
constexpr std::size_t most_formats_writing = 1000;

// Reads a width or precision; false when it is above the limit.
bool read_count(std::string_view& rest, int& count) {
  // With no digits the count stays 0 and the call still succeeds, so "%.d" means a precision of 0,
  // not a missing one.
  count = 0;
  while (!rest.empty() && is_digit(rest.front())) {
    count = count * 10 + (rest.front() - '0');
    // Testing after each digit keeps `count` at 999 or less, so a long run of digits cannot
    // overflow it.
    if (count > largest_width) return false;
    rest.remove_prefix(1);
  }
  return true;
}

// Flags may come in any order and may repeat. A leading '0' is consumed here, before the width is
// read: "%05d" gives `zero_pad` and width 5.
void read_flags(std::string_view& rest, suffix_format_t& format) {
  for (; !rest.empty(); rest.remove_prefix(1)) {
    switch (rest.front()) {
      case '-':
        format.left_align = true;
        break;
      case '+':
        format.plus_sign = true;
        break;
      case ' ':
        format.space_sign = true;
        break;
      case '#':
        format.alternate = true;
        break;
      case '0':
        format.zero_pad = true;
        break;
      default:
        return;
    }
  }
}

// Reads one conversion after its '%'; false when it is refused.
bool read_conversion(std::string_view& rest, suffix_format_t& format) {
  read_flags(rest, format);
  if (!read_count(rest, format.width)) return false;
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    if (!read_count(rest, format.precision)) return false;
  }
  constexpr std::string_view conversions = "diouxX";
  // Length modifiers are refused along with unknown letters, so "%ld" fails at the 'l'.
  if (rest.empty() || conversions.find(rest.front()) == std::string_view::npos) return false;
  format.conversion = rest.front();
  format.has_conversion = true;
  rest.remove_prefix(1);
  return true;
}

int base_of(char conversion) {
  if (conversion == 'o') return 8;
  if (conversion == 'x' || conversion == 'X') return 16;
  return 10;
}

bool is_signed(char conversion) {
  return conversion == 'd' || conversion == 'i';
}

std::string digits_of(long long n, int base, bool upper) {
  const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string digits;
  // Digits come out lowest first, hence the reversal: 26 in base 16 gives 'a', then '1', and ends
  // as "1a". Zero gives no digits at all; format_number's precision supplies its "0".
  for (; n > 0; n /= base) digits.push_back(symbols[n % base]);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

int digit_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Above every base in use, so the callers' "less than" tests fail for a character that is no
  // digit.
  return 99;
}

bool may_appear_in_number(char c) {
  return c == ' ' || c == '+' || c == 'x' || c == 'X' || digit_value(c) < 16;
}

// The longest text one conversion can produce for a number of 31 bits.
std::size_t longest_body(const suffix_format_t& format) {
  // A 31-bit number has at most 11 octal digits, and the '#' flag can add a leading zero: 12. The
  // 3 more cover a sign or "0x".
  std::size_t digits = static_cast<std::size_t>(std::max(format.precision, 12));
  return std::max(static_cast<std::size_t>(format.width), digits + 3);
}

// Reads the number that `body` would be the formatting of, or -1 when no
// number of at most `last` could be. The caller confirms by formatting.
long long read_body(const suffix_format_t& format, std::string_view body, long long last) {
  std::size_t pos = 0;
  while (pos < body.size() && body[pos] == ' ') ++pos;
  if (pos < body.size() && body[pos] == '+') ++pos;
  int base = base_of(format.conversion);
  // The "0x" must be skipped as a pair, because 'x' is no digit and would end the loop below after
  // the '0'.
  if (base == 16 && pos + 1 < body.size() && body[pos] == '0' &&
      (body[pos + 1] == 'x' || body[pos + 1] == 'X')) {
    pos += 2;
  }
  long long n = 0;
  for (; pos < body.size() && digit_value(body[pos]) < base; ++pos) {
    n = n * base + digit_value(body[pos]);
    // Leaving as soon as `last` is passed also keeps a long run of digits from overflowing `n`.
    if (n > last) return -1;
  }
  while (pos < body.size() && body[pos] == ' ') ++pos;
  // An empty body reads as 0, which is right for a precision of 0, where zero prints as nothing.
  return pos == body.size() ? n : -1;
}

std::string format_number(const suffix_format_t& format, long long n) {
  int base = base_of(format.conversion);
  std::string digits = digits_of(n, base, format.conversion == 'X');
  std::size_t precision = format.precision < 0 ? 1 : static_cast<std::size_t>(format.precision);
  // Octal '#' asks for one leading zero, through the precision: 8 gives "10" and then "010". Zero
  // has no digits here, so it stays a single "0".
  if (format.alternate && base == 8 && digits.size() >= precision) precision = digits.size() + 1;
  if (digits.size() < precision) digits.insert(0, precision - digits.size(), '0');
  std::string lead;
  if (is_signed(format.conversion) && format.plus_sign)
    lead = "+";
  else if (is_signed(format.conversion) && format.space_sign)
    lead = " ";
  if (format.alternate && base == 16 && n != 0) lead += format.conversion == 'X' ? "0X" : "0x";
  std::size_t width = static_cast<std::size_t>(format.width);
  std::size_t length = lead.size() + digits.size();
  if (length >= width) return lead + digits;
  std::size_t pad = width - length;
  // Left alignment wins over zero padding, and a given precision turns zero padding off. Zeros go
  // after the sign: for 7, "%+05d" gives "+0007", while "%05.2d" gives "   07".
  if (format.left_align) return lead + digits + std::string(pad, ' ');
  if (format.zero_pad && format.precision < 0) return lead + std::string(pad, '0') + digits;
  return std::string(pad, ' ') + lead + digits;
}

// Reading is lenient, so only a round trip proves a match: under "%02d" the body "007" reads as 7,
// which prints as "07", and is refused.
bool is_suffix_body(const suffix_format_t& format, std::string_view body, long long last) {
  long long n = read_body(format, body, last);
  return n >= 0 && format_number(format, n) == body;
}

}  // namespace

bool parse_suffix_format(std::string_view pattern, suffix_format_t& format) {
  format = suffix_format_t{};
  // Literal text goes to the prefix until a conversion is read, then to the postfix: "_%02d%%"
  // gives prefix "_", width 2 and postfix "%". After a refusal `format` may be partly filled.
  std::string* literal = &format.prefix;
  while (!pattern.empty()) {
    char c = pattern.front();
    pattern.remove_prefix(1);
    if (c != '%') {
      literal->push_back(c);
    } else if (!pattern.empty() && pattern.front() == '%') {
      literal->push_back('%');
      pattern.remove_prefix(1);
    } else {
      if (format.has_conversion || !read_conversion(pattern, format)) return false;
      literal = &format.postfix;
    }
  }
  return true;
}

std::string format_suffix(const suffix_format_t& format, long long n) {
  if (!format.has_conversion) return format.prefix;
  return format.prefix + format_number(format, n) + format.postfix;
}

// The suffix may stand anywhere in the name, not only at its end: with "_%02d" and `last` 1002,
// "ak_07_x" matches through "_07".
bool has_leftover_suffix(const suffix_format_t& format, long long last, std::string_view name) {
  if (last < 0) return false;
  if (!format.has_conversion) return name.find(format.prefix) != std::string_view::npos;
  const std::string& prefix = format.prefix;
  const std::string& postfix = format.postfix;
  // Keeps the subtraction in `limit` below from wrapping around.
  if (name.size() < prefix.size() + postfix.size()) return false;
  std::size_t width = static_cast<std::size_t>(format.width);
  for (std::size_t start = name.find(prefix); start != std::string_view::npos;
       start = name.find(prefix, start + 1)) {
    std::size_t body_start = start + prefix.size();
    // A body holds only the characters a number can print as; it ends at
    // the first other character, within the longest possible length.
    std::size_t body_end = body_start;
    std::size_t limit = std::min(name.size() - postfix.size(), body_start + longest_body(format));
    if (body_start > limit) continue;
    while (body_end < limit && may_appear_in_number(name[body_end])) ++body_end;
    // A printed number is never shorter than the width, so shorter bodies are skipped. Each longer
    // end is tried because the postfix may itself begin with a character that numbers use: with
    // "_%da", the run in "_12ab" is "12a", but the body is "12".
    for (std::size_t end = body_start + width; end <= body_end; ++end) {
      if (name.compare(end, postfix.size(), postfix) != 0) continue;
      if (is_suffix_body(format, name.substr(body_start, end - body_start), last)) return true;
    }
  }
  return false;
}

namespace {

// The conversions with the flags that count, one of each group of formats
// that write the same for every number from 0 on: '#' only for o, x and X,
// a sign only for d ('+' wins over ' '), '-' or '0' but not both.
const std::vector<suffix_format_t>& conversion_shapes() {
  static const std::vector<suffix_format_t> shapes = [] {
    std::vector<suffix_format_t> all;
    for (char conversion : {'d', 'o', 'x', 'X'}) {
      // For d: no sign, '+', ' '; for the others: without '#' and with it.
      int others = conversion == 'd' ? 3 : 2;
      for (int shape = 0; shape < 3 * others; ++shape) {
        suffix_format_t format;
        format.has_conversion = true;
        format.conversion = conversion;
        format.left_align = shape % 3 == 1;
        format.zero_pad = shape % 3 == 2;
        int other = shape / 3;
        format.plus_sign = conversion == 'd' && other == 1;
        format.space_sign = conversion == 'd' && other == 2;
        format.alternate = conversion != 'd' && other == 1;
        all.push_back(format);
      }
    }
    return all;
  }();
  return shapes;
}

// Adds the formats that write `body` for 0 between `prefix` and `postfix`.
// For 0 a conversion writes zeros (as many as the precision asks, one
// without a precision, to the width with '0'), a sign, and blanks up to the
// width: the body holds nothing else, its width is its length or does not
// count, and its precision is none, 0 or its count of zeros (1 stands for
// none).
void add_conversions_writing(std::string_view prefix, std::string_view body,
                             std::string_view postfix, std::vector<suffix_format_t>& found) {
  if (body.find_first_not_of(" +0") != std::string_view::npos) return;
  auto zeros = static_cast<int>(std::count(body.begin(), body.end(), '0'));
  int length = static_cast<int>(body.size());
  // None, 0, and the count of zeros where that is another (a precision of 1
  // writes what none does).
  int counted = zeros > 1 ? zeros : -1;
  for (const suffix_format_t& shape : conversion_shapes()) {
    for (int precision : {-1, 0, counted}) {
      if (shape.zero_pad && precision >= 0) continue;
      for (int width : {0, length}) {
        if (width == 0 && length == 0 && precision != 0) continue;
        suffix_format_t format = shape;
        format.width = width;
        format.precision = precision;
        if (format_number(format, 0) != body) continue;
        format.prefix = prefix;
        format.postfix = postfix;
        found.push_back(std::move(format));
      }
    }
  }
}

}  // namespace

std::vector<suffix_format_t> suffix_formats_writing(std::string_view suffix) {
  std::vector<suffix_format_t> found;
  suffix_format_t literal;
  literal.prefix = suffix;
  found.push_back(literal);
  // Bodies with a zero first: only a precision of 0 writes none, which no
  // settings file is likely to ask for.
  for (bool with_zero : {true, false}) {
    for (std::size_t begin = 0; begin <= suffix.size(); ++begin) {
      // A width or precision above 99 is refused: no body is longer than
      // either and a sign.
      std::size_t last =
          std::min(suffix.size(), begin + static_cast<std::size_t>(largest_width) + 1);
      for (std::size_t end = begin; end <= last && found.size() < most_formats_writing; ++end) {
        std::string_view body = suffix.substr(begin, end - begin);
        if ((body.find('0') != std::string_view::npos) != with_zero) continue;
        add_conversions_writing(suffix.substr(0, begin), body, suffix.substr(end), found);
      }
    }
  }
  return found;
}

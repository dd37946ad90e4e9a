#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

#include "ltx/ltx.h"

namespace {

TEST(LtxText, CommentMarkers) {
  EXPECT_TRUE(ltx_is_comment("; x"));
  EXPECT_TRUE(ltx_is_comment("//x"));
  EXPECT_TRUE(ltx_is_comment("--x"));
  EXPECT_FALSE(ltx_is_comment("-x"));
  // A lone '/' at the end of the text has no second character to compare, so it cannot start a
  // comment.
  EXPECT_FALSE(ltx_is_comment("/"));
  EXPECT_FALSE(ltx_is_comment("#include"));
  EXPECT_FALSE(ltx_is_comment(""));
}

TEST(LtxText, FindEolCutsBreaksCommentsAndTrailingSpace) {
  struct Case {
    std::string text;
    std::size_t eol;
  };
  // In "speed = 10 ; fast" the ';' stands at 11, and dropping the space before it moves the end
  // back to 10.
  const Case cases[] = {
      {"speed = 10 ; fast", 10},
      {"a\t \r\n", 1},
      {"   ; only a comment", 0},
      {"url = a//b", 7},
      {"x = 1--2", 5},
      {"x = -2", 6},
      {"", 0},
      {" \t\v\f", 0},
      {std::string("ab\0cd", 5), 2},
      {"k = v \xa0", 7},  // bytes of 128 and above are never whitespace
      {"a -/ /- b", 9},   // mixed or single markers are no comment
      {"k = 1-", 6},
      {"k = 1/ ", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ltx_find_eol(c.text), c.eol);
  }
}

// The end of the meaningful text by its definition, one position at a time.
std::size_t eol_by_definition(std::string_view text) {
  // The forward walk must come first: trailing whitespace means the whitespace before the cut, not
  // that at the end of the whole text.
  std::size_t end = 0;
  while (end < text.size() && text[end] != '\r' && text[end] != '\n' && text[end] != '\0' &&
         !ltx_is_comment(text.substr(end)))
    ++end;
  // The range from '\t' to '\r' holds tab, LF, VT, FF and CR. A byte such as 0xa0 falls outside it
  // whether char is signed or not.
  while (end > 0 && (text[end - 1] == ' ' || (text[end - 1] >= '\t' && text[end - 1] <= '\r')))
    --end;
  return end;
}

TEST(LtxText, FindEolMatchesTheDefinitionOnRandomText) {
  // An array of single characters has no terminator, so sizeof counts just the listed entries and
  // the NUL among them is deliberate. The repeated 'a' makes plain text more likely between the
  // special bytes.
  const char alphabet[] = {'a', 'a', 'a', ' ', '\t', '/', '-', ';', '\r', '\n', '\0', '\xe0'};
  // The fixed seed, with plain remainders instead of a library distribution, gives the same texts
  // on each run and platform.
  std::mt19937 rng(6);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    std::size_t len = rng() % 40;
    for (std::size_t i = 0; i < len; ++i) text += alphabet[rng() % sizeof alphabet];
    SCOPED_TRACE(text);
    ASSERT_EQ(ltx_find_eol(text), eol_by_definition(text));
  }
}

// A key line taken apart by the rule on its own, one step at a time: cut at
// the end of the meaningful text, skip the leading whitespace, find the
// first '=' and split there unless it comes first.
struct split_t {
  std::string name;
  std::string value;
  bool operator==(const split_t&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails. PrintToString
// escapes control bytes and NUL, which would otherwise be invisible in the message.
void PrintTo(const split_t& split, std::ostream* out) {
  *out << testing::PrintToString(split.name) << " = " << testing::PrintToString(split.value);
}

// A plain range test keeps the locale out of the rule and takes negative char values, which
// isspace does not allow.
bool is_blank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string without_trailing_blanks(std::string text) {
  while (!text.empty() && is_blank(text.back())) text.pop_back();
  return text;
}

std::string without_leading_blanks(std::string text) {
  std::size_t start = 0;
  while (start < text.size() && is_blank(text[start])) ++start;
  // For text that is all blanks, start equals the size, and substr then gives an empty string
  // instead of throwing.
  return text.substr(start);
}

split_t split_by_definition(const std::string& line) {
  // Cutting before the search keeps an '=' inside a comment from splitting the line: "k ; = 1" is
  // already down to "k" here. Leading blanks go first too, so that position 0 below means the
  // first meaningful character.
  std::string text = without_leading_blanks(line.substr(0, eol_by_definition(line)));
  std::size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return {text, ""};
  // One trim a side is enough, because the outer blanks are already gone. For "key   =   " the
  // text is "key   =", eq is 6, and substr(7) is the valid empty tail.
  return {without_trailing_blanks(text.substr(0, eq)), without_leading_blanks(text.substr(eq + 1))};
}

// The same as the loader takes the line into a store: cut at its
// ltx_find_eol, its leading whitespace skipped, and added unless empty.
split_t split_by_store(const std::string& line) {
  std::string_view rest = line;
  rest = rest.substr(0, ltx_find_eol(rest));
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
  if (rest.empty()) return {"", ""};
  ltx_data_t data;
  ltx_init_data(data);
  ltx_add_line_to_sect(data, *data.global, rest);
  const ltx_line_t& added = data.global->lines[0];
  split_t split{std::string(ltx_line_name(added)), std::string(ltx_line_value(added))};
  ltx_clear_data(data);
  return split;
}

TEST(LtxSplitLine, SplitsAsTheRuleDoesOnAwkwardLines) {
  struct Case {
    std::string line;
    split_t split;
  };
  const Case cases[] = {
      {"speed = 10 ; fast", {"speed", "10"}},
      {"k ; = 1", {"k", ""}},  // '=' inside a comment
      {"k // = 1", {"k", ""}},
      {"k -- = 1", {"k", ""}},
      {"url = a//b = c", {"url", "a"}},
      {"k = a/b-c -/ /- = d", {"k", "a/b-c -/ /- = d"}},  // single and mixed markers
      {"k = 1-", {"k", "1-"}},
      {"k = 1/", {"k", "1/"}},
      {std::string("k\0 = 1", 6), {"k", ""}},  // NUL before the '='
      {std::string("k = 1\0 ; x", 10), {"k", "1"}},
      {"k = 1\r2", {"k", "1"}},  // a CR in the middle ends the text
      {"k\r= 1", {"k", ""}},
      {"\tk\t=\t1\t", {"k", "1"}},
      {"    ", {"", ""}},
      {"", {"", ""}},
      {"= 5", {"= 5", ""}},  // an '=' first splits nothing
      {"  =5 = 6", {"=5 = 6", ""}},
      {"key   =", {"key", ""}},
      {"key   =   ", {"key", ""}},
      {"key   =   ;", {"key", ""}},
      {"a=b=c", {"a", "b=c"}},
      {"name with spaces   = v v  ", {"name with spaces", "v v"}},
      {"\xe0\xf1 = \xff\xa0", {"\xe0\xf1", "\xff\xa0"}},  // bytes of 128 and above
      {"\v\fk = 1\f", {"k", "1"}},
      {" \r k = 1", {"", ""}},  // cut before the whitespace is skipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(split_by_definition(c.line), c.split);
    EXPECT_EQ(split_by_store(c.line), c.split);
  }
}

TEST(LtxSplitLine, SplitsAsTheRuleDoesOnRandomLines) {
  const char alphabet[] = {'a', 'a', 'b', ' ',  ' ',  ' ',  '\t',   '=', '=',
                           '/', '-', ';', '\r', '\n', '\0', '\xe0', '\v'};
  std::mt19937 rng(11);
  for (int round = 0; round < 50000; ++round) {
    std::string line;
    std::size_t len = rng() % 80;
    // Some lines of long runs of one character.
    bool runs = rng() % 4 == 0;
    while (line.size() < len) {
      char c = alphabet[rng() % sizeof alphabet];
      line.append(runs ? rng() % 20 : 1, c);
    }
    SCOPED_TRACE(testing::PrintToString(line));
    ASSERT_EQ(split_by_store(line), split_by_definition(line));
  }
}

TEST(LtxText, HashMatchesTheStoreExamples) {
  // Each step multiplies by 32 and adds the character: 97, then 97 * 32 + 98 = 3202, then 3202 *
  // 32 + 99 = 102563.
  EXPECT_EQ(ltx_hash("abc", 3), 102563U);
  EXPECT_EQ(ltx_hash("abc", 3) % 31, 15U);
  EXPECT_EQ(ltx_hash("abc", 3) % 1231, 390U);
  EXPECT_EQ(ltx_hash("GLOBAL", 6), 48795900U);
  EXPECT_EQ(ltx_hash("abcdef", 3), 102563U);
  // A NUL ends the hashed text even when the given length goes on past it.
  EXPECT_EQ(ltx_hash("ab\0cd", 5), ltx_hash("ab", 2));
  // Bytes above 127 count as negative values.
  EXPECT_EQ(ltx_hash("\xff", 1), 0xFFFFFFFFU);
  // The second byte adds -1, so the result is 3104 - 1 = 3103.
  EXPECT_EQ(ltx_hash("a\xff", 2), (97U << 5) - 1U);
  // The high nibble folds back into the low bits.
  EXPECT_EQ(ltx_hash("\xff\x01", 2),
            (((0xFFFFFFFFU << 5) + 1U) ^ (0xF0000000U >> 24)) & 0x0FFFFFFFU);
}

TEST(LtxText, HeaderNames) {
  struct Case {
    const char* text;
    bool header;
    const char* name;
    const char* after;
    bool closed;
  };
  // The name runs to the first ']' and keeps its spaces, even a ';'. Without a ']' it takes the
  // whole rest, line feed included, and closed is false.
  const Case cases[] = {
      {"[wpn_a]", true, "wpn_a", "", true},
      {"[c]:a, b", true, "c", ":a, b", true},
      {"[c]junk", true, "c", "junk", true},
      {"[ spaced name ]", true, " spaced name ", "", true},
      {"[wpn_a ; x]", true, "wpn_a ; x", "", true},
      {"[wpn_a\n", true, "wpn_a\n", "", false},
      {"[]", false, "", "", false},
      {"[", false, "", "", false},
      {"x[a]", false, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<ltx_header_t> header = ltx_header_name(c.text);
    // This must be fatal: the checks below dereference the optional, which is undefined when it is
    // empty.
    ASSERT_EQ(header.has_value(), c.header);
    if (!c.header) continue;
    EXPECT_EQ(header->name, c.name);
    EXPECT_EQ(header->after, c.after);
    EXPECT_EQ(header->closed, c.closed);
  }
}

}  // namespace

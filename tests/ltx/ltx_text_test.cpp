#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ltx/ltx.h"

namespace {

TEST(LtxText, CommentMarkers) {
  EXPECT_TRUE(ltx_is_comment("; x"));
  EXPECT_TRUE(ltx_is_comment("//x"));
  EXPECT_TRUE(ltx_is_comment("--x"));
  EXPECT_FALSE(ltx_is_comment("-x"));
  EXPECT_FALSE(ltx_is_comment("/"));
  EXPECT_FALSE(ltx_is_comment("#include"));
  EXPECT_FALSE(ltx_is_comment(""));
}

TEST(LtxText, FindEolCutsBreaksCommentsAndTrailingSpace) {
  struct Case {
    std::string text;
    std::size_t eol;
  };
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
  std::size_t end = 0;
  while (end < text.size() && text[end] != '\r' && text[end] != '\n' && text[end] != '\0' &&
         !ltx_is_comment(text.substr(end)))
    ++end;
  while (end > 0 && (text[end - 1] == ' ' || (text[end - 1] >= '\t' && text[end - 1] <= '\r')))
    --end;
  return end;
}

TEST(LtxText, FindEolMatchesTheDefinitionOnRandomText) {
  const char alphabet[] = {'a', 'a', 'a', ' ', '\t', '/', '-', ';', '\r', '\n', '\0', '\xe0'};
  std::mt19937 rng(6);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    std::size_t len = rng() % 40;
    for (std::size_t i = 0; i < len; ++i) text += alphabet[rng() % sizeof alphabet];
    SCOPED_TRACE(text);
    ASSERT_EQ(ltx_find_eol(text), eol_by_definition(text));
  }
}

TEST(LtxText, HashMatchesTheStoreExamples) {
  EXPECT_EQ(ltx_hash("abc", 3), 102563U);
  EXPECT_EQ(ltx_hash("abc", 3) % 31, 15U);
  EXPECT_EQ(ltx_hash("abc", 3) % 1231, 390U);
  EXPECT_EQ(ltx_hash("GLOBAL", 6), 48795900U);
  EXPECT_EQ(ltx_hash("abcdef", 3), 102563U);
  EXPECT_EQ(ltx_hash("ab\0cd", 5), ltx_hash("ab", 2));
  // Bytes above 127 count as negative values.
  EXPECT_EQ(ltx_hash("\xff", 1), 0xFFFFFFFFU);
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
    ASSERT_EQ(header.has_value(), c.header);
    if (!c.header) continue;
    EXPECT_EQ(header->name, c.name);
    EXPECT_EQ(header->after, c.after);
    EXPECT_EQ(header->closed, c.closed);
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <string>

#include "ltx/ltx.h"
#include "test_util.h"

namespace {

std::string value_of(const ltx_sect_t& sect, const char* name) {
  const ltx_line_t* line = ltx_find_line(sect, name);
  if (line == nullptr) return "<missing>";
  return line->value == nullptr ? "<none>" : std::string(line->value, line->value_len);
}

std::string names_in_order(const ltx_sect_t& sect) {
  std::string names;
  for (const ltx_line_t* line : sect.lines) names += std::string(line->name) + ";";
  return names;
}

TEST(LtxAddLine, SplitsNameAndValue) {
  struct Case {
    const char* text;
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"speed = 10 ; fast", "speed", "10"},
      {"flag", "flag", "<none>"},
      {"key =", "key", "<none>"},
      {"key =   ; empty", "key", "<none>"},
      {"=5", "=5", "<none>"},
      {"url = a//b", "url", "a"},
      {"x = 1--2", "x", "1"},
      {"x = -2", "x", "-2"},
      {"name\t=\tvalue with  inner  blanks\t", "name", "value with  inner  blanks"},
      {"a ; b = c", "a", "<none>"},
      {"k==v", "k", "=v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto sect = ltx_create_sect("s");
    ltx_add_line_to_sect(*sect, c.text);
    ASSERT_EQ(sect->count, 1U);
    EXPECT_EQ(std::string(sect->lines[0]->name), c.name);
    EXPECT_EQ(value_of(*sect, c.name), c.value);
    EXPECT_FALSE(sect->lines[0]->inherited);
  }
}

TEST(LtxAddLine, RepeatedKeyKeepsFirstPositionAndLastValue) {
  auto sect = ltx_create_sect("s");
  ltx_add_line_to_sect(*sect, "a = 1");
  ltx_add_line_to_sect(*sect, "b = 2");
  ltx_add_line_to_sect(*sect, "a = 3");
  ltx_add_line_to_sect(*sect, "b");
  EXPECT_EQ(sect->count, 2U);
  EXPECT_EQ(names_in_order(*sect), "a;b;");
  EXPECT_EQ(value_of(*sect, "a"), "3");
  EXPECT_EQ(value_of(*sect, "b"), "<none>");
  EXPECT_EQ(sect->lines[0]->index, 1U);
  EXPECT_EQ(sect->lines[1]->index, 2U);
}

TEST(LtxFindLine, NeverMatchesAPrefixInTheSameChain) {
  auto sect = ltx_create_sect("s");
  ltx_add_line_to_sect(*sect, "abc = 1");
  // Find a name in the same chain as "abc" that differs, then "ab".
  ltx_add_line_to_sect(*sect, "ab = 2");
  EXPECT_EQ(value_of(*sect, "ab"), "2");
  EXPECT_EQ(value_of(*sect, "abc"), "1");
  EXPECT_EQ(value_of(*sect, "a"), "<missing>");
  // Many names, so chains hold several lines each.
  for (int i = 0; i < 200; ++i)
    ltx_add_line_to_sect(*sect, numbered("k", i) + " = " + std::to_string(i));
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(value_of(*sect, numbered("k", i).c_str()), std::to_string(i));
  EXPECT_EQ(sect->count, 202U);
}

TEST(LtxInherit, LastParentWinsAtTheFirstParentsPosition) {
  auto p1 = ltx_create_sect("P1");
  ltx_add_line_to_sect(*p1, "a = 1");
  ltx_add_line_to_sect(*p1, "b = 2");
  auto p2 = ltx_create_sect("P2");
  ltx_add_line_to_sect(*p2, "b = 3");
  ltx_add_line_to_sect(*p2, "c = 4");
  auto child = ltx_create_sect("child");
  ltx_inherit_lines(*child, *p1);
  ltx_inherit_lines(*child, *p2);
  EXPECT_EQ(names_in_order(*child), "a;b;c;");
  EXPECT_EQ(value_of(*child, "a"), "1");
  EXPECT_EQ(value_of(*child, "b"), "3");
  EXPECT_EQ(value_of(*child, "c"), "4");
  EXPECT_TRUE(ltx_find_line(*child, "b")->inherited);
  // Borrowed lines share the parent's very text.
  EXPECT_EQ(ltx_find_line(*child, "b")->value, ltx_find_line(*p2, "b")->value);

  ltx_add_line_to_sect(*child, "b = 5");
  const ltx_line_t* b = ltx_find_line(*child, "b");
  EXPECT_FALSE(b->inherited);
  EXPECT_EQ(b->index, 2U);
  EXPECT_EQ(value_of(*child, "b"), "5");
  EXPECT_NE(b->name, ltx_find_line(*p2, "b")->name);
  EXPECT_EQ(value_of(*p2, "b"), "3");
  EXPECT_EQ(value_of(*child, "c"), "4");
}

TEST(LtxInherit, ManyLinesKeepOrderValuesAndLookups) {
  // More lines than chains, so that every chain holds several; the first
  // parent goes into an empty child, the second into one with lines.
  auto p1 = ltx_create_sect("P1");
  for (int i = 0; i < 100; ++i)
    ltx_add_line_to_sect(*p1, numbered("k", i) + " = v" + std::to_string(i));
  ltx_add_line_to_sect(*p1, "k5 = again");
  auto p2 = ltx_create_sect("P2");
  ltx_add_line_to_sect(*p2, "k50 = x");
  ltx_add_line_to_sect(*p2, "extra = 1");
  auto child = ltx_create_sect("child");
  ltx_inherit_lines(*child, *p1);
  ltx_inherit_lines(*child, *p2);
  ltx_add_line_to_sect(*child, "k7 = own");
  ltx_add_line_to_sect(*child, "new = 2");

  std::string expected_names;
  for (int i = 0; i < 100; ++i) expected_names += numbered("k", i) + ";";
  EXPECT_EQ(names_in_order(*child), expected_names + "extra;new;");
  ASSERT_EQ(child->count, 102U);
  for (std::size_t i = 0; i < child->lines.size(); ++i) {
    const ltx_line_t* line = child->lines[i];
    SCOPED_TRACE(line->name);
    EXPECT_EQ(line->index, i + 1);
    EXPECT_EQ(ltx_find_line(*child, line->name), line);
  }
  EXPECT_EQ(value_of(*child, "k5"), "again");
  EXPECT_EQ(value_of(*child, "k50"), "x");
  EXPECT_EQ(value_of(*child, "k7"), "own");
  EXPECT_EQ(value_of(*child, "k99"), "v99");
  EXPECT_EQ(value_of(*p1, "k7"), "v7");
  EXPECT_TRUE(ltx_find_line(*child, "k50")->inherited);
  EXPECT_EQ(ltx_find_line(*child, "k98")->name, ltx_find_line(*p1, "k98")->name);
  EXPECT_EQ(ltx_find_line(*child, "k100"), nullptr);
}

TEST(LtxOverride, OverriddenParentKeepsWhatChildrenBorrowed) {
  auto parent = ltx_create_sect("P");
  ltx_add_line_to_sect(*parent, "a = old");
  auto child = ltx_create_sect("C");
  ltx_inherit_lines(*child, *parent);
  ltx_add_line_to_sect(*parent, "a = new");
  EXPECT_EQ(value_of(*parent, "a"), "new");
  EXPECT_EQ(value_of(*child, "a"), "old");
}

TEST(LtxStore, InsertFindAndRefuseDuplicates) {
  ltx_data_t data;
  ltx_init_data(data);
  auto a = ltx_create_sect("wpn_a");
  ASSERT_EQ(ltx_insert_sect(data, a), 0);
  EXPECT_FALSE(a);
  auto again = ltx_create_sect("wpn_a");
  EXPECT_EQ(ltx_insert_sect(data, again), 1);
  ASSERT_TRUE(again);  // a refused section stays the caller's
  auto global = ltx_create_sect("GLOBAL");
  ASSERT_EQ(ltx_insert_sect(data, global), 0);
  EXPECT_EQ(data.count, 2U);
  ltx_sect_t* found = ltx_find_sect(data, "wpn_a");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->index, 1U);
  // A section named GLOBAL is an ordinary one, not the store's own.
  ASSERT_NE(ltx_find_sect(data, "GLOBAL"), nullptr);
  EXPECT_NE(ltx_find_sect(data, "GLOBAL"), data.global.get());
  EXPECT_EQ(ltx_find_sect(data, "wpn"), nullptr);
  EXPECT_EQ(ltx_find_sect(data, "wpn_a "), nullptr);
  ltx_complete_data(data);
  ltx_clear_data(data);
  EXPECT_EQ(data.count, 0U);
  EXPECT_EQ(ltx_find_sect(data, "wpn_a"), nullptr);
}

TEST(LtxStore, CountsAndIndexesDoNotWrapAt16Bits) {
  ltx_data_t data;
  ltx_init_data(data);
  for (int i = 0; i < 70000; ++i) {
    auto sect = ltx_create_sect(numbered("s", i));
    ASSERT_EQ(ltx_insert_sect(data, sect), 0);
  }
  EXPECT_EQ(data.count, 70000U);
  EXPECT_EQ(ltx_find_sect(data, "s69999")->index, 70000U);
  auto big = ltx_create_sect("big");
  for (int i = 0; i < 70000; ++i) ltx_add_line_to_sect(*big, numbered("k", i));
  EXPECT_EQ(big->count, 70000U);
  EXPECT_EQ(ltx_find_line(*big, "k69999")->index, 70000U);
  EXPECT_EQ(big->lines.size(), 70000U);
  ltx_clear_data(data);
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ltx/ltx.h"
#include "test_util.h"

namespace {

std::string value_of(const ltx_sect_t& sect, std::string_view name) {
  std::optional<ltx_line_t> line = ltx_find_line(sect, name);
  if (!line) return "<missing>";
  return line->value.empty() ? "<none>" : std::string(line->value);
}

std::string names_in_order(const ltx_sect_t& sect) {
  std::string names;
  for (std::size_t i = 0; i < sect.count; ++i)
    names += std::string(ltx_line_at(sect, i).name) + ";";
  return names;
}

// Sections and lines live in a store from their creation on.
class LtxStoreTest : public testing::Test {
 protected:
  void SetUp() override { ltx_init_data(data); }
  void TearDown() override { ltx_clear_data(data); }
  ltx_sect_t* sect(std::string_view name) { return ltx_create_sect(data, name); }
  // A section inserted into the store, as the loader inserts each before
  // the next header: only such a section lends its lines by reference.
  ltx_sect_t* inserted(std::string_view name, std::initializer_list<const char*> lines) {
    ltx_sect_t* s = sect(name);
    for (const char* line : lines) ltx_add_line_to_sect(*s, line);
    EXPECT_EQ(ltx_insert_sect(data, *s), 0);
    return s;
  }
  ltx_data_t data;
};

// Two names, one the other's prefix, with the same hash of the format's:
// only the name compare can tell them apart.
constexpr std::string_view short_name = "fire_dispersion_base";
constexpr std::string_view long_name = "fire_dispersion_base!Ote";

TEST(LtxHash, PrefixNamesCollide) {
  EXPECT_EQ(ltx_hash(short_name.data(), short_name.size()),
            ltx_hash(long_name.data(), long_name.size()));
}

using LtxAddLine = LtxStoreTest;
using LtxFindLine = LtxStoreTest;
using LtxInherit = LtxStoreTest;
using LtxOverride = LtxStoreTest;
using LtxStore = LtxStoreTest;

TEST_F(LtxAddLine, SplitsNameAndValue) {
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
    ltx_sect_t* s = sect("s");
    ltx_add_line_to_sect(*s, c.text);
    ASSERT_EQ(s->count, 1U);
    EXPECT_EQ(std::string(ltx_line_at(*s, 0).name), c.name);
    EXPECT_EQ(value_of(*s, c.name), c.value);
    EXPECT_FALSE(ltx_line_at(*s, 0).inherited);
  }
}

TEST_F(LtxAddLine, RepeatedKeyKeepsFirstPositionAndLastValue) {
  ltx_sect_t* s = sect("s");
  ltx_add_line_to_sect(*s, "a = 1");
  ltx_add_line_to_sect(*s, "b = 2");
  ltx_add_line_to_sect(*s, "a = 3");
  ltx_add_line_to_sect(*s, "b");
  EXPECT_EQ(s->count, 2U);
  EXPECT_EQ(names_in_order(*s), "a;b;");
  EXPECT_EQ(value_of(*s, "a"), "3");
  EXPECT_EQ(value_of(*s, "b"), "<none>");
}

TEST_F(LtxAddLine, RepeatedKeysInLongSectionsAndTheirChildren) {
  // A repeated key keeps its first position and takes the last value, also
  // in a child that starts with a long parent's lines, and also when the
  // lines go to the parent again after another section took some.
  struct Case {
    const char* label;
    int first;  // line numbers of the key's first and repeated lines
    int again;
    int lines;
  };
  const Case cases[] = {
      {"close together", 10, 900, 1000},
      {"far apart", 10, 1500, 2000},
      {"first at a large number", 1023, 1024, 1100},
      {"both late", 1100, 1900, 2000},
      {"repeated right after", 1500, 1501, 1600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ltx_sect_t* s = sect(c.label);
    for (int i = 1; i <= c.lines; ++i) {
      if (i == c.lines / 2) ltx_add_line_to_sect(*sect("between"), "x = 1");
      if (i == c.first) {
        ltx_add_line_to_sect(*s, "key = first");
      } else if (i == c.again) {
        ltx_add_line_to_sect(*s, "key = again");
      } else {
        ltx_add_line_to_sect(*s, numbered("k", i) + " = " + std::to_string(i));
      }
    }
    ASSERT_EQ(ltx_insert_sect(data, *s), 0);
    EXPECT_EQ(s->count, static_cast<std::uint32_t>(c.lines - 1));
    EXPECT_EQ(value_of(*s, "key"), "again");
    EXPECT_EQ(std::string(ltx_line_at(*s, c.first - 1).name), "key");
    EXPECT_EQ(value_of(*s, numbered("k", c.lines)), std::to_string(c.lines));

    ltx_sect_t* child = sect(std::string(c.label) + " child");
    ltx_inherit_lines(*child, *s);
    ltx_add_line_to_sect(*child, "key = own");
    ltx_add_line_to_sect(*child, numbered("k", c.lines) + " = own");
    ltx_add_line_to_sect(*child, "new = 1");
    ltx_add_line_to_sect(*child, "new = 2");
    EXPECT_EQ(child->count, s->count + 1);
    EXPECT_EQ(value_of(*child, "key"), "own");
    EXPECT_EQ(std::string(ltx_line_at(*child, c.first - 1).name), "key");
    EXPECT_EQ(std::string(ltx_line_at(*child, c.first - 1).value), "own");
    EXPECT_EQ(value_of(*child, numbered("k", c.lines)), "own");
    EXPECT_EQ(value_of(*child, "new"), "2");
    EXPECT_EQ(std::string(ltx_line_at(*child, child->count - 1).name), "new");
    EXPECT_EQ(value_of(*s, "key"), "again");
  }
}

TEST_F(LtxAddLine, LongTextsKeepTheirBytes) {
  // Texts too long to share the store's text blocks, between short ones.
  ltx_sect_t* s = sect("s");
  std::string long_value(300000, 'v');
  std::string huge_name(400000, 'n');
  ltx_add_line_to_sect(*s, "a = 1");
  ltx_add_line_to_sect(*s, "big = " + long_value);
  ltx_add_line_to_sect(*s, huge_name + " = 2");
  ltx_add_line_to_sect(*s, "b = 3");
  EXPECT_EQ(names_in_order(*s), "a;big;" + huge_name + ";b;");
  EXPECT_EQ(value_of(*s, "a"), "1");
  EXPECT_EQ(value_of(*s, "big"), long_value);
  EXPECT_EQ(value_of(*s, huge_name), "2");
  EXPECT_EQ(value_of(*s, "b"), "3");
}

TEST_F(LtxFindLine, NeverMatchesAPrefix) {
  // Both orders: the longer name before the shorter one and after it.
  for (bool long_first : {true, false}) {
    SCOPED_TRACE(long_first ? "long name first" : "short name first");
    ltx_sect_t* s = sect("s");
    ltx_add_line_to_sect(*s, std::string(long_first ? long_name : short_name) + " = 1");
    ltx_add_line_to_sect(*s, std::string(long_first ? short_name : long_name) + " = 2");
    EXPECT_EQ(s->count, 2U);
    EXPECT_EQ(value_of(*s, long_name), long_first ? "1" : "2");
    EXPECT_EQ(value_of(*s, short_name), long_first ? "2" : "1");
    EXPECT_EQ(value_of(*s, "fire_dispersion"), "<missing>");
  }
  // Many names.
  ltx_sect_t* s = sect("many");
  for (int i = 0; i < 200; ++i)
    ltx_add_line_to_sect(*s, numbered("k", i) + " = " + std::to_string(i));
  for (int i = 0; i < 200; ++i) EXPECT_EQ(value_of(*s, numbered("k", i)), std::to_string(i));
  EXPECT_EQ(s->count, 200U);
}

TEST_F(LtxStore, NeverFindsAPrefix) {
  ltx_sect_t* first = sect(long_name);
  ASSERT_EQ(ltx_insert_sect(data, *first), 0);
  ltx_sect_t* second = sect(short_name);
  ASSERT_EQ(ltx_insert_sect(data, *second), 0);
  EXPECT_EQ(ltx_find_sect(data, long_name), first);
  EXPECT_EQ(ltx_find_sect(data, short_name), second);
  EXPECT_EQ(ltx_find_sect(data, "fire_dispersion"), nullptr);
}

TEST_F(LtxInherit, LastParentWinsAtTheFirstParentsPosition) {
  // Parents inserted, as the loader inserts them, and parents not inserted:
  // the lines come out the same, borrowed by reference or copied.
  for (bool insert : {true, false}) {
    SCOPED_TRACE(insert ? "inserted parents" : "parents not inserted");
    ltx_clear_data(data);
    ltx_init_data(data);
    ltx_sect_t* p1 = sect("P1");
    ltx_add_line_to_sect(*p1, "a = 1");
    ltx_add_line_to_sect(*p1, "b = 2");
    ltx_sect_t* p2 = sect("P2");
    ltx_add_line_to_sect(*p2, "b = 3");
    ltx_add_line_to_sect(*p2, "c = 4");
    if (insert) {
      ASSERT_EQ(ltx_insert_sect(data, *p1), 0);
      ASSERT_EQ(ltx_insert_sect(data, *p2), 0);
    }
    ltx_sect_t* child = sect("child");
    ltx_inherit_lines(*child, *p1);
    ltx_inherit_lines(*child, *p2);
    EXPECT_EQ(names_in_order(*child), "a;b;c;");
    EXPECT_EQ(value_of(*child, "a"), "1");
    EXPECT_EQ(value_of(*child, "b"), "3");
    EXPECT_EQ(value_of(*child, "c"), "4");
    EXPECT_TRUE(ltx_find_line(*child, "b")->inherited);
    EXPECT_TRUE(ltx_line_at(*child, 0).inherited);
    // Borrowed lines share the parent's very text.
    EXPECT_EQ(ltx_find_line(*child, "b")->value.data(), ltx_find_line(*p2, "b")->value.data());
    if (insert) {
      ASSERT_EQ(ltx_insert_sect(data, *child), 0);
    }

    // A section inherited from P1 alone, and one from P2 then P1: the last
    // parent wins there too, and the child's own line below reaches neither.
    ltx_sect_t* of_p1 = sect("of_p1");
    ltx_inherit_lines(*of_p1, *p1);
    ltx_sect_t* reversed = sect("reversed");
    ltx_inherit_lines(*reversed, *p2);
    ltx_inherit_lines(*reversed, *p1);
    EXPECT_EQ(names_in_order(*reversed), "b;c;a;");
    EXPECT_EQ(value_of(*reversed, "b"), "2");

    ltx_add_line_to_sect(*child, "b = 5");
    std::optional<ltx_line_t> b = ltx_find_line(*child, "b");
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->inherited);
    EXPECT_FALSE(ltx_line_at(*child, 1).inherited);
    EXPECT_EQ(value_of(*child, "b"), "5");
    EXPECT_EQ(names_in_order(*child), "a;b;c;");
    EXPECT_EQ(value_of(*child, "c"), "4");
    // What each parent and every other section reads stays as it was; a
    // section inheriting from the child now reads the child's own value.
    for (const ltx_sect_t* other : {p1, p2, of_p1, reversed}) {
      SCOPED_TRACE(ltx_sect_name(*other));
      EXPECT_EQ(value_of(*other, "b"), other == p2 ? "3" : "2");
    }
    EXPECT_EQ(names_in_order(*p1), "a;b;");
    EXPECT_EQ(names_in_order(*p2), "b;c;");
    ltx_sect_t* grandchild = sect("grandchild");
    ltx_inherit_lines(*grandchild, *child);
    EXPECT_EQ(names_in_order(*grandchild), "a;b;c;");
    EXPECT_EQ(value_of(*grandchild, "b"), "5");
    EXPECT_EQ(value_of(*grandchild, "c"), "4");
  }
}

TEST_F(LtxInherit, ManyLinesKeepOrderValuesAndLookups) {
  // The first parent goes into an empty child, the second into one with
  // lines.
  ltx_sect_t* p1 = sect("P1");
  for (int i = 0; i < 100; ++i)
    ltx_add_line_to_sect(*p1, numbered("k", i) + " = v" + std::to_string(i));
  ltx_add_line_to_sect(*p1, "k5 = again");
  ltx_sect_t* p2 = sect("P2");
  ltx_add_line_to_sect(*p2, "k50 = x");
  ltx_add_line_to_sect(*p2, "extra = 1");
  ASSERT_EQ(ltx_insert_sect(data, *p1), 0);
  ASSERT_EQ(ltx_insert_sect(data, *p2), 0);
  ltx_sect_t* child = sect("child");
  ltx_inherit_lines(*child, *p1);
  ltx_inherit_lines(*child, *p2);
  ltx_add_line_to_sect(*child, "k7 = own");
  ltx_add_line_to_sect(*child, "new = 2");

  std::string expected_names;
  for (int i = 0; i < 100; ++i) expected_names += numbered("k", i) + ";";
  EXPECT_EQ(names_in_order(*child), expected_names + "extra;new;");
  ASSERT_EQ(child->count, 102U);
  for (std::size_t i = 0; i < child->count; ++i) {
    ltx_line_t line = ltx_line_at(*child, i);
    SCOPED_TRACE(line.name);
    std::optional<ltx_line_t> found = ltx_find_line(*child, line.name);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->value, line.value);
    EXPECT_EQ(found->inherited, line.inherited);
  }
  EXPECT_EQ(value_of(*child, "k5"), "again");
  EXPECT_EQ(value_of(*child, "k50"), "x");
  EXPECT_EQ(value_of(*child, "k7"), "own");
  EXPECT_EQ(value_of(*child, "k99"), "v99");
  EXPECT_EQ(value_of(*p1, "k7"), "v7");
  EXPECT_TRUE(ltx_find_line(*child, "k50")->inherited);
  EXPECT_EQ(ltx_find_line(*child, "k98")->name.data(), ltx_find_line(*p1, "k98")->name.data());
  EXPECT_FALSE(ltx_find_line(*child, "k100"));
}

TEST_F(LtxInherit, LongLinesOfDescentReadEveryAncestor) {
  // Each section of a long line of descent inherits from the one before
  // and adds one line: past the depth at which a child copies its parent's
  // lines, every line is still found, with the value of the nearest section
  // that gave it.
  ltx_sect_t* previous = inserted("s0", {"k0 = 0", "shared = 0"});
  for (int i = 1; i < 40; ++i) {
    ltx_sect_t* s = sect(numbered("s", i));
    ltx_inherit_lines(*s, *previous);
    ltx_add_line_to_sect(*s, numbered("k", i) + " = " + std::to_string(i));
    if (i % 5 == 0) ltx_add_line_to_sect(*s, "shared = " + std::to_string(i));
    ASSERT_EQ(ltx_insert_sect(data, *s), 0);
    previous = s;
  }
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    const ltx_sect_t& s = *ltx_find_sect(data, numbered("s", i));
    EXPECT_EQ(s.count, static_cast<std::uint32_t>(i + 2));
    EXPECT_EQ(value_of(s, "shared"), std::to_string(i / 5 * 5));
    for (int k = 0; k <= i; ++k) EXPECT_EQ(value_of(s, numbered("k", k)), std::to_string(k));
    EXPECT_EQ(value_of(s, numbered("k", i + 1)), "<missing>");
    EXPECT_EQ(std::string(ltx_line_at(s, 1).name), "shared");
    EXPECT_EQ(std::string(ltx_line_at(s, s.count - 1).name), i == 0 ? "shared" : numbered("k", i));
  }
}

TEST_F(LtxOverride, ChildLinesOverBorrowedOnesKeepTheirPlaceAndReachNoOther) {
  // A child of P (a, b, c) adds lines of its own: a repeated name keeps the
  // position it first had, however often it is changed, and neither P, nor
  // a sibling that borrowed the same lines, nor P changed afterwards, sees
  // the child's values or the child P's.
  struct Case {
    const char* label;
    std::vector<std::string> own;  // the child's lines, in order
    const char* names;             // the child's names in order
    const char* values;            // the child's values of a, b, c and d
    const char* borrowed;          // which of a, b, c are still borrowed ('1')
  };
  const Case cases[] = {
      {"one changed twice", {"b = 5", "b = 6"}, "a;b;c;", "1,6,3,<missing>", "101"},
      {"changed, new, changed again",
       {"c = x", "d = 4", "c = y", "a"},
       "a;b;c;d;",
       "<none>,2,y,4",
       "010"},
      {"a new one repeated", {"d = 1", "d = 2", "d = 3"}, "a;b;c;d;", "1,2,3,3", "111"},
      {"all changed, last first",
       {"c = 7", "b = 8", "a = 9", "c = 10"},
       "a;b;c;",
       "9,8,10,<missing>",
       "000"},
  };
  auto values = [](const ltx_sect_t& s) {
    return value_of(s, "a") + "," + value_of(s, "b") + "," + value_of(s, "c") + "," +
           value_of(s, "d");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ltx_clear_data(data);
    ltx_init_data(data);
    ltx_sect_t* parent = inserted("P", {"a = 1", "b = 2", "c = 3"});
    ltx_sect_t* sibling = sect("S");
    ltx_inherit_lines(*sibling, *parent);
    ASSERT_EQ(ltx_insert_sect(data, *sibling), 0);
    ltx_sect_t* child = sect("C");
    ltx_inherit_lines(*child, *parent);
    for (const std::string& line : c.own) ltx_add_line_to_sect(*child, line);
    ASSERT_EQ(ltx_insert_sect(data, *child), 0);
    EXPECT_EQ(names_in_order(*child), c.names);
    EXPECT_EQ(values(*child), c.values);
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(ltx_line_at(*child, i).inherited, c.borrowed[i] == '1');
      EXPECT_EQ(ltx_find_line(*child, ltx_line_at(*child, i).name)->inherited,
                c.borrowed[i] == '1');
    }
    ltx_add_line_to_sect(*parent, "b = 20");
    ltx_add_line_to_sect(*parent, "e = 21");
    EXPECT_EQ(values(*child), c.values);
    EXPECT_EQ(value_of(*child, "e"), "<missing>");
    EXPECT_EQ(names_in_order(*parent), "a;b;c;e;");
    EXPECT_EQ(values(*parent), "1,20,3,<missing>");
    EXPECT_EQ(names_in_order(*sibling), "a;b;c;");
    EXPECT_EQ(values(*sibling), "1,2,3,<missing>");
    ltx_sect_t* grandchild = sect("G");
    ltx_inherit_lines(*grandchild, *child);
    EXPECT_EQ(names_in_order(*grandchild), c.names);
    EXPECT_EQ(values(*grandchild), c.values);
  }
}

TEST_F(LtxInherit, ChainsOfChildrenMatchAPlainModel) {
  // Sections as a game's files hold them: each inherits from a common base
  // or from the section just before it, then adds lines that repeat
  // borrowed names, its own names and new ones; now and then a line goes
  // to an older section (as after an include). Every section must hold what
  // a plain ordered list of names and values says, at the end and for the
  // parents at the time their children borrowed.
  using model_t = std::vector<std::pair<std::string, std::string>>;
  auto add = [](model_t& model, const std::string& name, const std::string& value) {
    for (auto& line : model) {
      if (line.first == name) {
        line.second = value;
        return;
      }
    }
    model.emplace_back(name, value);
  };
  auto expect_same = [](const ltx_sect_t& s, const model_t& model) {
    SCOPED_TRACE(ltx_sect_name(s));
    ASSERT_EQ(s.count, model.size());
    for (std::size_t i = 0; i < model.size(); ++i) {
      ltx_line_t line = ltx_line_at(s, i);
      EXPECT_EQ(std::string(line.name), model[i].first);
      EXPECT_EQ(std::string(line.value), model[i].second);
      EXPECT_EQ(value_of(s, model[i].first), model[i].second);
    }
  };
  std::mt19937 random(6);
  std::vector<ltx_sect_t*> sects;
  std::vector<model_t> models;
  for (int n = 0; n < 400; ++n) {
    ltx_sect_t* s = sect(numbered("s", n));
    model_t model;
    if (n > 0) {
      std::size_t parent = random() % 3 == 0 ? 0 : sects.size() - 1;
      ltx_inherit_lines(*s, *sects[parent]);
      model = models[parent];
      expect_same(*sects[parent], models[parent]);
    }
    for (int k = static_cast<int>(random() % 7); k > 0; --k) {
      std::string name = numbered("k", static_cast<long long>(random() % 12));
      std::string value = numbered("v", n * 10 + k);
      ltx_add_line_to_sect(*s, name + " = " + value);
      add(model, name, value);
    }
    ASSERT_EQ(ltx_insert_sect(data, *s), 0);
    if (n % 37 == 36) {
      std::size_t older = random() % sects.size();
      std::string name = numbered("k", static_cast<long long>(random() % 14));
      ltx_add_line_to_sect(*sects[older], name + " = late");
      add(models[older], name, "late");
    }
    sects.push_back(s);
    models.push_back(model);
  }
  for (std::size_t i = 0; i < sects.size(); ++i) expect_same(*sects[i], models[i]);
}

TEST_F(LtxOverride, OverriddenParentKeepsWhatChildrenBorrowed) {
  // The child still being loaded, and one inserted, with a grandchild.
  ltx_sect_t* parent = inserted("P", {"a = old"});
  ltx_sect_t* done = sect("D");
  ltx_inherit_lines(*done, *parent);
  ASSERT_EQ(ltx_insert_sect(data, *done), 0);
  ltx_sect_t* grandchild = sect("G");
  ltx_inherit_lines(*grandchild, *done);
  ASSERT_EQ(ltx_insert_sect(data, *grandchild), 0);
  ltx_sect_t* child = sect("C");
  ltx_inherit_lines(*child, *parent);
  ltx_add_line_to_sect(*parent, "a = new");
  ltx_add_line_to_sect(*parent, "b = added");
  EXPECT_EQ(value_of(*parent, "a"), "new");
  for (const ltx_sect_t* borrower : {child, done, grandchild}) {
    SCOPED_TRACE(ltx_sect_name(*borrower));
    EXPECT_EQ(value_of(*borrower, "a"), "old");
    EXPECT_TRUE(ltx_find_line(*borrower, "a")->inherited);
    EXPECT_EQ(value_of(*borrower, "b"), "<missing>");
    EXPECT_EQ(borrower->count, 1U);
  }
  ltx_add_line_to_sect(*child, "c = own");
  EXPECT_EQ(names_in_order(*child), "a;c;");
}

TEST_F(LtxStore, InsertFindAndRefuseDuplicates) {
  ltx_sect_t* a = sect("wpn_a");
  ASSERT_EQ(ltx_insert_sect(data, *a), 0);
  ltx_sect_t* again = sect("wpn_a");
  EXPECT_EQ(ltx_insert_sect(data, *again), 1);
  EXPECT_EQ(again->index, 0U);  // a refused section stays out of the store
  ltx_sect_t* global = sect("GLOBAL");
  ASSERT_EQ(ltx_insert_sect(data, *global), 0);
  EXPECT_EQ(data.count, 2U);
  ltx_sect_t* found = ltx_find_sect(data, "wpn_a");
  EXPECT_EQ(found, a);
  EXPECT_EQ(a->index, 1U);
  // A section named GLOBAL is an ordinary one, not the store's own.
  EXPECT_EQ(ltx_find_sect(data, "GLOBAL"), global);
  EXPECT_NE(ltx_find_sect(data, "GLOBAL"), data.global);
  EXPECT_EQ(ltx_find_sect(data, "wpn"), nullptr);
  EXPECT_EQ(ltx_find_sect(data, "wpn_a "), nullptr);
  ltx_complete_data(data);
  ltx_clear_data(data);
  EXPECT_EQ(data.count, 0U);
  EXPECT_EQ(ltx_find_sect(data, "wpn_a"), nullptr);
}

TEST_F(LtxStore, EverySectionIsFoundAsTheStoreGrows) {
  // Enough sections to grow the index by name several times; after each
  // insertion every earlier section is still found, and names one character
  // off never are.
  std::vector<ltx_sect_t*> inserted;
  for (int i = 0; i < 5000; ++i) {
    inserted.push_back(sect(numbered("wpn_", i)));
    ASSERT_EQ(ltx_insert_sect(data, *inserted.back()), 0);
    if ((i & (i + 1)) != 0) continue;  // check fully at 0, 1, 3, 7, 15, ...
    for (int j = 0; j <= i; ++j) ASSERT_EQ(ltx_find_sect(data, numbered("wpn_", j)), inserted[j]);
  }
  for (int i = 0; i < 5000; ++i) {
    SCOPED_TRACE(i);
    std::string name = numbered("wpn_", i);
    EXPECT_EQ(ltx_find_sect(data, name), inserted[i]);
    EXPECT_EQ(ltx_find_sect(data, name + "x"), nullptr);
    EXPECT_EQ(ltx_find_sect(data, "x" + name), nullptr);
    EXPECT_EQ(ltx_insert_sect(data, *sect(name)), 1);
  }
  EXPECT_EQ(data.count, 5000U);
}

TEST_F(LtxStore, RecentSectionsAreTheOnesTheIndexFinds) {
  // Lookups as the loader makes them: before each insertion, a common
  // parent, the section just before, a name of the same length not yet
  // inserted, and an older section; now and then a refused duplicate of the
  // last one. Every lookup must find what a table of the inserted sections
  // holds, whether the store finds it through the index or without it.
  std::map<std::string, ltx_sect_t*> inserted;
  auto expect_found = [&](const std::string& name) {
    auto it = inserted.find(name);
    EXPECT_EQ(ltx_find_sect(data, name), it == inserted.end() ? nullptr : it->second) << name;
  };
  auto insert = [&](const std::string& name) {
    ltx_sect_t* s = sect(name);
    ASSERT_EQ(ltx_insert_sect(data, *s), 0);
    inserted[name] = s;
  };
  insert("base");
  for (int i = 1000; i < 1300; ++i) {
    SCOPED_TRACE(i);
    for (const std::string& name : {std::string("base"), numbered("s", i - 1), numbered("s", i),
                                    numbered("s", i - 7), numbered("s", i - 1) + "x"})
      expect_found(name);
    insert(numbered("s", i));
    if (i % 50 == 0) {
      ltx_sect_t* refused = sect(numbered("s", i));
      EXPECT_EQ(ltx_insert_sect(data, *refused), 1);
      expect_found(numbered("s", i));
      expect_found(numbered("s", i + 1));
      expect_found("base");
    }
  }
  // In order, as the rewrite asks, then backwards and missing.
  for (int i = 999; i < 1301; ++i) expect_found(numbered("s", i));
  for (int i = 1300; i >= 999; --i) expect_found(numbered("s", i));
  // Two names with the same hash of the whole name, one of them the last
  // inserted and then the last found.
  insert("key_37737");
  for (const char* name : {"key_39643", "key_37737", "base", "key_39643"}) expect_found(name);
  insert("t");
  for (const char* name : {"key_37737", "key_39643", "t", "key_39643"}) expect_found(name);
  EXPECT_EQ(data.count, inserted.size());
}

TEST_F(LtxAddLine, SectionsWithTheSameKeysKeepTheirOwnValues) {
  // Names that collide in the store's hash, in many sections, in both
  // orders: each section's lines keep their own names and values.
  for (int i = 0; i < 50; ++i) {
    ltx_sect_t* s = sect(numbered("s", i));
    std::string_view first = i % 2 == 0 ? short_name : long_name;
    std::string_view second = i % 2 == 0 ? long_name : short_name;
    ltx_add_line_to_sect(*s, std::string(first) + " = " + numbered("a", i));
    ltx_add_line_to_sect(*s, std::string(second) + " = " + numbered("b", i));
    ASSERT_EQ(ltx_insert_sect(data, *s), 0);
  }
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    const ltx_sect_t& s = *ltx_find_sect(data, numbered("s", i));
    std::string_view first = i % 2 == 0 ? short_name : long_name;
    EXPECT_EQ(names_in_order(s),
              std::string(first) + ";" + std::string(i % 2 == 0 ? long_name : short_name) + ";");
    EXPECT_EQ(value_of(s, first), numbered("a", i));
    EXPECT_EQ(value_of(s, i % 2 == 0 ? long_name : short_name), numbered("b", i));
  }
}

TEST_F(LtxStore, NamesThatShareTheTablesHashStayApart) {
  // These two names share the hash of the whole name that places line names
  // and sections in the store's tables (found by a search; a new hash needs
  // a new pair): only a compare of their bytes tells them apart.
  constexpr std::string_view first = "key_37737";
  constexpr std::string_view second = "key_39643";
  ASSERT_EQ(ltx_whole_hash(first), ltx_whole_hash(second));
  ltx_sect_t* a = sect(first);
  ltx_add_line_to_sect(*a, std::string(first) + " = 1");
  ltx_add_line_to_sect(*a, std::string(second) + " = 2");
  ASSERT_EQ(ltx_insert_sect(data, *a), 0);
  EXPECT_EQ(names_in_order(*a), std::string(first) + ";" + std::string(second) + ";");
  EXPECT_EQ(value_of(*a, first), "1");
  EXPECT_EQ(value_of(*a, second), "2");
  EXPECT_EQ(ltx_find_sect(data, second), nullptr);
  ltx_sect_t* b = sect(second);
  ASSERT_EQ(ltx_insert_sect(data, *b), 0);
  EXPECT_EQ(ltx_find_sect(data, first), a);
  EXPECT_EQ(ltx_find_sect(data, second), b);
}

TEST_F(LtxStore, CountsAndIndexesDoNotWrapAt16Bits) {
  for (int i = 0; i < 70000; ++i) ASSERT_EQ(ltx_insert_sect(data, *sect(numbered("s", i))), 0);
  EXPECT_EQ(data.count, 70000U);
  EXPECT_EQ(ltx_find_sect(data, "s69999")->index, 70000U);
  ltx_sect_t* big = sect("big");
  for (int i = 0; i < 70000; ++i) ltx_add_line_to_sect(*big, numbered("k", i));
  EXPECT_EQ(big->count, 70000U);
  EXPECT_TRUE(ltx_find_line(*big, "k69999"));
  EXPECT_EQ(std::string(ltx_line_at(*big, 69999).name), "k69999");
}

}  // namespace

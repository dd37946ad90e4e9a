#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ltx/ltx.h"
#include "test_util.h"

namespace {

std::string value_of(const ltx_sect_t& sect, std::string_view name) {
  const ltx_line_t* line = ltx_find_line(sect, name);
  if (line == nullptr) return "<missing>";
  return line->value_len == 0 ? "<none>" : std::string(ltx_line_value(*line));
}

std::string name_at(const ltx_sect_t& sect, std::size_t position) {
  return std::string(ltx_line_name(sect.lines[position]));
}

std::string names_in_order(const ltx_sect_t& sect) {
  std::string names;
  for (const ltx_line_t& line : sect.lines) names.append(ltx_line_name(line)).append(";");
  return names;
}

// Sections and lines live in a store from their creation on.
class LtxStoreTest : public testing::Test {
 protected:
  void SetUp() override { ltx_init_data(data); }
  void TearDown() override { ltx_clear_data(data); }
  ltx_sect_t* sect(std::string_view name) { return ltx_create_sect(data, name); }
  void add(ltx_sect_t* s, std::string_view text) { ltx_add_line_to_sect(data, *s, text); }
  // `heir` inherits the lines of `from`.
  void inherit(ltx_sect_t* heir, const ltx_sect_t* from) { ltx_inherit_lines(data, *heir, *from); }
  // A section inserted into the store, as the loader inserts each before
  // the next header.
  ltx_sect_t* inserted(std::string_view name, std::initializer_list<const char*> lines) {
    ltx_sect_t* s = sect(name);
    for (const char* line : lines) add(s, line);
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
    add(s, c.text);
    ASSERT_EQ(s->lines.size(), 1U);
    EXPECT_EQ(name_at(*s, 0), c.name);
    EXPECT_EQ(value_of(*s, c.name), c.value);
    EXPECT_FALSE(s->lines[0].inherited);
  }
}

TEST_F(LtxAddLine, RepeatedKeyKeepsFirstPositionAndLastValue) {
  ltx_sect_t* s = sect("s");
  add(s, "a = 1");
  add(s, "b = 2");
  add(s, "a = 3");
  add(s, "b");
  EXPECT_EQ(s->lines.size(), 2U);
  EXPECT_EQ(names_in_order(*s), "a;b;");
  EXPECT_EQ(value_of(*s, "a"), "3");
  EXPECT_EQ(value_of(*s, "b"), "<none>");
}

TEST_F(LtxAddLine, RepeatedKeysInLongSectionsAndTheirChildren) {
  // A repeated key keeps its first position and takes the last value, also
  // in a child that starts with a long parent's lines, and also when the
  // lines go to the parent again after another long section took some.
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
    ltx_sect_t* between = sect("between");
    for (int i = 1; i <= c.lines; ++i) {
      if (i == c.lines / 2) {
        for (int k = 1; k <= 100; ++k) add(between, numbered("k", k) + " = between");
        add(between, "key = between");
        add(between, "only_between = 1");
      }
      if (i == c.first) {
        add(s, "key = first");
      } else if (i == c.again) {
        add(s, "key = again");
      } else {
        add(s, numbered("k", i) + " = " + std::to_string(i));
      }
    }
    add(s, "only_between = s");
    ASSERT_EQ(ltx_insert_sect(data, *s), 0);
    EXPECT_EQ(s->lines.size(), static_cast<std::size_t>(c.lines));
    EXPECT_EQ(name_at(*s, s->lines.size() - 1), "only_between");
    EXPECT_EQ(value_of(*s, "key"), "again");
    EXPECT_EQ(name_at(*s, c.first - 1), "key");
    EXPECT_EQ(value_of(*s, numbered("k", c.lines)), std::to_string(c.lines));

    ltx_sect_t* child = sect(std::string(c.label) + " child");
    inherit(child, s);
    add(child, "key = own");
    add(child, numbered("k", c.lines) + " = own");
    add(child, "new = 1");
    add(child, "new = 2");
    EXPECT_EQ(child->lines.size(), s->lines.size() + 1);
    EXPECT_EQ(value_of(*child, "key"), "own");
    EXPECT_EQ(name_at(*child, c.first - 1), "key");
    EXPECT_EQ(std::string(ltx_line_value(child->lines[c.first - 1])), "own");
    EXPECT_EQ(value_of(*child, numbered("k", c.lines)), "own");
    EXPECT_EQ(value_of(*child, "new"), "2");
    EXPECT_EQ(name_at(*child, child->lines.size() - 1), "new");
    EXPECT_EQ(value_of(*s, "key"), "again");
    EXPECT_EQ(value_of(*between, "key"), "between");
    EXPECT_EQ(value_of(*between, "only_between"), "1");
    EXPECT_EQ(between->lines.size(), 102U);
  }
}

TEST_F(LtxAddLine, KeyLinesUpToTheLongestALineHolds) {
  // What counts is the meaningful text, not a comment after it; a longer
  // one is refused whole.
  struct Case {
    const char* label;
    std::string text;
    std::string name;  // empty: refused
    const char* value;
  };
  const std::string name(ltx_line_max - 4, 'n');
  const std::string longest_name(ltx_line_max, 'n');
  const Case cases[] = {
      {"name and value of the longest", name + " = v", name, "v"},
      {"a name of the longest", longest_name, longest_name, "<none>"},
      {"the longest, then a long comment", name + " = v ; " + std::string(100000, 'c'), name, "v"},
      {"one byte more", name + " = vw", "", nullptr},
      {"a name of one byte more", longest_name + "n", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ltx_sect_t* s = sect("s");
    add(s, "a = 1");
    if (c.name.empty()) {
      EXPECT_THROW(add(s, c.text), std::length_error);
      EXPECT_EQ(names_in_order(*s), "a;");
      continue;
    }
    add(s, c.text);
    ASSERT_EQ(s->lines.size(), 2U);
    EXPECT_EQ(name_at(*s, 1), c.name);
    EXPECT_EQ(value_of(*s, c.name), c.value);
  }
}

TEST_F(LtxFindLine, NeverMatchesAPrefix) {
  // Both orders: the longer name before the shorter one and after it.
  for (bool long_first : {true, false}) {
    SCOPED_TRACE(long_first ? "long name first" : "short name first");
    ltx_sect_t* s = sect("s");
    add(s, std::string(long_first ? long_name : short_name) + " = 1");
    add(s, std::string(long_first ? short_name : long_name) + " = 2");
    EXPECT_EQ(s->lines.size(), 2U);
    EXPECT_EQ(value_of(*s, long_name), long_first ? "1" : "2");
    EXPECT_EQ(value_of(*s, short_name), long_first ? "2" : "1");
    EXPECT_EQ(value_of(*s, "fire_dispersion"), "<missing>");
  }
  // Many names.
  ltx_sect_t* s = sect("many");
  for (int i = 0; i < 200; ++i) add(s, numbered("k", i) + " = " + std::to_string(i));
  for (int i = 0; i < 200; ++i) EXPECT_EQ(value_of(*s, numbered("k", i)), std::to_string(i));
  EXPECT_EQ(s->lines.size(), 200U);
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
  ltx_sect_t* p1 = inserted("P1", {"a = 1", "b = 2"});
  ltx_sect_t* p2 = inserted("P2", {"b = 3", "c = 4"});
  ltx_sect_t* child = sect("child");
  inherit(child, p1);
  inherit(child, p2);
  EXPECT_EQ(names_in_order(*child), "a;b;c;");
  EXPECT_EQ(value_of(*child, "a"), "1");
  EXPECT_EQ(value_of(*child, "b"), "3");
  EXPECT_EQ(value_of(*child, "c"), "4");
  EXPECT_TRUE(ltx_find_line(*child, "b")->inherited);
  EXPECT_TRUE(child->lines[0].inherited);
  // An inherited line views the parent's very text.
  EXPECT_EQ(ltx_line_value(*ltx_find_line(*child, "b")).data(),
            ltx_line_value(*ltx_find_line(*p2, "b")).data());
  ASSERT_EQ(ltx_insert_sect(data, *child), 0);

  // A section inherited from P1 alone, and one from P2 then P1: the last
  // parent wins there too, and the child's own line below reaches neither.
  ltx_sect_t* of_p1 = sect("of_p1");
  inherit(of_p1, p1);
  ltx_sect_t* reversed = sect("reversed");
  inherit(reversed, p2);
  inherit(reversed, p1);
  EXPECT_EQ(names_in_order(*reversed), "b;c;a;");
  EXPECT_EQ(value_of(*reversed, "b"), "2");

  add(child, "b = 5");
  const ltx_line_t* b = ltx_find_line(*child, "b");
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->inherited);
  EXPECT_FALSE(child->lines[1].inherited);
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
  inherit(grandchild, child);
  EXPECT_EQ(names_in_order(*grandchild), "a;b;c;");
  EXPECT_EQ(value_of(*grandchild, "b"), "5");
  EXPECT_EQ(value_of(*grandchild, "c"), "4");
}

TEST_F(LtxInherit, ManyLinesKeepOrderValuesAndLookups) {
  // The first parent goes into an empty child, the second into one with
  // lines.
  ltx_sect_t* p1 = sect("P1");
  for (int i = 0; i < 100; ++i) add(p1, numbered("k", i) + " = v" + std::to_string(i));
  add(p1, "k5 = again");
  ltx_sect_t* p2 = sect("P2");
  add(p2, "k50 = x");
  add(p2, "extra = 1");
  ASSERT_EQ(ltx_insert_sect(data, *p1), 0);
  ASSERT_EQ(ltx_insert_sect(data, *p2), 0);
  ltx_sect_t* child = sect("child");
  inherit(child, p1);
  inherit(child, p2);
  add(child, "k7 = own");
  add(child, "new = 2");

  std::string expected_names;
  for (int i = 0; i < 100; ++i) expected_names += numbered("k", i) + ";";
  EXPECT_EQ(names_in_order(*child), expected_names + "extra;new;");
  ASSERT_EQ(child->lines.size(), 102U);
  for (const ltx_line_t& line : child->lines) {
    SCOPED_TRACE(ltx_line_name(line));
    EXPECT_EQ(ltx_find_line(*child, ltx_line_name(line)), &line);
    EXPECT_EQ(line.inherited, ltx_line_name(line) != "k7" && ltx_line_name(line) != "new");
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

TEST_F(LtxInherit, ChildrenOfAParentGivenLinesAfterItLentThemKeepEachNameOnce) {
  // A parent of many lines, inherited from, then given more lines (as lines
  // after an include line give them), inherited from again: each child's
  // own lines find the names it took, old and new.
  ltx_sect_t* parent = sect("parent");
  for (int i = 0; i < 40; ++i) add(parent, numbered("k", i) + " = p");
  ASSERT_EQ(ltx_insert_sect(data, *parent), 0);
  ltx_sect_t* first = sect("first");
  inherit(first, parent);
  add(first, "k3 = first");
  add(parent, "late = p");
  ltx_sect_t* second = sect("second");
  inherit(second, parent);
  add(second, "late = second");
  add(second, "k39 = second");
  add(second, "own = 1");
  EXPECT_EQ(first->lines.size(), 40U);
  EXPECT_EQ(value_of(*first, "k3"), "first");
  EXPECT_EQ(second->lines.size(), 42U);
  EXPECT_EQ(names_in_order(*second).substr(0, 8), "k0;k1;k2");
  EXPECT_EQ(name_at(*second, 40), "late");
  EXPECT_EQ(value_of(*second, "late"), "second");
  EXPECT_EQ(value_of(*second, "k39"), "second");
  EXPECT_EQ(value_of(*parent, "late"), "p");
}

TEST_F(LtxInherit, LongLinesOfDescentReadEveryAncestor) {
  // Each section of a long line of descent inherits from the one before
  // and adds one line: every line is found, with the value of the nearest
  // section that gave it.
  ltx_sect_t* previous = inserted("s0", {"k0 = 0", "shared = 0"});
  for (int i = 1; i < 40; ++i) {
    ltx_sect_t* s = sect(numbered("s", i));
    inherit(s, previous);
    add(s, numbered("k", i) + " = " + std::to_string(i));
    if (i % 5 == 0) add(s, "shared = " + std::to_string(i));
    ASSERT_EQ(ltx_insert_sect(data, *s), 0);
    previous = s;
  }
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    const ltx_sect_t& s = *ltx_find_sect(data, numbered("s", i));
    EXPECT_EQ(s.lines.size(), static_cast<std::size_t>(i + 2));
    EXPECT_EQ(value_of(s, "shared"), std::to_string(i / 5 * 5));
    for (int k = 0; k <= i; ++k) EXPECT_EQ(value_of(s, numbered("k", k)), std::to_string(k));
    EXPECT_EQ(value_of(s, numbered("k", i + 1)), "<missing>");
    EXPECT_EQ(name_at(s, 1), "shared");
    EXPECT_EQ(name_at(s, s.lines.size() - 1), i == 0 ? "shared" : numbered("k", i));
  }
}

TEST_F(LtxOverride, ChildLinesOverInheritedOnesKeepTheirPlaceAndReachNoOther) {
  // A child of P (a, b, c) adds lines of its own: a repeated name keeps the
  // position it first had, however often it is changed, and neither P, nor
  // a sibling that inherited the same lines, nor P changed afterwards, sees
  // the child's values or the child P's.
  struct Case {
    const char* label;
    std::vector<std::string> own;  // the child's lines, in order
    const char* names;             // the child's names in order
    const char* values;            // the child's values of a, b, c and d
    const char* inherited;         // which of a, b, c are still inherited ('1')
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
    inherit(sibling, parent);
    ASSERT_EQ(ltx_insert_sect(data, *sibling), 0);
    ltx_sect_t* child = sect("C");
    inherit(child, parent);
    for (const std::string& line : c.own) add(child, line);
    ASSERT_EQ(ltx_insert_sect(data, *child), 0);
    EXPECT_EQ(names_in_order(*child), c.names);
    EXPECT_EQ(values(*child), c.values);
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(child->lines[i].inherited, c.inherited[i] == '1');
      EXPECT_EQ(ltx_find_line(*child, ltx_line_name(child->lines[i])), &child->lines[i]);
    }
    add(parent, "b = 20");
    add(parent, "e = 21");
    EXPECT_EQ(values(*child), c.values);
    EXPECT_EQ(value_of(*child, "e"), "<missing>");
    EXPECT_EQ(names_in_order(*parent), "a;b;c;e;");
    EXPECT_EQ(values(*parent), "1,20,3,<missing>");
    EXPECT_EQ(names_in_order(*sibling), "a;b;c;");
    EXPECT_EQ(values(*sibling), "1,2,3,<missing>");
    ltx_sect_t* grandchild = sect("G");
    inherit(grandchild, child);
    EXPECT_EQ(names_in_order(*grandchild), c.names);
    EXPECT_EQ(values(*grandchild), c.values);
  }
}

TEST_F(LtxInherit, ChainsOfChildrenMatchAPlainModel) {
  // Sections as a game's files hold them: each inherits from a common base
  // or from the section just before it, then adds lines that repeat
  // inherited names, its own names and new ones; now and then a line goes
  // to an older section (as after an include). Every section must hold what
  // a plain ordered list of names and values says, at the end and for the
  // parents at the time their children inherited.
  using model_t = std::vector<std::pair<std::string, std::string>>;
  auto put = [](model_t& model, const std::string& name, const std::string& value) {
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
    ASSERT_EQ(s.lines.size(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i) {
      EXPECT_EQ(ltx_line_name(s.lines[i]), model[i].first);
      EXPECT_EQ(ltx_line_value(s.lines[i]), model[i].second);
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
      inherit(s, sects[parent]);
      model = models[parent];
      expect_same(*sects[parent], models[parent]);
    }
    for (int k = static_cast<int>(random() % 7); k > 0; --k) {
      std::string name = numbered("k", static_cast<long long>(random() % 12));
      std::string value = numbered("v", n * 10 + k);
      add(s, name + " = " + value);
      put(model, name, value);
    }
    ASSERT_EQ(ltx_insert_sect(data, *s), 0);
    if (n % 37 == 36) {
      std::size_t older = random() % sects.size();
      std::string name = numbered("k", static_cast<long long>(random() % 14));
      add(sects[older], name + " = late");
      put(models[older], name, "late");
    }
    sects.push_back(s);
    models.push_back(model);
  }
  for (std::size_t i = 0; i < sects.size(); ++i) expect_same(*sects[i], models[i]);
}

TEST_F(LtxOverride, OverriddenParentKeepsWhatChildrenInherited) {
  // The child still being loaded, and one inserted, with a grandchild.
  ltx_sect_t* parent = inserted("P", {"a = old"});
  ltx_sect_t* done = sect("D");
  inherit(done, parent);
  ASSERT_EQ(ltx_insert_sect(data, *done), 0);
  ltx_sect_t* grandchild = sect("G");
  inherit(grandchild, done);
  ASSERT_EQ(ltx_insert_sect(data, *grandchild), 0);
  ltx_sect_t* child = sect("C");
  inherit(child, parent);
  add(parent, "a = new");
  add(parent, "b = added");
  EXPECT_EQ(value_of(*parent, "a"), "new");
  for (const ltx_sect_t* heir : {child, done, grandchild}) {
    SCOPED_TRACE(ltx_sect_name(*heir));
    EXPECT_EQ(value_of(*heir, "a"), "old");
    EXPECT_TRUE(ltx_find_line(*heir, "a")->inherited);
    EXPECT_EQ(value_of(*heir, "b"), "<missing>");
    EXPECT_EQ(heir->lines.size(), 1U);
  }
  add(child, "c = own");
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

TEST_F(LtxStore, SectionsFoundInTheirOrderAndOutOfIt) {
  // Lookups as the loader makes them: before each insertion, a common
  // parent, the section just before, a name not yet inserted, and an older
  // section; now and then a refused duplicate of the last one. Then all in
  // the order of insertion, as the rewrite asks, backwards and missing.
  // Every lookup must find what a table of the inserted sections holds.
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
  for (int i = 999; i < 1301; ++i) expect_found(numbered("s", i));
  for (int i = 1300; i >= 999; --i) expect_found(numbered("s", i));
  for (int i = 999; i < 1301; i += 2) expect_found(numbered("s", i));
  EXPECT_EQ(data.count, inserted.size());
}

TEST_F(LtxStore, CountsAndIndexesDoNotWrapAt16Bits) {
  for (int i = 0; i < 70000; ++i) ASSERT_EQ(ltx_insert_sect(data, *sect(numbered("s", i))), 0);
  EXPECT_EQ(data.count, 70000U);
  EXPECT_EQ(ltx_find_sect(data, "s69999")->index, 70000U);
  ltx_sect_t* big = sect("big");
  for (int i = 0; i < 70000; ++i) add(big, numbered("k", i));
  EXPECT_EQ(big->lines.size(), 70000U);
  EXPECT_NE(ltx_find_line(*big, "k69999"), nullptr);
  EXPECT_EQ(name_at(*big, 69999), "k69999");
}

}  // namespace

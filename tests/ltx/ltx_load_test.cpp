#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ltx/ltx.h"
#include "test_util.h"
#include "text/text_mode.h"

namespace {

class LtxLoadTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ltx_init_data(data);
  }
  void TearDown() override {
    ltx_clear_data(data);
    TempDirTest::TearDown();
  }

  // Loads `path`; returns the result and keeps what was printed.
  int load(const std::string& path) {
    int result = -1;
    printed = capture_output([&] { result = ltx_load_file(data, path); });
    return result;
  }

  std::string value(const char* sect, const char* key) {
    const ltx_sect_t* s = ltx_find_sect(data, sect);
    if (s == nullptr) return "<no section>";
    const ltx_line_t* line = ltx_find_line(*s, key);
    if (line == nullptr) return "<missing>";
    return line->value_len == 0 ? "<none>" : std::string(ltx_line_value(*line));
  }

  static std::string keys(const ltx_sect_t& s) {
    std::string names;
    for (const ltx_line_t& line : s.lines) names.append(ltx_line_name(line)).append(";");
    return names;
  }

  ltx_data_t data;
  captured_t printed;
};

TEST_F(LtxLoadTest, SectionsKeysCommentsAndGlobalLines) {
  write_file(
      "w.ltx",
      "; comment\r\nbefore = 1\r\n\r\n   [wpn_a] ; rifle\r\n\tammo_mag_size\t= 30 ; rounds\r\n"
      "// x = 2\r\n-- y = 3\r\n[wpn_b]:wpn_a\r\nammo_mag_size = 20");
  ASSERT_EQ(load("w.ltx"), 0);
  EXPECT_EQ(printed.out, "");
  EXPECT_EQ(keys(*data.global), "before;");
  EXPECT_EQ(value("wpn_a", "ammo_mag_size"), "30");
  EXPECT_EQ(value("wpn_b", "ammo_mag_size"), "20");
  EXPECT_EQ(data.count, 2U);
  EXPECT_EQ(keys(*ltx_find_sect(data, "wpn_a")), "ammo_mag_size;");
}

TEST_F(LtxLoadTest, InheritanceListsAndUnknownParents) {
  struct Case {
    const char* header;
    const char* parents;  // the keys the section inherited, in order
    const char* message;
  };
  const Case cases[] = {
      {"[c]:a, b", "a;", "ERROR: 'c' inherits from unknown section ' b'\n"},
      {"[c]:a ,b", "a;b;", ""},
      {"[c]:a,,b", "a;b;", ""},
      {"[c]:b,a", "b;a;", ""},
      {"[c]:a,  ,b", "a;b;", "ERROR: 'c' inherits from unknown section ' '\n"},
      {"[c] :a", "", ""},
      {"[c]:", "", ""},
      {"[c]junk", "", ""},
      {"[c", "", ""},
      {"[c]:x", "", "ERROR: 'c' inherits from unknown section 'x'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    ltx_init_data(data);
    write_file("f.ltx", std::string("[a]\na = 1\n[b]\nb = 2\n") + c.header + "\n");
    ASSERT_EQ(load("f.ltx"), 0);
    EXPECT_EQ(printed.out, c.message);
    const ltx_sect_t* sect = ltx_find_sect(data, "c");
    ASSERT_NE(sect, nullptr);
    EXPECT_EQ(keys(*sect), c.parents);
  }
}

TEST_F(LtxLoadTest, ParentMustComeFirst) {
  write_file("f.ltx", "[b]:a\nx = 1\n[a]\ny = 2\n[c]:a\n");
  ASSERT_EQ(load("f.ltx"), 0);
  EXPECT_EQ(printed.out, "ERROR: 'b' inherits from unknown section 'a'\n");
  EXPECT_EQ(value("b", "y"), "<missing>");
  EXPECT_EQ(value("c", "y"), "2");
}

TEST_F(LtxLoadTest, RepeatedKeysKeepTheirFirstPlace) {
  write_file("f.ltx", "[s]\nkey_37737 = 1\nkey_39643 = 2\nkey_37737 = 3\n");
  ASSERT_EQ(load("f.ltx"), 0);
  EXPECT_EQ(keys(*ltx_find_sect(data, "s")), "key_37737;key_39643;");
  EXPECT_EQ(value("s", "key_37737"), "3");
  EXPECT_EQ(value("s", "key_39643"), "2");
}

TEST_F(LtxLoadTest, ThousandsOfNamesInOneFile) {
  std::string text = "[s]\n";
  for (int i = 0; i < 3000; ++i)
    text.append(numbered("k", i)).append(" = ").append(numbered("v", i)).append("\n");
  text.append("k1234 = again\n");
  write_file("f.ltx", text);
  ASSERT_EQ(load("f.ltx"), 0);
  EXPECT_EQ(ltx_find_sect(data, "s")->lines.size(), 3000U);
  EXPECT_EQ(value("s", "k0"), "v0");
  EXPECT_EQ(value("s", "k2999"), "v2999");
  EXPECT_EQ(value("s", "k1234"), "again");
}

TEST_F(LtxLoadTest, EmptyBracketsAreAKeyLine) {
  write_file("f.ltx", "[s]\n[]\n");
  ASSERT_EQ(load("f.ltx"), 0);
  EXPECT_EQ(keys(*ltx_find_sect(data, "s")), "[];");
}

TEST_F(LtxLoadTest, IncludesResolveAgainstTheIncludingFile) {
  write_file("cfg/main.ltx",
             "#include \"sub.ltx\"\n#include\"weapons\\w.ltx\"\n#include \"a;b.ltx\"\n[main]\n");
  write_file("cfg/sub.ltx", "g = 1\n[sub]\nk = 1\n");
  write_file("cfg/weapons/w.ltx", "#include \"inner.ltx\"\n[w]:inner\n");
  write_file("cfg/weapons/inner.ltx", "[inner]\nk = 2\n");
  write_file("cfg/a", "[a_only]\n");
  ASSERT_EQ(load("cfg\\main.ltx"), 0);
  EXPECT_EQ(printed.out, "");
  EXPECT_EQ(value("sub", "k"), "1");
  EXPECT_EQ(value("w", "k"), "2");
  EXPECT_NE(ltx_find_sect(data, "a_only"), nullptr);
  EXPECT_NE(ltx_find_sect(data, "main"), nullptr);
  EXPECT_EQ(keys(*data.global), "g;");
}

TEST_F(LtxLoadTest, MissingIncludeReportsAndGoesOn) {
  write_file("main.ltx", "#include \"gone.ltx\"\n[after]\n");
  ASSERT_EQ(load("main.ltx"), 0);
  EXPECT_EQ(printed.out,
            "Error opening file 'gone.ltx': " + std::string(std::strerror(ENOENT)) + "\n");
  EXPECT_EQ(printed.err, "");
  EXPECT_NE(ltx_find_sect(data, "after"), nullptr);
}

TEST_F(LtxLoadTest, IncludesNestedTooDeepAreCutAndLoadingGoesOn) {
  // i<n>.ltx holds section s<n> and includes i<n+1>.ltx: a chain of 120 files.
  for (int n = 0; n < 120; ++n) {
    write_file(numbered("i", n) + ".ltx",
               numbered("[s", n) + numbered("]\n#include \"i", n + 1) + ".ltx\"\nafter = 1\n");
  }
  ASSERT_EQ(load("i0.ltx"), 0);
  EXPECT_EQ(printed.out,
            "ERROR: include nesting too deep: 'i100.ltx' is not loaded from i99.ltx\n");
  EXPECT_NE(ltx_find_sect(data, "s99"), nullptr);
  EXPECT_EQ(ltx_find_sect(data, "s100"), nullptr);
  // Every file of the chain went on after its include line.
  EXPECT_EQ(value("s0", "after"), "1");
  EXPECT_EQ(value("s99", "after"), "1");
}

TEST_F(LtxLoadTest, PendingSectionIsInsertedBeforeTheInclude) {
  write_file("main.ltx",
             "[base]\nammo = 30\n#include \"child.ltx\"\nlate = 1\nammo = 40\n[after]:base\n");
  write_file("child.ltx", "[child]:base\n");
  ASSERT_EQ(load("main.ltx"), 0);
  EXPECT_EQ(printed.out, "");
  // Lines after the include belong to 'base'; 'child' keeps what it borrowed.
  EXPECT_EQ(value("base", "late"), "1");
  EXPECT_EQ(value("base", "ammo"), "40");
  EXPECT_EQ(value("child", "ammo"), "30");
  EXPECT_EQ(value("child", "late"), "<missing>");
  EXPECT_EQ(value("after", "ammo"), "40");
  EXPECT_EQ(value("after", "late"), "1");
  EXPECT_EQ(keys(*ltx_find_sect(data, "after")), "ammo;late;");
}

TEST_F(LtxLoadTest, DuplicateSections) {
  write_file("one.ltx", "[a]\n[b]\nk = 1\n[a]\n[c]\n");
  EXPECT_EQ(load("one.ltx"), 1);
  EXPECT_EQ(printed.out, "ERROR: duplicate section 'a' found while loading one.ltx\n");
  // Nothing is undone, and reading stopped at the duplicate's end.
  EXPECT_EQ(value("b", "k"), "1");
  EXPECT_EQ(ltx_find_sect(data, "c"), nullptr);

  write_file("two.ltx", "[b]\n");
  EXPECT_EQ(load("two.ltx"), 1);
  EXPECT_EQ(printed.out, "ERROR: duplicate section 'b' found while loading two.ltx\n");

  // Through an include only the include fails.
  write_file("outer.ltx", "[d]\n#include \"two.ltx\"\n[e]\n");
  EXPECT_EQ(load("outer.ltx"), 0);
  EXPECT_EQ(printed.out, "ERROR: duplicate section 'b' found while loading two.ltx\n");
  EXPECT_NE(ltx_find_sect(data, "e"), nullptr);

  // A section refused at an include line, and at the end of the file.
  write_file("three.ltx", "[d]\n#include \"x.ltx\"\n");
  EXPECT_EQ(load("three.ltx"), 1);
  EXPECT_EQ(printed.out, "ERROR: duplicate section 'd' found while loading three.ltx\n");
  write_file("four.ltx", "[e]");
  EXPECT_EQ(load("four.ltx"), 1);
  EXPECT_EQ(printed.out, "ERROR: duplicate section 'e' found while loading four.ltx\n");
}

TEST_F(LtxLoadTest, IncludeCyclesAreStopped) {
  write_file("a.ltx", "[a]\n#include \"b.ltx\"\n[a2]\n");
  write_file("b.ltx", "[b]\n#include \"./a.ltx\"\n#include \"b.ltx\"\n[b2]\n");
  EXPECT_EQ(load("a.ltx"), 0);
  EXPECT_EQ(printed.out,
            "ERROR: include cycle: './a.ltx' is already being loaded\n"
            "ERROR: include cycle: 'b.ltx' is already being loaded\n");
  EXPECT_EQ(data.count, 4U);
}

TEST_F(LtxLoadTest, UnopenableFile) {
  EXPECT_EQ(load("missing.ltx"), 1);
  EXPECT_EQ(printed.out,
            "Error opening file 'missing.ltx': " + std::string(std::strerror(ENOENT)) + "\n");
  EXPECT_EQ(printed.err, "");
  EXPECT_EQ(load(""), 1);
  EXPECT_TRUE(printed.out.starts_with("Error opening file '': ")) << printed.out;
}

TEST_F(LtxLoadTest, LongLinesAreReadAsFurtherLines) {
  // The second piece of a long line is parsed on its own: here a header.
  std::string line = "k = " + std::string(995, 'v') + "[tail]\n";
  write_file("f.ltx", "[s]\n" + line + "x = 1\n");
  ASSERT_EQ(load("f.ltx"), 0);
  EXPECT_EQ(value("s", "k"), std::string(995, 'v'));
  EXPECT_EQ(value("tail", "x"), "1");
}

TEST_F(LtxLoadTest, NulAndCtrlZEndTheText) {
  write_file("f.ltx", std::string("[s]\na = 1\0junk\nb = 2\n\x1a[never]\n", 30));
  ASSERT_EQ(load("f.ltx"), 0);
  EXPECT_EQ(value("s", "a"), "1");
  EXPECT_EQ(value("s", "b"), "2");
  EXPECT_EQ(ltx_find_sect(data, "never"), nullptr);
}

// The key lines a file of key lines leaves in GLOBAL, by the rules on their
// own: each piece cut at its first line break, NUL or comment ("//" and "--"
// only when both characters are in the piece), trimmed, and split at its
// first '=' unless that comes first; a repeated name keeps its place and
// takes the new value.
std::vector<std::pair<std::string, std::string>> key_lines_by_definition(const std::string& path) {
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  auto trimmed = [&](std::string text) {
    while (!text.empty() && blank(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && blank(text[start])) ++start;
    return text.substr(start);
  };
  std::vector<std::pair<std::string, std::string>> lines;
  std::string bytes = read_file(path);
  std::string_view data = text_data(bytes);
  std::string scratch;
  for (std::size_t pos = 0, end = 0; pos < data.size(); pos = end) {
    end = text_piece_end(data, pos);
    std::string_view piece = text_piece_as_read(data.substr(pos, end - pos), scratch);
    std::size_t cut = 0;
    while (cut < piece.size() && piece[cut] != '\r' && piece[cut] != '\n' && piece[cut] != '\0' &&
           piece[cut] != ';' &&
           !(cut + 1 < piece.size() && (piece[cut] == '/' || piece[cut] == '-') &&
             piece[cut + 1] == piece[cut]))
      ++cut;
    std::string text = trimmed(std::string(piece.substr(0, cut)));
    if (text.empty()) continue;
    std::size_t eq = text.find('=');
    std::string name = eq == std::string::npos || eq == 0 ? text : trimmed(text.substr(0, eq));
    std::string value = eq == std::string::npos || eq == 0 ? "" : trimmed(text.substr(eq + 1));
    auto known = std::find_if(lines.begin(), lines.end(),
                              [&](const auto& line) { return line.first == name; });
    if (known == lines.end()) {
      lines.emplace_back(name, value);
    } else {
      known->second = value;
    }
  }
  return lines;
}

std::vector<std::pair<std::string, std::string>> key_lines_of(const ltx_sect_t& sect) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const ltx_line_t& line : sect.lines)
    lines.emplace_back(ltx_line_name(line), ltx_line_value(line));
  return lines;
}

TEST_F(LtxLoadTest, KeyLinesMatchTheRulesOnRandomFiles) {
  // Short lines rich in markers, '=', whitespace and line ends, and long
  // ones whose end, '=' or marker pair falls around the 999-character edge
  // of a piece; CR LF, LF, CR CR LF and lone CR ends, NUL bytes, one 0x1A.
  const char alphabet[] = {'k', 'v', '1', ' ', ' ', '\t', '=', '/', '-', ';', '\r', '\0', '\xe0'};
  const char* const ends[] = {"\r\n", "\n", "\r\r\n", "\r", ""};
  const char* const tails[] = {"//", "--", "=", "= v", ";", "\r", "/", "-", "  ", "x"};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::string bytes;
    for (int line = 0; line < 200; ++line) {
      std::string text;
      if (rng() % 5 == 0) {
        text = numbered("k", static_cast<long long>(rng() % 8)) + " = ";
        text.append(990 + rng() % 12 - text.size(), rng() % 2 == 0 ? 'v' : ' ');
        text += tails[rng() % std::size(tails)];
        text += tails[rng() % std::size(tails)];
      } else {
        text = numbered("k", static_cast<long long>(rng() % 8));
        std::size_t len = rng() % 40;
        for (std::size_t i = 0; i < len; ++i) text += alphabet[rng() % sizeof alphabet];
      }
      bytes += text + ends[rng() % std::size(ends)];
    }
    if (seed % 10 == 0) bytes.insert(bytes.size() - rng() % 500, 1, '\x1a');
    write_file("f.ltx", bytes);
    ASSERT_EQ(load("f.ltx"), 0);
    ASSERT_EQ(key_lines_of(*data.global), key_lines_by_definition("f.ltx"));
    ltx_clear_data(data);
    ltx_init_data(data);
  }
}

TEST_F(LtxLoadTest, MarkersAndEndsAtTheEdgeOfAPiece) {
  // What the 999th character of a piece and the first of the next one do.
  struct Case {
    const char* label;
    std::string tail;  // after 994 characters of "k = v…"
    std::string value;
    const char* next_name;  // the name the second piece gives, or none
  };
  const std::string start = "k = " + std::string(990, 'v');
  const Case cases[] = {
      {"a pair split by the edge is no comment", "wwww//x", "vwwww/", "/x"},
      {"a pair before the edge is one", "www//x", "vwww", nullptr},
      {"'=' on the edge", "wwww=x", "vwwww=", nullptr},
      {"CR LF after 998 characters ends the piece", "wwww\r\nn = 2", "vwwww", "n"},
      {"CR LF right after a whole piece", "wwwww\r\nn = 2", "vwwwww", "n"},
      {"a comment right after the edge", "wwwww; c\nn = 2", "vwwwww", "n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_file("f.ltx", start + c.tail + "\n");
    ASSERT_EQ(load("f.ltx"), 0);
    const ltx_line_t* k = ltx_find_line(*data.global, "k");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(ltx_line_value(*k), start.substr(4) + c.value.substr(1));
    if (c.next_name != nullptr) {
      EXPECT_NE(ltx_find_line(*data.global, c.next_name), nullptr);
    }
    ltx_clear_data(data);
    ltx_init_data(data);
  }
}

// What a load of several files in turn leaves: the result and messages of
// each, and every section with its lines and values.
std::string load_files_and_dump(const std::vector<std::string>& paths) {
  ltx_data_t data;
  ltx_init_data(data);
  std::string record;
  captured_t printed = capture_output([&] {
    for (const std::string& path : paths) {
      int result = ltx_load_file(data, path);
      record += path + " -> " + std::to_string(result) + "\n";
      if (result != 0) break;
    }
  });
  record += printed.out + "|" + printed.err + "\n";
  ltx_complete_data(data);
  for (const auto& [name, value] : key_lines_of(*data.global)) record += name + "=" + value + " ";
  for (std::uint32_t i = 0; i < data.count; ++i) {
    const ltx_sect_t& sect = *data.sects[i];
    record.append("[").append(ltx_sect_name(sect)).append("]");
    for (const auto& [name, value] : key_lines_of(sect)) record += " " + name + "=" + value;
    record += "\n";
  }
  ltx_clear_data(data);
  return record;
}

TEST_F(TempDirTest, ManyFilesLoadInTurn) {
  // Files that each inherit across files, some including a file with a
  // section loaded before (refused, the load goes on) or a missing one; a
  // folder fails and ends the load before the rest are taken, and every
  // file read is kept, each before the files it includes.
  std::vector<std::string> paths;
  for (int i = 0; i < 45; ++i) {
    std::string path = numbered("f", i) + ".ltx";
    // Appended piece by piece: g++ 12 at -O2 takes "literal" + string for
    // an overlapping copy (-Wrestrict).
    std::string value = std::to_string(i);
    std::string text = numbered("g", i);
    text.append(" = ").append(value).append("\r\n[").append(numbered("s", i)).append("]");
    if (i > 0) text.append(":").append(numbered("s", i - 1));
    text.append("\r\n").append(numbered("k", i)).append(" = ").append(value);
    text.append("\r\nv = ").append(value).append("\r\n");
    if (i == 7) text += "#include \"" + numbered("f", 3) + ".ltx\"\r\n";  // s3 again: refused
    if (i == 11) text += "#include \"missing.ltx\"\r\n";
    write_file(path, text);
    paths.push_back(i == 30 ? "." : path);
  }
  std::string loaded = load_files_and_dump(paths);
  EXPECT_NE(loaded.find("f29.ltx -> 0\n. -> 1\n"), std::string::npos) << loaded;
  EXPECT_EQ(loaded.find("f31.ltx"), std::string::npos);
  EXPECT_NE(loaded.find("duplicate section 's3'"), std::string::npos);
  EXPECT_NE(loaded.find("[s29] k0=0 v=29 k1=1"), std::string::npos);
  ltx_data_t data;
  ltx_init_data(data);
  capture_output([&] {
    for (int i = 0; i < 12; ++i) ASSERT_EQ(ltx_load_file(data, paths[i]), 0);
  });
  std::vector<std::string> kept;
  for (const std::unique_ptr<ltx_file_t>& file : data.files) {
    kept.push_back(file->path);
    EXPECT_EQ(file->bytes.view(), read_file(file->path));
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    expected.push_back(paths[i]);
    if (i == 7) expected.push_back(numbered("f", 3) + ".ltx");
  }
  EXPECT_EQ(kept, expected);
  ltx_clear_data(data);
}

#ifdef __linux__
TEST_F(TempDirTest, AFileThatCannotBeReadSaysWhy) {
  // /proc/self/mem is a regular file whose first byte cannot be read.
  write_file("a.ltx", "[a]\r\nk = 1\r\n");
  std::string loaded = load_files_and_dump({"a.ltx", "/proc/self/mem"});
  EXPECT_NE(loaded.find("Error reading file '/proc/self/mem': Input/output error\n|"),
            std::string::npos)
      << loaded;
}
#endif

}  // namespace

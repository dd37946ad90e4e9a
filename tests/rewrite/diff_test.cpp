/*
 * Checks the unified diff that shows what a rewrite run makes of a file. In the fixture, diff_of
 * writes settings and a weapon file, loads both into the shared data, renders the rewrite in
 * memory and hands the old bytes, the rendering and the new text to unified_diff. The tests then
 * patch the old bytes with apply_diff and expect the new text, or compare hunk headers and rows
 * literally. The DiffName test builds its rendering by hand and loads nothing.
 */
#include <string>
#include <vector>

#include "diff_apply.h"
#include "rewrite/rewrite.h"
#include "test_util.h"
#include "text/text_mode.h"

namespace {

using namespace std::string_literals;

// For a weapon with a dispersion of 0.4 the step is 0.4 * 0.5 / 4 = 0.05, so the four variants get
// 0.35, 0.30, 0.25 and 0.20.
const char* const default_settings =
    "[velkinor]\nsuffix_format = _v%d\nnum_sections = 4\ndispersion_factor = 0.5\n";

class DiffTest : public TempDirTest {
 protected:
  void TearDown() override {
    ltx_clear_data(data);
    TempDirTest::TearDown();
  }

  // The diff of what a run makes of a file whose bytes are `bytes`; `after`
  // gets the new text (the old bytes when a run changes nothing).
  std::string diff_of(const std::string& bytes, std::string& after, bool colour = false,
                      const std::string& settings = default_settings) {
    write_file("settings.ltx", settings);
    write_file("w.ltx", bytes);
    ltx_init_data(data);
    // The order of the loads matters: w.ltx comes last because data.files.back() below is taken to
    // be that file.
    capture_output([&] {
      EXPECT_EQ(ltx_load_file(data, "settings.ltx"), 0);
      EXPECT_EQ(ltx_load_file(data, "w.ltx"), 0);
    });
    rewrite_render_t render;
    render_rewrite(text_data(data.files.back()->bytes.view()), data,
                   read_settings(data, "velkinor.ltx"), render);
    // new_text counts only when the rendering changed something. Otherwise the old bytes stand on
    // both sides of the diff.
    after = render.rendered.changed ? render.new_text : bytes;
    // The path is just a label here: its backslash has to come out as a slash in the headers,
    // "a/sub/w.ltx".
    return unified_diff("sub\\w.ltx", data.files.back()->bytes.view(), render.rendered,
                        render.rendered.changed ? render.new_text : bytes, colour);
  }

  ltx_data_t data;
};

// Three lines, to which a run with the default settings adds 20 more. The hunk ranges expected
// below depend on both numbers.
std::string weapon(const std::string& name, const std::string& eol = "\r\n") {
  return "[" + name + "]" + eol + "ammo_mag_size = 30" + eol + "fire_dispersion_base = 0.4" + eol;
}

// Lines that already end in CR LF, so a run leaves them alone and they can serve as distance
// between changes. 0 gives an empty text.
std::string padding(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += numbered("key_", i) + " = 1\r\n";
  return text;
}

TEST_F(DiffTest, PatchingTheOldBytesGivesTheNewTextExactly) {
  std::string old_run;
  diff_of(weapon("wpn") + padding(2), old_run);
  struct case_t {
    const char* name;
    std::string bytes;
    std::size_t hunks;
  };
  const case_t cases[] = {
      {"CR LF", weapon("wpn") + padding(2), 1},
      {"LF everywhere", weapon("wpn", "\n") + "key = 1\n", 1},
      {"no final line break", weapon("wpn") + "key = 1", 1},
      {"a 0x1A tail in a line", weapon("wpn") + "key = 1\x1atail\r\nmore\r\n", 1},
      {"a 0x1A at a line's start", weapon("wpn") + "\x1a\r\n", 1},
      {"a NUL at the end", weapon("wpn") + "\x00"s, 1},
      {"lone CRs and CR CR LF", weapon("wpn") + "a = 1\rb = 2\r\r\nc = 3\n", 1},
      {"two weapons far apart", weapon("wpn_a") + "[box]\r\n" + padding(20) + weapon("wpn_b"), 2},
      {"a run's output, the settings changed", old_run + weapon("wpn_c"), 1},
      {"mixed line ends", weapon("wpn") + "a = 1\n" + padding(10) + "b = 2\n", 2},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    std::string after;
    std::string diff = diff_of(c.bytes, after);
    ASSERT_NE(diff, "");
    EXPECT_EQ(apply_diff(c.bytes, diff), after) << diff;
    std::size_t hunks = 0;
    // File lines carry a leading space, minus or plus in a diff, so text from the file cannot be
    // mistaken for a hunk header.
    for (const std::string& row : lines_of(diff)) hunks += row.starts_with("@@ ") ? 1 : 0;
    EXPECT_EQ(hunks, c.hunks) << diff;
    EXPECT_NE(diff.find("--- a/sub/w.ltx\n+++ b/sub/w.ltx\n"), std::string::npos) << diff;
    ltx_clear_data(data);
  }
}

TEST_F(DiffTest, HeadersShowRangesContextAndTheMissingLineBreak) {
  std::string after;
  std::string diff = diff_of(padding(5) + weapon("wpn") + "last = 1", after);
  // 8 is the length of "last = 1", so this begins with the CR LF the run put after it; substr(2)
  // below skips that break.
  std::string added = after.substr(after.find("last = 1") + 8);
  std::string expected =
      "--- a/sub/w.ltx\n+++ b/sub/w.ltx\n@@ -6,4 +6,24 @@\n [wpn]\r\n ammo_mag_size = 30\r\n"
      " fire_dispersion_base = 0.4\r\n-last = 1\n\\ No newline at end of file\n+last = 1\r\n";
  for (const std::string& row : lines_of(added.substr(2))) expected += "+" + row;
  EXPECT_EQ(diff, expected);
}

TEST_F(DiffTest, NothingToChangeGivesNoDiff) {
  // A run's own output, rendered again with the same settings.
  std::string first;
  diff_of(weapon("wpn") + padding(3), first);
  ltx_clear_data(data);
  std::string again;
  // Both the empty diff and the returned text matter: with nothing changed, diff_of gives back its
  // input.
  EXPECT_EQ(diff_of(first, again), "");
  EXPECT_EQ(again, first);
}

TEST_F(DiffTest, VariantsWrittenAgainShowOnlyTheLinesThatChange) {
  std::string first;
  diff_of(weapon("wpn") + padding(3), first);
  ltx_clear_data(data);
  std::string after;
  // Halving the factor halves the step to 0.4 * 0.25 / 4 = 0.025, so the first variant moves from
  // 0.35 to 0.375 and the last from 0.20 to 0.30.
  std::string diff = diff_of(first, after, false,
                             "[velkinor]\nsuffix_format = _v%d\nnum_sections = 4\n"
                             "dispersion_factor = 0.25\n");
  EXPECT_EQ(apply_diff(first, diff), after);
  std::string changed;
  for (const std::string& row : lines_of(diff))
    if ((row[0] == '-' || row[0] == '+') && !row.starts_with("---") && !row.starts_with("+++"))
      changed += row;
  EXPECT_EQ(changed,
            "-fire_dispersion_base = 0.35000\r\n+fire_dispersion_base = 0.37500\r\n"
            "-fire_dispersion_base = 0.30000\r\n+fire_dispersion_base = 0.35000\r\n"
            "-fire_dispersion_base = 0.25000\r\n+fire_dispersion_base = 0.32500\r\n"
            "-fire_dispersion_base = 0.20000\r\n+fire_dispersion_base = 0.30000\r\n");
}

TEST_F(DiffTest, ColourOnlyWhenAsked) {
  std::string after;
  // LF input makes the run rewrite all three old lines with CR LF, so "[wpn]" shows up both as a
  // removed and as an added row.
  std::string plain = diff_of(weapon("wpn", "\n"), after);
  ltx_clear_data(data);
  std::string coloured = diff_of(weapon("wpn", "\n"), after, true);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_NE(coloured.find("\x1b[1m--- a/sub/w.ltx\x1b[m\n"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\x1b[36m@@ -1,3 +1,23 @@\x1b[m\n"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\x1b[31m-[wpn]\x1b[m\n"), std::string::npos) << coloured;
  // The colour is reset before the whole line break, so the CR stays next to its LF.
  EXPECT_NE(coloured.find("\x1b[32m+[wpn]\x1b[m\r\n"), std::string::npos) << coloured;
}

// The hunk headers of `diff`, in order.
std::vector<std::string> hunk_headers(const std::string& diff) {
  std::vector<std::string> headers;
  for (const std::string& row : lines_of(diff))
    if (row.starts_with("@@ ")) headers.push_back(row);
  return headers;
}

TEST_F(DiffTest, ChangesWhoseContextTouchesShareOneHunk) {
  // Two weapons, each followed by its variants, with `between` old lines
  // from the first insertion to the second. With 3 lines of context on
  // each side, 6 lines between still join the two; 7 leave one line out.
  struct case_t {
    int between;
    std::vector<std::string> headers;
  };
  const case_t cases[] = {
      {5, {"@@ -1,11 +1,51 @@\n"}},
      {6, {"@@ -1,12 +1,52 @@\n"}},
      {7, {"@@ -1,6 +1,26 @@\n", "@@ -8,6 +28,26 @@\n"}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.between);
    // The first weapon's section ends at "[box]"; the second's at "[box_2]".
    std::string bytes = weapon("wpn_a") + "[box]\r\n" + padding(c.between - 4) + weapon("wpn_b") +
                        "[box_2]\r\n" + padding(3);
    std::string after;
    std::string diff = diff_of(bytes, after);
    EXPECT_EQ(hunk_headers(diff), c.headers) << diff;
    EXPECT_EQ(apply_diff(bytes, diff), after) << diff;
    ltx_clear_data(data);
  }
}

TEST(DiffName, DriveRootAndDotFolderAreLeftOutOfTheHeader) {
  // `patch -p1` and `git apply` take the name after "a/" and "b/" from the
  // folder they run in, which for a path with a root is that root.
  const std::string old_bytes = "[box]\r\n";
  rendered_file_t rendered;
  rendered.text = old_bytes;
  rendered.added = "k = 1\r\n";
  // The first run covers the whole of the old text and the second the whole of the added text,
  // which together spell new_text.
  rendered.runs = {{0, old_bytes.size(), false}, {0, rendered.added.size(), true}};
  rendered.changed = true;
  const std::string new_text = old_bytes + rendered.added;
  struct case_t {
    const char* path;
    const char* shown;
  };
  // The tab after the last name marks where a name with a space in it ends, as patch tools expect.
  const case_t cases[] = {
      {"Z:\\mods\\w.ltx", "mods/w.ltx"},
      {"c:/mods/w.ltx", "mods/w.ltx"},
      {"Z:w.ltx", "w.ltx"},
      {"\\mods\\sub\\w.ltx", "mods/sub/w.ltx"},
      {"/mods/w.ltx", "mods/w.ltx"},
      {".\\.\\sub\\w.ltx", "sub/w.ltx"},
      {"Z:\\a mod\\w.ltx", "a mod/w.ltx\t"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.path);
    // A range of one line is written without its count, hence "-1" for the old side but "+1,2" for
    // the new.
    std::string diff = unified_diff(c.path, old_bytes, rendered, new_text, false);
    EXPECT_EQ(diff,
              "--- a/"s + c.shown + "\n+++ b/" + c.shown + "\n@@ -1 +1,2 @@\n [box]\r\n+k = 1\r\n");
  }
}

}  // namespace

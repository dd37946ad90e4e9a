// Files rendered ahead of the rewrite pass, on other threads: the same
// rendering as the pass makes, standing in only for the file it was made
// from.
#include <string>
#include <vector>

#include "rewrite/rewrite.h"
#include "test_util.h"

namespace {

constexpr const char* settings_text =
    "[velkinor]\nsuffix_format = _v%d\nnum_sections = 4\ndispersion_factor = 0.5\n";

// `count` weapons named after `prefix`, some without a magazine, some left
// over from an earlier run, the last line without its line break.
std::string weapons(const std::string& prefix, int count) {
  std::string text = "; " + prefix + "\n";
  for (int i = 0; i < count; ++i) {
    std::string name = prefix;
    name.append("_").append(std::to_string(i));
    text.append("[").append(name).append("]\r\nammo_mag_size = ");
    text.append(i % 5 == 0 ? "0" : "30").append("\r\nfire_dispersion_base = 0.");
    text.append(std::to_string(i + 1)).append("\r\n");
    if (i % 7 == 0) text.append("[").append(name).append("_v2]:").append(name).append("\r\n");
  }
  return text + "; end";
}

class RenderAheadTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    write_file("velkinor.ltx", settings_text);
    ltx_init_data(data);
  }
  void TearDown() override {
    ltx_clear_data(data);
    TempDirTest::TearDown();
  }

  // Loads `count` files of weapons; returns their bytes as the load read them.
  std::vector<const ltx_file_t*> load(int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      paths.push_back(numbered("w", i) + ".ltx");
      write_file(paths.back(), weapons(numbered("wpn", i), 50 + i));
    }
    std::vector<const ltx_file_t*> files;
    capture_output([&] {
      EXPECT_EQ(ltx_load_file(data, "velkinor.ltx"), 0);
      for (const std::string& path : paths) {
        std::size_t first = data.files.size();
        EXPECT_EQ(ltx_load_file(data, path), 0);
        files.push_back(data.files[first].get());
      }
    });
    settings = read_settings(data);
    return files;
  }

  ltx_data_t data;
  variant_settings_t settings;
};

TEST_F(RenderAheadTest, RendersAsThePassRendersEachFile) {
  std::vector<const ltx_file_t*> files = load(12);
  render_ahead_ptr ahead = start_render_ahead(files, data, settings, 0);
  if (!ahead) GTEST_SKIP() << "one processor: nothing is rendered ahead";
  for (const ltx_file_t* file : files) {
    SCOPED_TRACE(file->path);
    std::optional<rewrite_render_t> made_ahead = take_render_ahead(*ahead);
    ASSERT_TRUE(made_ahead);
    rewrite_render_t here;
    render_rewrite(file->text, data, settings, here);
    EXPECT_EQ(made_ahead->rendered.messages, here.rendered.messages);
    EXPECT_EQ(made_ahead->rendered.changed, here.rendered.changed);
    EXPECT_EQ(made_ahead->new_text, here.new_text);
    EXPECT_TRUE(here.rendered.changed);
  }
  EXPECT_FALSE(take_render_ahead(*ahead));
}

TEST_F(RenderAheadTest, ARenderingMadeAheadStandsInOnlyForTheFileLoaded) {
  // The second file changes after the load: its rendering made ahead is
  // left, and the rewrite renders the file as it is now.
  std::vector<const ltx_file_t*> files = load(2);
  render_ahead_ptr ahead = start_render_ahead(files, data, settings, 0);
  if (!ahead) GTEST_SKIP() << "one processor: nothing is rendered ahead";
  std::string changed = "[wpn1_1]\r\nammo_mag_size = 30\r\nfire_dispersion_base = 0.8\r\n";
  write_file("w1.ltx", changed);
  rewrite_run_t run;
  run.settings = settings;
  for (const ltx_file_t* file : files) {
    std::optional<rewrite_render_t> made_ahead = take_render_ahead(*ahead);
    ASSERT_TRUE(made_ahead);
    capture_output(
        [&] { EXPECT_EQ(modify_file(file->path, file, data, run, {}, &*made_ahead), 0); });
  }
  rewrite_render_t expected;
  render_rewrite(changed, data, settings, expected);
  EXPECT_EQ(read_file("w1.ltx"), expected.new_text);
  EXPECT_EQ(read_file("w1.ltx.bak"), changed);
  render_rewrite(files[0]->text, data, settings, expected);
  EXPECT_EQ(read_file("w0.ltx"), expected.new_text);
}

}  // namespace

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ltx/ltx.h"
#include "platform/os.h"
#include "rewrite/rewrite.h"
#include "test_util.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

constexpr const char* settings_text =
    "[velkinor]\r\nsuffix_format = _v%d\r\nnum_sections = 4\r\ndispersion_factor = 0.5\r\n";

// A weapon section named `name`, with `ending` after its last line.
std::string weapon(const std::string& name, const char* ending = "\r\n") {
  return "[" + name + "]\r\nammo_mag_size = 30\r\nfire_dispersion_base = 0.4" + ending;
}

// A section named `name` that is no weapon. (Texts are appended piece by
// piece: g++ 12 at -O2 warns, -Wrestrict, on a literal joined to a
// temporary string.)
std::string box(const std::string& name) {
  std::string text = "[";
  text += name;
  text += "]\r\nsize = 1\r\n";
  return text;
}

// What a rewrite pass left: what it printed, each status, and every file.
struct pass_t {
  std::string out;
  std::vector<int> status;
  std::map<std::string, std::string> files;
  std::size_t tapes = 0;  // files whose recorded rewrite was given
  bool operator==(const pass_t& other) const {
    return out == other.out && status == other.status && files == other.files;
  }
};

std::map<std::string, std::string> files_here() {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    files[entry.path().filename().string()] = read_file(entry.path().string());
  return files;
}

// Writes `files` (name, text), loads `settings` and them, and rewrites each
// in order with one settings record, as the rewrite pass does, with their
// rewrites recorded ahead by `walkers` threads or (0) without.
pass_t rewrite_pass(const std::vector<std::pair<std::string, std::string>>& files,
                    const std::string& settings, unsigned walkers) {
  for (const auto& entry : std::filesystem::directory_iterator("."))
    std::filesystem::remove_all(entry.path());
  write_file("velkinor.ltx", settings);
  std::vector<std::string> paths;
  for (const auto& [name, text] : files) {
    write_file(name, text);
    paths.push_back(name);
  }
  ltx_data_t data;
  ltx_init_data(data);
  EXPECT_EQ(ltx_load_file(data, "velkinor.ltx"), 0);
  for (const std::string& path : paths) EXPECT_EQ(ltx_load_file(data, path), 0);
  pass_t pass;
  pass.out =
      capture_output([&] {
        variant_settings_t read;
        rewrite_ahead_ptr ahead;
        if (walkers != 0) ahead = start_rewrite_ahead(paths, data, walkers);
        for (const std::string& path : paths) {
          std::unique_ptr<rewrite_tape_t> tape;
          if (ahead) tape = take_rewrite_tape(*ahead, path, true);
          if (tape) ++pass.tapes;
          pass.status.push_back(modify_file(path, data, read, rewrite_mode::real, tape.get()));
        }
      }).out;
  ltx_clear_data(data);
  pass.files = files_here();
  return pass;
}

using RewriteAheadTest = TempDirTest;

TEST_F(RewriteAheadTest, RecordedRewritesGiveTheSameFilesAndMessages) {
  // Each case: the files of one pass, and the settings file. Recorded
  // ahead or not, a pass prints the same and leaves the same files.
  struct case_t {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string settings = settings_text;
  };
  const std::string leftover = "[wpn_v2]:wpn\r\nfire_dispersion_base = 0.1\r\n";
  std::vector<std::pair<std::string, std::string>> many;
  many.reserve(40);
  for (int i = 0; i < 40; ++i) {
    many.emplace_back(numbered("m", i) + ".ltx",
                      i % 3 == 0 ? box(numbered("box_", i)) : weapon(numbered("wpn_", i)));
  }
  const std::vector<case_t> cases = {
      {"weapons and a file without one",
       {{"a.ltx", std::string("; text\r\n\r\n").append(weapon("wpn_a"))},
        {"u.ltx", "[box]\r\nsize = 3\r\n"},
        {"b.ltx", weapon("wpn_b", "")}}},
      {"the settings read at the first section of the second file",
       {{"t.ltx", "; no section\n"}, {"w.ltx", weapon("wpn") + leftover}}},
      {"settings missing: their message at each section",
       {{"w.ltx", weapon("wpn_1") + weapon("wpn_2")}, {"v.ltx", weapon("wpn_3")}},
       "[other]\r\nx = 1\r\n"},
      {"a bad suffix_format",
       {{"w.ltx", weapon("wpn")}},
       "[velkinor]\r\nsuffix_format = _v%s\r\nnum_sections = 4\r\ndispersion_factor = 0.5\r\n"},
      {"many files", many},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    pass_t alone = rewrite_pass(c.files, c.settings, 0);
    pass_t recorded = rewrite_pass(c.files, c.settings, 3);
    EXPECT_EQ(recorded.tapes, c.files.size());
    EXPECT_EQ(recorded.out, alone.out);
    EXPECT_EQ(recorded.status, alone.status);
    EXPECT_EQ(recorded.files, alone.files);
  }
}

// The time of the last change of a file's bytes, to be put back exactly
// (std::filesystem sets it to the second only on Windows).
#ifdef _WIN32
FILETIME changed_at(const std::string& name) {
  HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  FILETIME time{};
  EXPECT_TRUE(GetFileTime(file, nullptr, nullptr, &time));
  CloseHandle(file);
  return time;
}
void put_back(const std::string& name, FILETIME time) {
  HANDLE file = CreateFileA(name.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
  CloseHandle(file);
}
#else
std::filesystem::file_time_type changed_at(const std::string& name) {
  return std::filesystem::last_write_time(name);
}
void put_back(const std::string& name, std::filesystem::file_time_type time) {
  std::filesystem::last_write_time(name, time);
}
#endif

// Loads the settings and `name`, holding `text`, into `data`.
void load_one(ltx_data_t& data, const std::string& name, const std::string& text) {
  write_file("velkinor.ltx", settings_text);
  write_file(name, text);
  ltx_init_data(data);
  ASSERT_EQ(ltx_load_file(data, "velkinor.ltx"), 0);
  ASSERT_EQ(ltx_load_file(data, name), 0);
}

TEST_F(RewriteAheadTest, TheRecordStandsInOnlyForTheFileItWasRecordedFrom) {
  // The file is changed after its rewrite was recorded. With another size
  // it is read again: a section the store lacks, so a warning and no
  // variants. With its size and time put back, nothing tells it from the
  // file recorded, and the recorded rewrite is given: the weapon's.
  const std::string old_text = weapon("wpn");
  struct case_t {
    const char* name;
    std::string text;
    bool time_put_back;
    std::string out;
    int status;
  };
  const std::string other = "[wpn_x]\r\nammo_mag_size = 30\r\n";
  std::string same_size = std::string("[wpy]").append(old_text, 5);
  const std::vector<case_t> cases = {
      {"another size", other, false,
       "dispersion_factor = 0.500000\nWARNING: can't find section [wpn_x]\nw.ltx unchanged\n", 0},
      {"the same size and time", same_size, true,
       "dispersion_factor = 0.500000\ndisp_decr = 0.05000\n", 0},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("w.ltx.bak");
    ltx_data_t data;
    load_one(data, "w.ltx", old_text);
    os_read_buffer_t buffer;
    std::unique_ptr<rewrite_tape_t> tape = record_rewrite("w.ltx", data, buffer);
    ASSERT_TRUE(tape);
    auto recorded_time = changed_at("w.ltx");
    write_file("w.ltx", c.text);
    if (c.time_put_back) put_back("w.ltx", recorded_time);
    variant_settings_t settings;
    int status = -1;
    captured_t got = capture_output(
        [&] { status = modify_file("w.ltx", data, settings, rewrite_mode::real, tape.get()); });
    ltx_clear_data(data);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(got.out, c.out);
  }
}

TEST_F(RewriteAheadTest, ANewTextTooLargeToRecordIsLeftToTheRewrite) {
  // 100,001 variants of one weapon make a new text of several MiB: more
  // than a record holds. The rewrite then reads the file itself.
  write_file("velkinor.ltx",
             "[velkinor]\r\nsuffix_format = _v%d\r\nnum_sections = 100000\r\n"
             "dispersion_factor = 0.5\r\n");
  write_file("w.ltx", weapon("wpn"));
  ltx_data_t data;
  ltx_init_data(data);
  ASSERT_EQ(ltx_load_file(data, "velkinor.ltx"), 0);
  ASSERT_EQ(ltx_load_file(data, "w.ltx"), 0);
  os_read_buffer_t buffer;
  EXPECT_FALSE(record_rewrite("w.ltx", data, buffer));
  variant_settings_t settings;
  int status = -1;
  capture_output([&] { status = modify_file("w.ltx", data, settings); });
  ltx_clear_data(data);
  EXPECT_EQ(status, 0);
  EXPECT_GT(read_file("w.ltx").size(), std::size_t{4} << 20);
}

// What a rewrite of `text` comes to when a stop is asked for at each check
// for one in turn, with its rewrite recorded ahead or not: each outcome (its
// status, what it printed, the files left) once, in the order of the checks.
std::vector<std::string> outcomes_of_stops(const std::string& text, bool recorded) {
  std::vector<std::string> outcomes;
  for (int stop_at = 1; stop_at < 40; ++stop_at) {
    for (const auto& entry : std::filesystem::directory_iterator("."))
      std::filesystem::remove_all(entry.path());
    ltx_data_t data;
    load_one(data, "w.ltx", text);
    std::unique_ptr<rewrite_tape_t> tape;
    os_read_buffer_t buffer;
    if (recorded) tape = record_rewrite("w.ltx", data, buffer);
    int checks = 0;
    os_set_stop_check_hook([&] {
      if (++checks == stop_at) os_request_stop();
    });
    variant_settings_t settings;
    int status = -1;
    captured_t got = capture_output(
        [&] { status = modify_file("w.ltx", data, settings, rewrite_mode::real, tape.get()); });
    os_set_stop_check_hook(nullptr);
    os_clear_stop();
    ltx_clear_data(data);
    std::string outcome = std::to_string(status) + "|" + got.out;
    for (const auto& [name, bytes] : files_here()) outcome += "|" + name + "=" + bytes;
    if (outcomes.empty() || outcomes.back() != outcome) outcomes.push_back(outcome);
  }
  return outcomes;
}

TEST_F(RewriteAheadTest, AStopComesBetweenTheSameStepsAsWithoutARecord) {
  const std::string text = std::string("; head\r\n\r\n").append(weapon("wpn_1")) + box("box") +
                           weapon("wpn_2") + "[wpn_2_v1]:wpn_2\r\n";
  std::vector<std::string> alone = outcomes_of_stops(text, false);
  // Stopped before any section, after each weapon, and not stopped.
  EXPECT_EQ(alone.size(), 4U);
  EXPECT_EQ(outcomes_of_stops(text, true), alone);
}

}  // namespace

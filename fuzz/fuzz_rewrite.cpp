// Rewrites arbitrary bytes as a file. The input holds two files split at
// fuzz_file_separator: the tool's settings file (with any other sections),
// loaded first, and w.ltx, loaded next and then rewritten by modify_file, as
// the driver does. Whatever the bytes, the rewrite must succeed (no system
// fault is injected here) and leave every original byte on disk: under the
// backup when the file was rewritten, under its own name when it was not.
// The undo's check must then recognise what the rewrite wrote and refuse it
// with a byte changed, and the diff that --diff prints must turn the
// original into it exactly.
#include <string>

#include "diff_apply.h"
#include "fuzz_util.h"
#include "ltx/ltx.h"
#include "rewrite/rewrite.h"
#include "text/c_numbers.h"
#include "text/text_mode.h"

namespace {

// More variants per weapon than this only make the run slow, not different.
constexpr int most_variants = 64;

std::string dir;

bool asks_for_many_variants(const ltx_data_t& data) {
  const ltx_sect_t* config = ltx_find_sect(data, "velkinor");
  if (config == nullptr) return false;
  const ltx_line_t* line = ltx_find_line(*config, "num_sections");
  int count = 0;
  return line != nullptr && scan_integer(ltx_line_value(*line), count) == scan_int_result::ok &&
         count > most_variants;
}

// True when a run with `settings` leaves out a section of the backup
// (`backup`, its text).
bool rewrite_dropped_a_section(std::string_view backup, const ltx_data_t& data,
                               const variant_settings_t& settings) {
  if (!settings.read) return false;
  bool dropped = false;
  walk_sections(
      backup, [](std::string_view) {},
      [&](const chunk_t& chunk) {
        const ltx_sect_t* sect = ltx_find_sect(data, chunk.name);
        dropped = sect != nullptr && is_left_out(settings, ltx_sect_name(*sect));
        return !dropped;
      });
  return dropped;
}

// The undo's check of the rewritten file against its backup: what a rewrite
// wrote is always recognised (but where a run that writes no variant left
// out a section: nothing in the file tells its suffixes then). The file
// with one byte changed is refused, unless a run with the settings the
// check names writes exactly that.
void check_undo(std::string_view backup, const std::string& rewritten, const ltx_data_t& data,
                const variant_settings_t& settings, std::size_t seed) {
  run_output_check_t check = check_run_output(backup, rewritten, data);
  bool unknowable = settings.num_sections < 0 && rewrite_dropped_a_section(backup, data, settings);
  if (!check.matches && !unknowable) fuzz_fail("undo check refuses what a rewrite wrote");
  if (!check.matches && check.first_change > rewritten.size())
    fuzz_fail("first change past the end");
  if (rewritten.empty()) return;
  std::string changed = rewritten;
  std::size_t at = seed % changed.size();
  changed[at] =
      static_cast<char>(changed[at] ^ (1 + static_cast<int>(seed / changed.size() % 255)));
  run_output_check_t refused = check_run_output(backup, changed, data);
  if (!refused.matches) return;
  if (rendered_text(render_file(backup, data, refused.settings)) != changed)
    fuzz_fail("undo check takes a changed byte for a run's output");
}

void check_bytes_kept(const std::string& path, std::string_view original, const ltx_data_t& data,
                      const variant_settings_t& settings, bool loaded, std::size_t seed) {
  bool exists = false;
  std::string backup = fuzz_read_file(path + ".bak", exists);
  if (exists) {
    if (backup != original) fuzz_fail("backup differs from the original");
    std::string rewritten = fuzz_read_file(path, exists);
    if (!exists) fuzz_fail("rewritten file missing");
    if (loaded) check_undo(text_data(backup), rewritten, data, settings, seed);
    return;
  }
  std::string kept = fuzz_read_file(path, exists);
  if (!exists || kept != original) fuzz_fail("unchanged file not restored byte for byte");
}

// The diff of the rewrite, applied to the original, gives the file as the
// rewrite left it.
void check_diff_gives_the_rewrite(const std::string& path, std::string_view original,
                                  const ltx_data_t& data, const variant_settings_t& settings) {
  rewrite_render_t render;
  render_rewrite(text_data(original), data, settings, render);
  std::string diff = render.rendered.changed
                         ? unified_diff(path, original, render.rendered, render.new_text, false)
                         : std::string();
  bool exists = false;
  std::string now = fuzz_read_file(path, exists);
  if (apply_diff(std::string(original), diff) != now)
    fuzz_fail("the diff does not give the rewrite");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  dir = fuzz_make_private_dir() + "/";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::vector<std::string_view> files = fuzz_split(fuzz_bytes(bytes, size), 2);
  std::string_view target = files.size() > 1 ? files[1] : std::string_view();
  const std::string settings_path = dir + "velkinor.ltx";
  const std::string path = dir + "w.ltx";
  fuzz_remove_file(path + ".bak");
  fuzz_write_files({settings_path, path}, {files[0], target});
  ltx_data_t data;
  // The rewrite runs even when a load failed, to reach more of it; the undo
  // only follows runs that happen, after a load that succeeded.
  bool all_loaded = fuzz_load_store(data, {settings_path, path});
  rewrite_run_t run;
  run.settings = read_settings(data, "velkinor.ltx");
  // A run reads its settings before any file, and stops when they are refused.
  if (run.settings.read && !asks_for_many_variants(data)) {
    fuzz_guard_opens(true);
    const ltx_file_t* loaded = nullptr;
    for (const std::unique_ptr<ltx_file_t>& file : data.files) {
      if (loaded == nullptr && file->path == path) loaded = file.get();
    }
    if (modify_file(path, loaded, data, run) != 0) fuzz_fail("rewrite failed without a fault");
    fuzz_guard_opens(false);
    check_bytes_kept(path, target, data, run.settings, all_loaded,
                     size * 7919 + (size > 0 ? bytes[0] : 0));
    check_diff_gives_the_rewrite(path, target, data, run.settings);
  }
  ltx_clear_data(data);
  return 0;
}

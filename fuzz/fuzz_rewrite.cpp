// Rewrites arbitrary bytes as a file. The input holds two files split at
// fuzz_file_separator: the tool's settings file (with any other sections),
// loaded first, and w.ltx, loaded next and then rewritten by modify_file, as
// the driver does. Whatever the bytes, the rewrite must succeed (no system
// fault is injected here) and leave every original byte on disk: under the
// backup when the file was rewritten, under its own name when it was not.
// The undo's check must then recognise what the rewrite wrote, and the
// diff that --diff prints must turn the original into it exactly.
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
  return line && scan_integer(ltx_line_value(*line), count) == scan_int_result::ok &&
         count > most_variants;
}

// True when the rewrite left out a section of the backup (`backup`, its
// text): one whose name holds a suffix of the variants, as an earlier run's
// variant does.
bool rewrite_dropped_a_section(std::string_view backup, const ltx_data_t& data,
                               const variant_settings_t& settings) {
  if (!settings.read) return false;
  bool dropped = false;
  walk_sections(
      backup, [](std::string_view) {},
      [&](const chunk_t& chunk) {
        const ltx_sect_t* sect = ltx_find_sect(data, chunk.name);
        dropped =
            sect != nullptr && has_leftover_suffix(settings.suffix, settings.num_sections + 999LL,
                                                   ltx_sect_name(*sect));
        return !dropped;
      });
  return dropped;
}

// The undo's check of the rewritten file against its backup: a rewrite that
// left out no section is always recognised. One that did may be refused,
// where the section left out is no variant of the shape a rewrite writes.
void check_undo_recognises(std::string_view backup, const std::string& rewritten, bool dropped) {
  if (check_rewrite_of(backup, rewritten)) return;
  if (!dropped) fuzz_fail("undo check refuses what a rewrite wrote");
}

void check_bytes_kept(const std::string& path, std::string_view original, const ltx_data_t& data,
                      const variant_settings_t& settings) {
  bool exists = false;
  std::string backup = fuzz_read_file(path + ".bak", exists);
  if (exists) {
    if (backup != original) fuzz_fail("backup differs from the original");
    std::string rewritten = fuzz_read_file(path, exists);
    if (!exists) fuzz_fail("rewritten file missing");
    std::string_view text = text_data(backup);
    check_undo_recognises(text, rewritten, rewrite_dropped_a_section(text, data, settings));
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
  // The rewrite runs even when a load failed, to reach more of it.
  fuzz_load_store(data, {settings_path, path});
  if (!asks_for_many_variants(data)) {
    fuzz_guard_opens(true);
    rewrite_run_t run;
    run.settings = read_settings(data);
    const ltx_file_t* loaded = nullptr;
    for (const std::unique_ptr<ltx_file_t>& file : data.files) {
      if (loaded == nullptr && file->path == path) loaded = file.get();
    }
    if (modify_file(path, loaded, data, run) != 0) fuzz_fail("rewrite failed without a fault");
    fuzz_guard_opens(false);
    check_bytes_kept(path, target, data, run.settings);
    check_diff_gives_the_rewrite(path, target, data, run.settings);
  }
  ltx_clear_data(data);
  return 0;
}

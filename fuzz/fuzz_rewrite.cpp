// Rewrites arbitrary bytes as a file. The input holds two files split at
// fuzz_file_separator: the tool's settings file (with any other sections),
// loaded first, and w.ltx, loaded next and then rewritten by modify_file, as
// the driver does. Whatever the bytes, the rewrite must succeed (no system
// fault is injected here) and leave every original byte on disk: under the
// backup when the file was rewritten, under its own name when it was not.
#include <string>

#include "fuzz_util.h"
#include "ltx/ltx.h"
#include "rewrite/rewrite.h"
#include "text/c_numbers.h"

namespace {

// More variants per weapon than this only make the run slow, not different.
constexpr int most_variants = 64;

std::string dir;

bool asks_for_many_variants(const ltx_data_t& data) {
  const ltx_sect_t* config = ltx_find_sect(data, "velkinor");
  if (config == nullptr) return false;
  std::optional<ltx_line_t> line = ltx_find_line(*config, "num_sections");
  int count = 0;
  return line && line->value != nullptr &&
         scan_integer(line->value, count) == scan_int_result::ok && count > most_variants;
}

void check_bytes_kept(const std::string& path, std::string_view original) {
  bool exists = false;
  std::string backup = fuzz_read_file(path + ".bak", exists);
  if (exists) {
    if (backup != original) fuzz_fail("backup differs from the original");
    fuzz_read_file(path, exists);
    if (!exists) fuzz_fail("rewritten file missing");
    return;
  }
  std::string kept = fuzz_read_file(path, exists);
  if (!exists || kept != original) fuzz_fail("unchanged file not restored byte for byte");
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
    variant_settings_t settings;
    if (modify_file(path, data, settings) != 0) fuzz_fail("rewrite failed without a fault");
    fuzz_guard_opens(false);
    check_bytes_kept(path, target);
  }
  ltx_clear_data(data);
  return 0;
}

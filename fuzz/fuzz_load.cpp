// Loads arbitrary bytes as an `.ltx` file. The input may hold up to three
// files, split at fuzz_file_separator: f0.ltx is loaded, and its include
// lines can reach f1.ltx and f2.ltx (and each other, or themselves, which the
// loader must refuse as a cycle). The completed store is then checked for
// the invariants every reader of it relies on.
#include <string>

#include "fuzz_util.h"
#include "ltx/ltx.h"
#include "text/chars.h"

namespace {

std::string dir;

bool trimmed(std::string_view text) {
  return !is_space(text.front()) && !is_space(text.back());
}

// Every line is the one found by its name (so names are unique), its name
// and value are trimmed and the value follows the name; a section that was
// inserted is the one found by its name.
void check_sect(const ltx_data_t& data, const ltx_sect_t& sect, bool inserted) {
  for (const ltx_line_t& line : sect.lines) {
    if (ltx_find_line(sect, ltx_line_name(line)) != &line) fuzz_fail("line not found by its name");
    std::string_view name = ltx_line_name(line);
    std::string_view value = ltx_line_value(line);
    if (name.empty() || !trimmed(name)) fuzz_fail("name empty or not trimmed");
    if (!value.empty() && (!trimmed(value) || line.value_at <= line.name_len))
      fuzz_fail("value not trimmed or not after the name");
  }
  if (inserted && ltx_find_sect(data, ltx_sect_name(sect)) != &sect) fuzz_fail("section not found");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  dir = fuzz_make_private_dir() + "/";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz_write_files({dir + "f0.ltx", dir + "f1.ltx", dir + "f2.ltx"},
                   fuzz_split(fuzz_bytes(bytes, size), 3));
  ltx_data_t data;
  fuzz_load_store(data, {dir + "f0.ltx"});
  check_sect(data, *data.global, false);
  for (const auto& sect : data.sects) check_sect(data, *sect, true);
  if (data.sects.size() != data.count) fuzz_fail("section count wrong");
  ltx_clear_data(data);
  return 0;
}

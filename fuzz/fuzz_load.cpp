// Loads arbitrary bytes as an `.ltx` file. The input may hold up to three
// files, split at fuzz_file_separator: f0.ltx is loaded, and its include
// lines can reach f1.ltx and f2.ltx (and each other, or themselves, which the
// loader must refuse as a cycle). The completed store is then checked for
// the invariants every reader of it relies on.
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "ltx/ltx.h"

namespace {

std::string dir;

void check_sect(const ltx_data_t& data, const ltx_sect_t& sect, bool inserted) {
  if (sect.lines.size() != sect.count) fuzz_fail("ordered view out of date");
  for (std::size_t i = 0; i < sect.lines.size(); ++i) {
    const ltx_line_t* line = sect.lines[i];
    if (line->index != i + 1) fuzz_fail("line numbers out of order");
    if (line->name_len > 0 && line->hash != ltx_hash(line->name, line->name_len))
      fuzz_fail("line hash wrong");
    if (line->name[line->name_len] != '\0' || std::strlen(line->name) != line->name_len)
      fuzz_fail("name length wrong");
    if ((line->value == nullptr) != (line->value_len == 0)) fuzz_fail("value and length differ");
    if (line->value != nullptr && std::strlen(line->value) != line->value_len)
      fuzz_fail("value length wrong");
    if (ltx_find_line(sect, {line->name, line->name_len}) != line) fuzz_fail("line not found");
  }
  if (inserted && ltx_find_sect(data, sect.name) != &sect) fuzz_fail("section not found");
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

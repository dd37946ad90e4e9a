// The variant generator: decides, for one buffered section, what goes into
// the new file.
#include <climits>
#include <cstdio>

#include "rewrite/rewrite.h"
#include "text/c_numbers.h"

namespace {

// `num_sections` + 1000 must still be an int.
constexpr int largest_num_sections = INT_MAX - 1000;

// The value of a line of `sect`, or none when the line is missing or empty.
const char* value_of(const ltx_sect_t& sect, std::string_view key) {
  std::optional<ltx_line_t> line = ltx_find_line(sect, key);
  return line ? line->value : nullptr;
}

// The value of a setting, or none after printing `missing_message`.
const char* required_value(const ltx_sect_t& config, std::string_view key,
                           const char* missing_message) {
  const char* value = value_of(config, key);
  if (value == nullptr) std::printf("%s\n", missing_message);
  return value;
}

// Reads the settings once they are all present and sound. Returns false,
// after printing why, while they are not.
bool read_settings(const ltx_data_t& data, variant_settings_t& settings) {
  const ltx_sect_t* config = ltx_find_sect(data, "velkinor");
  if (config == nullptr) {
    std::printf("ERROR: can't find setting config section\n");
    return false;
  }
  const char* suffix_format =
      required_value(*config, "suffix_format", "ERROR: can't find suffix_format");
  if (suffix_format == nullptr) return false;
  const char* num_sections =
      required_value(*config, "num_sections", "ERROR: can't find num_sections");
  if (num_sections == nullptr) return false;
  const char* dispersion_factor =
      required_value(*config, "dispersion_factor", "ERROR: can't find dispersion_factor");
  if (dispersion_factor == nullptr) return false;
  suffix_format_t suffix;
  if (!parse_suffix_format(suffix_format, suffix)) {
    std::printf("ERROR: bad suffix_format '%s'\n", suffix_format);
    return false;
  }
  int count = 0;
  scan_int_result scanned = scan_integer(num_sections, count);
  if (scanned == scan_int_result::out_of_range || count > largest_num_sections) {
    std::printf("ERROR: bad num_sections '%s'\n", num_sections);
    return false;
  }
  float factor = 0.0F;
  scan_float(dispersion_factor, factor);
  settings.suffix = suffix;
  settings.num_sections = count;
  settings.dispersion_factor = factor;
  settings.read = true;
  std::printf("dispersion_factor = %s\n", format_fixed(factor, 6).c_str());
  return true;
}

// Reads the weapon's dispersion; false when the section is no weapon.
bool weapon_dispersion(const ltx_sect_t& sect, float& disp) {
  const char* ammo = value_of(sect, "ammo_mag_size");
  if (ammo == nullptr || atoi_saturating(ammo) == 0) return false;
  const char* dispersion = value_of(sect, "fire_dispersion_base");
  // A value that is no number gives no dispersion to grade: no variants.
  return dispersion != nullptr && scan_float(dispersion, disp);
}

std::string variant_text(const std::string& name, const std::string& suffix, float disp) {
  std::string text;
  text.reserve(2 * name.size() + suffix.size() + 64);
  text += '[';
  text += name;
  text += suffix;
  text += "]:";
  text += name;
  text += '\n';
  text += variant_dispersion_key;
  text += format_fixed(disp, 5);
  text += '\n';
  text += variant_quest_line;
  text += "\n\n";
  return text;
}

void write_variants(const chunk_t& chunk, const variant_settings_t& settings, float disp,
                    os_writer_t& out) {
  auto decr = static_cast<float>(static_cast<double>(settings.dispersion_factor) *
                                 static_cast<double>(disp) / settings.num_sections);
  std::printf("disp_decr = %s\n", format_fixed(decr, 5).c_str());
  for (int n = 0; n <= settings.num_sections; ++n) {
    if (n == 0 && !chunk.text.empty() && chunk.text.back() != '\n') os_write_text(out, "\n");
    os_write_text(out, variant_text(chunk.name, format_suffix(settings.suffix, n), disp));
    disp = disp - decr;
  }
}

}  // namespace

void process_chunk(const chunk_t& chunk, const ltx_data_t& data, variant_settings_t& settings,
                   os_writer_t& out, bool& changed) {
  if (!settings.read && !read_settings(data, settings)) return;
  const ltx_sect_t* sect = ltx_find_sect(data, chunk.name);
  if (sect == nullptr) {
    std::printf("WARNING: can't find section [%s]\n", chunk.name.c_str());
    write_chunk(chunk, out);
    return;
  }
  if (has_leftover_suffix(settings.suffix, settings.num_sections + 999LL, sect->name)) return;
  write_chunk(chunk, out);
  float disp = 0.0F;
  if (!weapon_dispersion(*sect, disp)) return;
  write_variants(chunk, settings, disp, out);
  changed = true;
}

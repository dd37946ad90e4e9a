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

// Prints the line `text` (its line break included) for the file whose new
// text goes to `out`: on standard output, or recorded in its place when the
// new text is recorded.
void say(os_writer_t& out, const std::string& text) {
  os_print(out, text);
}

// The value of a setting, or none after printing `missing_message`.
const char* required_value(const ltx_sect_t& config, std::string_view key,
                           const char* missing_message, os_writer_t& out) {
  const char* value = value_of(config, key);
  if (value == nullptr) say(out, std::string(missing_message) + "\n");
  return value;
}

// Reads the settings once they are all present and sound. Returns false,
// after printing why, while they are not.
bool read_settings(const ltx_data_t& data, variant_settings_t& settings, os_writer_t& out) {
  const ltx_sect_t* config = ltx_find_sect(data, "velkinor");
  if (config == nullptr) {
    say(out, "ERROR: can't find setting config section\n");
    return false;
  }
  const char* suffix_format =
      required_value(*config, "suffix_format", "ERROR: can't find suffix_format", out);
  if (suffix_format == nullptr) return false;
  const char* num_sections =
      required_value(*config, "num_sections", "ERROR: can't find num_sections", out);
  if (num_sections == nullptr) return false;
  const char* dispersion_factor =
      required_value(*config, "dispersion_factor", "ERROR: can't find dispersion_factor", out);
  if (dispersion_factor == nullptr) return false;
  suffix_format_t suffix;
  if (!parse_suffix_format(suffix_format, suffix)) {
    say(out, std::string("ERROR: bad suffix_format '") + suffix_format + "'\n");
    return false;
  }
  int count = 0;
  scan_int_result scanned = scan_integer(num_sections, count);
  if (scanned == scan_int_result::out_of_range || count > largest_num_sections) {
    say(out, std::string("ERROR: bad num_sections '") + num_sections + "'\n");
    return false;
  }
  float factor = 0.0F;
  scan_float(dispersion_factor, factor);
  settings.suffix = suffix;
  settings.num_sections = count;
  settings.dispersion_factor = factor;
  settings.read = true;
  say(out, "dispersion_factor = " + format_fixed(factor, 6) + "\n");
  return true;
}

// read_settings, its messages marked off in a recorded new text: a run
// reads the settings once, at the first section of the first file that
// reaches one, and a file recorded ahead cannot know whether that is it.
bool read_settings_marked(const ltx_data_t& data, variant_settings_t& settings, os_writer_t& out) {
  os_tape_mark(out, rewrite_mark_settings_begin);
  bool read = read_settings(data, settings, out);
  os_tape_mark(out, read ? rewrite_mark_settings_read : rewrite_mark_settings_missing);
  return read;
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
  say(out, "disp_decr = " + format_fixed(decr, 5) + "\n");
  for (int n = 0; n <= settings.num_sections; ++n) {
    if (n == 0 && !chunk.text.empty() && chunk.text.back() != '\n') os_write_text(out, "\n");
    os_write_text(out, variant_text(chunk.name, format_suffix(settings.suffix, n), disp));
    disp = disp - decr;
  }
}

}  // namespace

void process_chunk(const chunk_t& chunk, const ltx_data_t& data, variant_settings_t& settings,
                   os_writer_t& out, bool& changed) {
  if (!settings.read && !read_settings_marked(data, settings, out)) return;
  const ltx_sect_t* sect = ltx_find_sect(data, chunk.name);
  if (sect == nullptr) {
    // Printed as far as a NUL in the name, as every message is.
    say(out, "WARNING: can't find section [" + chunk.name.substr(0, chunk.name.find('\0')) + "]\n");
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

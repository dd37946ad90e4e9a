// The settings of section [velkinor]: each key of the table in
// settings_keys.def read by the function of its name, and the settings as
// people see them.
#include <array>
#include <climits>
#include <cmath>

#include "rewrite/rewrite.h"
#include "text/c_numbers.h"

namespace {

// `num_sections` + 1000 must still be an int.
constexpr int largest_num_sections = INT_MAX - 1000;

std::string bad(std::string_view key, std::string_view value) {
  std::string line = "ERROR: bad ";
  line.append(key).append(" '").append(value).append("'");
  return line;
}

std::string read_suffix_format(std::string_view value, variant_settings_t& settings) {
  settings.suffix_text = value;
  if (!parse_suffix_format(value, settings.suffix)) return bad("suffix_format", value);
  return {};
}

std::string read_num_sections(std::string_view value, variant_settings_t& settings) {
  scan_int_result scanned = scan_integer(value, settings.num_sections);
  if (scanned == scan_int_result::out_of_range || settings.num_sections > largest_num_sections)
    return bad("num_sections", value);
  if (scanned == scan_int_result::no_number) settings.num_sections = 0;
  // Without a number in it, every variant of a weapon would get the same
  // name, and the file would no longer load.
  if (!settings.suffix.has_conversion && settings.num_sections > 0)
    return bad("suffix_format", settings.suffix_text);
  return {};
}

std::string read_dispersion_factor(std::string_view value, variant_settings_t& settings) {
  scan_float(value, settings.dispersion_factor);
  // Past 1 the last variants spread less than nothing: a negative
  // dispersion; a factor that is no finite number writes "nan" and "inf".
  float factor = settings.dispersion_factor;
  if (!std::isfinite(factor) || factor > 1.0F) return bad("dispersion_factor", value);
  return {};
}

#define SETTING_KEY(key, shipped, comment, meaning) {#key, shipped, comment, meaning, read_##key},
constexpr setting_key_t keys[] = {
#include "rewrite/settings_keys.def"
};
#undef SETTING_KEY

// Settings that are not read, with the line each section prints for them.
variant_settings_t refused(std::string line) {
  variant_settings_t settings;
  settings.refusal = std::move(line) + "\n";
  return settings;
}

const ltx_sect_t* settings_section(const ltx_data_t& data) {
  return ltx_find_sect(data, "velkinor");
}

}  // namespace

std::span<const setting_key_t> setting_keys() {
  return keys;
}

variant_settings_t read_settings(const ltx_data_t& data) {
  const ltx_sect_t* config = settings_section(data);
  if (config == nullptr) return refused("ERROR: can't find setting config section");
  std::array<std::string_view, std::size(keys)> values;
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    std::optional<std::string_view> value = value_of(*config, keys[i].name);
    if (!value) return refused(std::string("ERROR: can't find ").append(keys[i].name));
    values[i] = *value;
  }
  variant_settings_t settings;
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    std::string refusal = keys[i].read(values[i], settings);
    if (!refusal.empty()) return refused(std::move(refusal));
  }
  settings.read = true;
  return settings;
}

std::string settings_as_given(const ltx_data_t& data) {
  const ltx_sect_t* config = settings_section(data);
  if (config == nullptr) return "no section [velkinor]";
  std::string text;
  for (const setting_key_t& key : keys) {
    if (!text.empty()) text += ", ";
    std::optional<std::string_view> value = value_of(*config, key.name);
    text.append(key.name);
    if (value) {
      text.append(" = ").append(*value);
    } else {
      text.append(" missing");
    }
  }
  return text;
}

std::string settings_line(const variant_settings_t& settings) {
  return "dispersion_factor = " + format_fixed(settings.dispersion_factor, 6) + "\n";
}

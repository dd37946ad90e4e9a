// The settings of section [velkinor]: each key of the table in
// settings_keys.def read by the function of its name, strictly, and the
// settings as people see them.
#include <array>
#include <cmath>

#include "rewrite/rewrite.h"
#include "text/c_numbers.h"
#include "text/chars.h"

namespace {

// The length of the run of digits at the start of `text`.
std::size_t digits_at(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_digit(text[n])) ++n;
  return n;
}

std::string_view without_sign(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  return text;
}

// True when `text` is wholly an integer: a sign, then digits.
bool is_whole_number(std::string_view text) {
  text = without_sign(text);
  return !text.empty() && digits_at(text) == text.size();
}

// True when `text` is wholly a decimal number: a sign, digits with at most
// one point among or around them, then an exponent.
bool is_decimal_number(std::string_view text) {
  text = without_sign(text);
  std::size_t whole = digits_at(text);
  text.remove_prefix(whole);
  std::size_t fraction = 0;
  if (text.starts_with('.')) {
    text.remove_prefix(1);
    fraction = digits_at(text);
    text.remove_prefix(fraction);
  }
  if (whole + fraction == 0) return false;
  if (text.starts_with('e') || text.starts_with('E')) return is_whole_number(text.substr(1));
  return text.empty();
}

// Why a variant's header written with `suffix` would not load back as
// written, or nothing. The number printed never holds one of these
// characters, and printed for 0 it may be empty: the suffix for 0 shows
// every text the pattern's own characters make.
std::string header_trouble(const suffix_format_t& suffix) {
  std::string text = format_suffix(suffix, 0);
  if (text.find(']') != std::string::npos) return "a ']' would end the variants' names";
  for (std::string_view marker : {";", "//", "--"}) {
    if (text.find(marker) != std::string::npos)
      return std::string("a '").append(marker).append("' would begin a comment in their headers");
  }
  return {};
}

std::string read_suffix_format(std::string_view value, variant_settings_t& settings) {
  settings.suffix_text = value;
  if (!parse_suffix_format(value, settings.suffix))
    return "it may hold one number, as %d, %i, %o, %u, %x or %X with flags, a width and a "
           "precision up to 99";
  return header_trouble(settings.suffix);
}

std::string read_num_sections(std::string_view value, variant_settings_t& settings) {
  if (!is_whole_number(value) ||
      scan_integer(value, settings.num_sections) != scan_int_result::ok ||
      settings.num_sections > largest_num_sections)
    return "a whole number of at most " + std::to_string(largest_num_sections) + " is needed";
  return {};
}

std::string read_dispersion_factor(std::string_view value, variant_settings_t& settings) {
  // Past 1 the last variants spread less than nothing: a negative
  // dispersion.
  if (!is_decimal_number(value) || !scan_float(value, settings.dispersion_factor) ||
      !std::isfinite(settings.dispersion_factor) || settings.dispersion_factor > 1.0F)
    return "a decimal number of at most 1 is needed";
  return {};
}

std::string read_skip_sections(std::string_view value, variant_settings_t& settings) {
  while (!value.empty()) {
    std::size_t comma = std::min(value.find(','), value.size());
    std::string_view name = trim_right(skip_space(value.substr(0, comma)));
    if (!name.empty()) settings.skipped.emplace_back(name);
    value.remove_prefix(std::min(comma + 1, value.size()));
  }
  return {};
}

#define SETTING_KEY(key, need, shipped, comment, meaning) \
  {#key, std::string_view(#need) == "required", shipped, comment, meaning, read_##key},
constexpr setting_key_t keys[] = {
#include "rewrite/settings_keys.def"
};
#undef SETTING_KEY

// Settings that are not read, with the line that says why.
variant_settings_t refused(std::string line) {
  variant_settings_t settings;
  settings.refusal = std::move(line);
  return settings;
}

const ltx_sect_t* settings_section(const ltx_data_t& data) {
  return ltx_find_sect(data, "velkinor");
}

// Reads the values given, in the order of the keys; returns the first
// refusal, or nothing.
std::string read_values(const std::array<std::optional<std::string_view>, std::size(keys)>& values,
                        std::string_view file, variant_settings_t& settings) {
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    if (!values[i]) continue;
    std::string why = keys[i].read(*values[i], settings);
    if (!why.empty()) {
      return std::string("ERROR: bad ")
          .append(keys[i].name)
          .append(" '")
          .append(*values[i])
          .append("' in ")
          .append(file)
          .append(": ")
          .append(why);
    }
  }
  // Without a number in it, every variant of a weapon would get the same
  // name, and the file would no longer load.
  if (!settings.suffix.has_conversion && settings.num_sections > 0)
    return "ERROR: bad suffix_format '" + settings.suffix_text + "' in " + std::string(file) +
           ": without a number in it, a weapon's variants would all get one name";
  return {};
}

}  // namespace

std::span<const setting_key_t> setting_keys() {
  return keys;
}

variant_settings_t read_settings(const ltx_data_t& data, std::string_view file) {
  std::string in_file = " in " + std::string(file);
  const ltx_sect_t* config = settings_section(data);
  if (config == nullptr) return refused("ERROR: can't find setting config section" + in_file);
  std::array<std::optional<std::string_view>, std::size(keys)> values;
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    values[i] = value_of(*config, keys[i].name);
    if (!values[i] && keys[i].required)
      return refused(std::string("ERROR: can't find ").append(keys[i].name).append(in_file));
  }
  variant_settings_t settings;
  std::string refusal = read_values(values, file, settings);
  if (!refusal.empty()) return refused(std::move(refusal));
  settings.read = true;
  return settings;
}

std::string settings_as_given(const ltx_data_t& data) {
  const ltx_sect_t* config = settings_section(data);
  if (config == nullptr) return "no section [velkinor]";
  std::string text;
  for (const setting_key_t& key : keys) {
    std::optional<std::string_view> value = value_of(*config, key.name);
    if (!value && !key.required) continue;
    if (!text.empty()) text += ", ";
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

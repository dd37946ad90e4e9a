// Sections, lines, inheritance and lookups.
#include <stdexcept>

#include "ltx/ltx.h"
#include "text/chars.h"

namespace {

static_assert(sizeof(ltx_line_t) == 16, "every inherited line is a copy of this record");

// A section of fewer lines is searched name by name: building the index
// would cost more.
constexpr std::size_t indexed_from = 32;

// Makes the index hold the lines of `sect`.
void index_lines(ltx_data_t& data, const ltx_sect_t& sect) {
  data.indexed = nullptr;  // until every line is in
  ++data.index_stamp;
  for (std::size_t i = 0; i < sect.lines.size(); ++i)
    data.line_index[ltx_line_name(sect.lines[i])] = {data.index_stamp,
                                                     static_cast<std::uint32_t>(i)};
  data.indexed = &sect;
}

// Puts `line` into `sect`: over the line of the same name where it stands,
// or at the end.
void put_line(ltx_data_t& data, ltx_sect_t& sect, const ltx_line_t& line) {
  std::string_view name = ltx_line_name(line);
  std::vector<ltx_line_t>& lines = sect.lines;
  if (lines.size() < indexed_from) {
    for (ltx_line_t& known : lines) {
      if (ltx_line_name(known) == name) {
        known = line;
        return;
      }
    }
    lines.push_back(line);
    return;
  }
  if (data.indexed != &sect) index_lines(data, sect);
  ltx_data_t::line_mark_t& mark = data.line_index[name];
  if (mark.stamp == data.index_stamp) {
    lines[mark.position] = line;
    return;
  }
  // Should the line not fit, the index that already holds it is dropped.
  data.indexed = nullptr;
  mark = {data.index_stamp, static_cast<std::uint32_t>(lines.size())};
  lines.push_back(line);
  data.indexed = &sect;
}

void check_length(std::string_view line) {
  if (line.size() > ltx_line_max) throw std::length_error("a key line longer than a line holds");
}

// Splits `line` (cut at its ltx_find_eol, not empty, no leading whitespace)
// at its first '=', unless that comes first.
ltx_line_t split_line(std::string_view line) {
  check_length(line);
  ltx_line_t split;
  split.name = line.data();
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    split.name_len = static_cast<std::uint16_t>(line.size());
    return split;
  }
  split.name_len = static_cast<std::uint16_t>(trim_right(line.substr(0, eq)).size());
  std::string_view value = skip_space(line.substr(eq + 1));
  if (!value.empty()) {
    split.value_at = static_cast<std::uint16_t>(value.data() - line.data());
    split.value_len = static_cast<std::uint16_t>(value.size());
  }
  return split;
}

ltx_sect_t* make_sect(ltx_data_t& data, std::string_view name) {
  ltx_sect_t& sect = data.made.emplace_back();
  sect.name = name;
  return &sect;
}

// A copy of `text` that lives as long as the store.
std::string_view keep_copy(ltx_data_t& data, std::string_view text) {
  return data.texts.emplace_back(text);
}

}  // namespace

std::string_view ltx_line_name(const ltx_line_t& line) {
  return {line.name, line.name_len};
}

std::string_view ltx_line_value(const ltx_line_t& line) {
  if (line.value_len == 0) return {};
  return {line.name + line.value_at, line.value_len};
}

ltx_sect_t* ltx_create_sect(ltx_data_t& data, std::string_view name) {
  return make_sect(data, keep_copy(data, name));
}

ltx_sect_t* ltx_create_sect_in_text(ltx_data_t& data, std::string_view name) {
  return make_sect(data, name);
}

std::string_view ltx_sect_name(const ltx_sect_t& sect) {
  return sect.name;
}

const ltx_line_t* ltx_find_line(const ltx_sect_t& sect, std::string_view name) {
  for (const ltx_line_t& line : sect.lines)
    if (ltx_line_name(line) == name) return &line;
  return nullptr;
}

void ltx_add_line_to_sect(ltx_data_t& data, ltx_sect_t& sect, std::string_view text) {
  std::string_view line = text.substr(0, ltx_find_eol(text));
  check_length(line);
  put_line(data, sect, split_line(keep_copy(data, line)));
}

void ltx_add_line_in_text(ltx_data_t& data, ltx_sect_t& sect, std::string_view line) {
  put_line(data, sect, split_line(line));
}

void ltx_inherit_lines(ltx_data_t& data, ltx_sect_t& child, const ltx_sect_t& parent) {
  if (child.lines.empty()) {
    child.lines = parent.lines;
    for (ltx_line_t& line : child.lines) line.inherited = true;
    return;
  }
  for (ltx_line_t line : parent.lines) {
    line.inherited = true;
    put_line(data, child, line);
  }
}

void ltx_init_data(ltx_data_t& data) {
  ltx_clear_data(data);
  data.global = ltx_create_sect(data, "GLOBAL");
}

int ltx_insert_sect(ltx_data_t& data, ltx_sect_t& sect) {
  if (!data.by_name.try_emplace(sect.name, &sect).second) return 1;
  // Its lines are complete (but for lines after an include line): room for
  // more would only take memory.
  sect.lines.shrink_to_fit();
  data.sects.push_back(&sect);
  data.count = data.sects.size();
  sect.index = static_cast<std::uint32_t>(data.count);
  return 0;
}

ltx_sect_t* ltx_find_sect(const ltx_data_t& data, std::string_view name) {
  if (data.next_find < data.sects.size() && data.sects[data.next_find]->name == name)
    return data.sects[data.next_find++];
  auto found = data.by_name.find(name);
  if (found == data.by_name.end()) return nullptr;
  data.next_find = found->second->index;
  return found->second;
}

void ltx_complete_data(ltx_data_t& /*data*/) {}

void ltx_clear_data(ltx_data_t& data) {
  data.global = nullptr;
  data.sects = {};
  data.count = 0;
  data.by_name = {};
  data.next_find = 0;
  data.indexed = nullptr;
  data.index_stamp = 0;
  data.line_index = {};
  data.made = {};
  data.texts = {};
  data.files.clear();
}

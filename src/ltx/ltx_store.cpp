// Sections, lines, inheritance and lookups.
#include <algorithm>
#include <functional>
#include <stdexcept>

#include "ltx/ltx.h"
#include "text/chars.h"

namespace {

static_assert(sizeof(ltx_line_t) == 16, "every inherited line is a copy of this record");

// A section of fewer lines is searched name by name: finding its names by
// their hash would cost more.
constexpr std::size_t indexed_from = 32;

// Gives the section being filled its lines' final room, and fills none.
void finish_filling(ltx_data_t& data) {
  ltx_sect_t* sect = data.filling;
  if (sect == nullptr) return;
  const std::vector<ltx_line_t>& lines = data.filling_lines;
  std::pmr::polymorphic_allocator<ltx_line_t> room(&data.memory);
  ltx_line_t* kept = room.allocate(lines.size());
  std::copy(lines.begin(), lines.end(), kept);
  sect->lines = {kept, lines.size()};
  data.filling = nullptr;
}

// Makes `sect` the section lines are added to, its lines in
// `data.filling_lines`.
std::vector<ltx_line_t>& fill(ltx_data_t& data, ltx_sect_t& sect) {
  if (data.filling != &sect) {
    finish_filling(data);
    data.filling_lines.assign(sect.lines.begin(), sect.lines.end());
    data.filling = &sect;
    data.filling_base = nullptr;
    data.filling_indexed = false;
    ++data.filling_stamp;
  }
  return data.filling_lines;
}

// The lines of the section being filled are `lines`.
void show_filled(ltx_sect_t& sect, const std::vector<ltx_line_t>& lines) {
  sect.lines = {lines.data(), lines.size()};
}

std::uint32_t hash_of(std::string_view name) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
}

// The names of `lines` by their hash, with their positions.
std::vector<ltx_hashed_name_t> hashed_names(std::span<const ltx_line_t> lines) {
  std::vector<ltx_hashed_name_t> names;
  names.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    names.emplace_back(hash_of(ltx_line_name(lines[i])), static_cast<std::uint32_t>(i));
  std::sort(names.begin(), names.end());
  return names;
}

// Notes that the line named `name` stands at `position` of the section
// being filled.
void note_added(ltx_data_t& data, std::string_view name, std::size_t position) {
  data.added_names[name] = {data.filling_stamp, static_cast<std::uint32_t>(position)};
}

// The position of `name` among the lines the section being filled began
// with, when they are a parent's; their count when it is not there.
std::size_t position_in_base(const ltx_data_t& data, std::string_view name) {
  const std::vector<ltx_line_t>& lines = data.filling_lines;
  if (data.filling_base == nullptr) return lines.size();
  const std::vector<ltx_hashed_name_t>& base = *data.filling_base;
  std::uint32_t hash = hash_of(name);
  auto at = std::lower_bound(base.begin(), base.end(), ltx_hashed_name_t{hash, 0});
  for (; at != base.end() && at->first == hash; ++at)
    if (ltx_line_name(lines[at->second]) == name) return at->second;
  return lines.size();
}

// The position of the line named `name` among the lines being filled, or
// their count when there is none, which it is then noted at.
std::size_t position_of(ltx_data_t& data, std::string_view name) {
  const std::vector<ltx_line_t>& lines = data.filling_lines;
  if (!data.filling_indexed) {
    auto known = std::find_if(lines.begin(), lines.end(), [&](const ltx_line_t& other) {
      return ltx_line_name(other) == name;
    });
    if (known != lines.end() || lines.size() + 1 < indexed_from)
      return static_cast<std::size_t>(known - lines.begin());
    for (std::size_t i = 0; i < lines.size(); ++i) note_added(data, ltx_line_name(lines[i]), i);
    data.filling_indexed = true;
  }
  auto added = data.added_names.find(name);
  if (added != data.added_names.end() && added->second.first == data.filling_stamp)
    return added->second.second;
  std::size_t at = position_in_base(data, name);
  if (at == lines.size()) note_added(data, name, at);
  return at;
}

// Puts `line` into `sect`: over the line of the same name where it stands,
// or at the end.
void put_line(ltx_data_t& data, ltx_sect_t& sect, const ltx_line_t& line) {
  std::vector<ltx_line_t>& lines = fill(data, sect);
  std::size_t at = position_of(data, ltx_line_name(line));
  if (at < lines.size()) {
    lines[at] = line;
  } else {
    lines.push_back(line);
  }
  show_filled(sect, lines);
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
  std::vector<ltx_line_t>& lines = fill(data, child);
  if (lines.empty()) {
    // The parent's lines are final now that the child is filled.
    lines.assign(parent.lines.begin(), parent.lines.end());
    for (ltx_line_t& line : lines) line.inherited = true;
    show_filled(child, lines);
    // Its lines stand where the parent's do: the parent's names, by their
    // hash, made once for a parent of many children, tell where.
    if (lines.size() >= indexed_from) {
      // A parent given more lines since it was last taken has new names.
      std::vector<ltx_hashed_name_t>& names = data.parent_names[&parent];
      if (names.size() != parent.lines.size()) names = hashed_names(parent.lines);
      data.filling_base = &names;
      data.filling_indexed = true;
    }
    return;
  }
  for (ltx_line_t line : parent.lines) {
    line.inherited = true;
    put_line(data, child, line);
  }
}

void ltx_init_data(ltx_data_t& data) {
  ltx_clear_data(data);
  std::pmr::polymorphic_allocator<> in_memory(&data.memory);
  data.by_name = in_memory.new_object<ltx_data_t::sections_by_name_t>();
  data.global = ltx_create_sect(data, "GLOBAL");
}

int ltx_insert_sect(ltx_data_t& data, ltx_sect_t& sect) {
  if (!data.by_name->try_emplace(sect.name, &sect).second) return 1;
  // Its lines are complete (but for lines after an include line).
  if (data.filling == &sect) finish_filling(data);
  data.sects.push_back(&sect);
  data.count = data.sects.size();
  sect.index = static_cast<std::uint32_t>(data.count);
  return 0;
}

ltx_sect_t* ltx_find_sect(const ltx_data_t& data, std::string_view name) {
  if (data.next_find < data.sects.size() && data.sects[data.next_find]->name == name)
    return data.sects[data.next_find++];
  if (data.by_name == nullptr) return nullptr;
  auto found = data.by_name->find(name);
  if (found == data.by_name->end()) return nullptr;
  data.next_find = found->second->index;
  return found->second;
}

void ltx_complete_data(ltx_data_t& data) {
  finish_filling(data);
}

void ltx_clear_data(ltx_data_t& data) {
  data.global = nullptr;
  data.sects = {};
  data.count = 0;
  data.by_name = nullptr;
  data.next_find = 0;
  data.filling = nullptr;
  data.filling_lines = {};
  data.filling_base = nullptr;
  data.filling_indexed = false;
  data.filling_stamp = 0;
  data.added_names = {};
  data.parent_names = {};
  data.made = {};
  data.memory.release();
  data.texts = {};
  data.files.clear();
}

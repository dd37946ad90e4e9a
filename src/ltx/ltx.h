// The configuration store: the in-memory model of `.ltx` files, its text
// rules, and the loader that fills it.
//
// A store holds named sections; a section holds ordered key lines
// ('name = value'). Lines that stand before any header go to the section
// "GLOBAL", which is found by no lookup. A section may inherit from parents:
// it then starts with copies of their lines.
//
// Names and values are views: of the bytes of a file the loader read, which
// the store keeps (`files`), or of the store's own copy of a text it was
// given. A line copied from a parent views the parent's text: only its
// record is copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/os_files.h"

// One line of a section: a key and its value as they stand in a text the
// store keeps. The value lies in the same text as the name, `value_at` bytes
// after the name's first byte.
struct ltx_line_t {
  const char* name = nullptr;
  std::uint16_t name_len = 0;
  std::uint16_t value_at = 0;
  std::uint16_t value_len = 0;  // 0: the line has no value
  bool inherited = false;       // copied from a parent, not given by the section itself
};

// The longest meaningful text of a key line (what ltx_find_eol keeps) that a
// line record can hold. The loader hands out pieces of at most 999
// characters.
inline constexpr std::size_t ltx_line_max = 0xFFFF;

// The name of `line`.
std::string_view ltx_line_name(const ltx_line_t& line);

// The value of `line`; empty when it has none.
std::string_view ltx_line_value(const ltx_line_t& line);

// Where each of a set of distinct names stands, found by the name's hash:
// the store's sections by name, and the lines of a long section by name.
// Open addressing, never more than half full, each place holding a name's
// hash and where the name stands, counted from 1 (0: the place is free);
// it keeps the hashes so that growing reads no name.
struct ltx_name_index_t {
  struct slot_t {
    std::uint32_t hash = 0;
    std::uint32_t at = 0;
  };
  std::vector<slot_t> slots;  // a power of two of them, or none
  std::size_t count = 0;      // the places taken
};

// One section. Its lines are changed only through the functions below, which
// keep each name once; a pointer to one of them holds until the section is
// given more lines.
struct ltx_sect_t {
  std::string_view name;              // in a text the store keeps
  std::uint32_t index = 0;            // 1-based insertion number; 0 until inserted
  std::span<const ltx_line_t> lines;  // in the order they first appeared
};

// A file as the loader read it, kept for the rest of the run: the rewrite
// renders it from these bytes, and the store's names and values are views
// of them.
struct ltx_file_t {
  std::string path;       // as the loader was given it
  os_bytes_t bytes;       // as they are on the disk
  std::string_view text;  // what text mode reads of them: up to a 0x1A
  os_file_stamp_t stamp;  // of the file the bytes were read from
};

// The whole store. It may not be copied or moved: its sections point into
// it.
struct ltx_data_t {
  ltx_data_t() = default;
  ltx_data_t(const ltx_data_t&) = delete;
  ltx_data_t& operator=(const ltx_data_t&) = delete;

  // What the store holds by the hundred thousand, the sections' lines, is
  // taken from here and given back only as a whole: their room costs no work
  // of its own to make or to free.
  std::pmr::monotonic_buffer_resource memory;
  std::deque<ltx_sect_t> made;     // every section made, inserted or not
  ltx_sect_t* global = nullptr;    // "GLOBAL", found by no lookup
  std::vector<ltx_sect_t*> sects;  // the inserted sections, by index
  std::size_t count = 0;           // number of sections inserted
  // The inserted sections by name, each at its index. Not by the format's
  // hash (ltx_hash): it keeps little but the last characters of a name, and
  // a game's section names share their first ones, so many would share each
  // of its values.
  ltx_name_index_t by_name;
  // Where ltx_find_sect looks before `by_name`, whose every look misses the
  // cache in a large store: the section inserted after the one it found
  // last, as the rewrite asks for a file's sections in their order.
  mutable std::size_t next_find = 0;
  std::deque<std::string> texts;  // the store's own copies of texts it was given
  // The one section that lines are being added to, with its lines: they
  // take their room in `memory`, at their final count, once lines go to
  // another section or the section is inserted.
  ltx_sect_t* filling = nullptr;
  std::vector<ltx_line_t> filling_lines;
  // From a few dozen lines on, the lines of the section being filled by
  // name, so that a section of hundreds of lines does not compare every name
  // with every other. A section that begins as a copy of a parent begins
  // with a copy of the parent's index, made once for a parent of many
  // children.
  ltx_name_index_t filling_index;
  struct parent_index_t {
    std::size_t lines = 0;  // the parent's line count when it was made
    ltx_name_index_t index;
  };
  std::unordered_map<const ltx_sect_t*, parent_index_t> parent_index;
  // Every file the loader read, each before the files it includes.
  std::vector<std::unique_ptr<ltx_file_t>> files;
  // The messages the loader gave about the files it read (a failing
  // include, an unknown parent, a duplicate section...); with `quiet` it
  // counts them and prints none.
  std::size_t load_messages = 0;
  bool quiet = false;
};

// --- Text rules -----------------------------------------------------------

// True when `text` begins a comment: ';', "//" or "--".
bool ltx_is_comment(std::string_view text);

// Returns the length of the meaningful part of a line: the text up to a
// carriage return, a line feed, a NUL or a comment, without the whitespace
// before that point.
std::size_t ltx_find_eol(std::string_view text);

// The hash of the first `len` bytes of `text` (stopping early at a NUL) that
// the configuration format defines; bytes are taken as signed 8-bit values.
// `len` is at least 1.
std::uint32_t ltx_hash(const char* text, std::size_t len);

// A section header line, taken apart.
struct ltx_header_t {
  std::string_view name;   // after '[' up to the first ']', or to the end when there is none
  std::string_view after;  // what follows that ']'; empty when there is none
  bool closed = false;     // a ']' ends the name
};

// Returns the header in `rest` (a line with its leading whitespace skipped):
// '[' followed by at least one character that is not ']' (a NUL ends the
// text); none when `rest` is no header.
std::optional<ltx_header_t> ltx_header_name(std::string_view rest);

// --- Lines and sections ---------------------------------------------------

// Returns a new empty section of `data` named `name` (copied), not yet
// inserted.
ltx_sect_t* ltx_create_sect(ltx_data_t& data, std::string_view name);

// ltx_create_sect for a name that lies in a text the store keeps, which is
// not copied.
ltx_sect_t* ltx_create_sect_in_text(ltx_data_t& data, std::string_view name);

// The name of `sect`.
std::string_view ltx_sect_name(const ltx_sect_t& sect);

// Returns the line of `sect` named exactly `name`, or none.
const ltx_line_t* ltx_find_line(const ltx_sect_t& sect, std::string_view name);

// Splits `text` (not empty, no leading whitespace) into name and value, up
// to its ltx_find_eol, and adds the line to `sect` with a copy of the text;
// a repeated key keeps its first position and takes the new value. Throws
// std::length_error, adding nothing, when the meaningful text is longer than
// ltx_line_max.
void ltx_add_line_to_sect(ltx_data_t& data, ltx_sect_t& sect, std::string_view text);

// ltx_add_line_to_sect for a line already cut at its ltx_find_eol (as the
// loader cuts every piece) that lies in a text the store keeps, which is not
// copied.
void ltx_add_line_in_text(ltx_data_t& data, ltx_sect_t& sect, std::string_view line);

// Gives `child` copies of every line of `parent`, marked inherited, in the
// parent's order; a name the child has already takes the parent's value,
// staying at its first position.
void ltx_inherit_lines(ltx_data_t& data, ltx_sect_t& child, const ltx_sect_t& parent);

// --- The store --------------------------------------------------------------

// Empties `data` and creates its GLOBAL section.
void ltx_init_data(ltx_data_t& data);

// Inserts `sect` (made by ltx_create_sect on `data`) into the store. Returns
// 0 when inserted, 1 when a section of that name is there already; `sect`
// then stays out of the store, and its memory is released with the store.
int ltx_insert_sect(ltx_data_t& data, ltx_sect_t& sect);

// Returns the inserted section named exactly `name`, or none. GLOBAL is
// never found this way.
ltx_sect_t* ltx_find_sect(const ltx_data_t& data, std::string_view name);

// Does nothing (the store is complete at every step); kept to mark the end
// of loading.
void ltx_complete_data(ltx_data_t& data);

// Releases every section and every file read, and empties the store.
void ltx_clear_data(ltx_data_t& data);

// --- The loader -------------------------------------------------------------

// Loads the `.ltx` file at `path` into `data`, following include lines.
// Returns 0 on success, 1 when the file cannot be opened or read, or holds a
// section whose name is already in the store. A failing include only prints
// its own messages. The bytes read are kept in `data.files`, the file's own
// before those of the files it includes. Throws std::bad_alloc when memory
// runs out.
int ltx_load_file(ltx_data_t& data, const std::string& path);

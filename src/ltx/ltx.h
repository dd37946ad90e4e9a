// The configuration store: the in-memory model of `.ltx` files, its text
// rules, and the loader that fills it.
//
// A store holds named sections; a section holds ordered key lines
// ('name = value'). Lines that stand before any header go to the section
// "GLOBAL", which is found by no lookup. A section may inherit from parents:
// it then starts with borrowed copies of their lines.
//
// Layout, for a store that holds hundreds of thousands of sections in little
// more memory than their files: names and values are views of the bytes the
// loader read, which the store keeps (`files`), through 32-bit references
// into a text space of 16 KiB pages (texts given by other callers are copied
// into pages of the store's own). Every line name is stored once, in a table
// of names, and a line refers to it by number. A section's own lines are one
// array of 12-byte records in a pool. A section that inherits from one
// parent first does not copy the parent's lines: it borrows them by
// reference, the parent's lines standing before its own; a parent that lent
// its lines and is changed later (a line after an include line) first gives
// each section that borrowed them a copy, so no later change reaches them.
// A section's lines are found by their name's number, through the records
// themselves, or, while the loader adds to it, through an index by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ltx/ltx_line_scan.h"
#include "platform/os_files.h"

struct ltx_data_t;

// A reference to text in a store: the page (16 KiB) and the offset in it; 0
// stands for no text.
using ltx_ref_t = std::uint32_t;

// A line as lookups and the ordered view hand it out: views of the store's
// text, valid as long as the store.
struct ltx_line_t {
  std::string_view name;
  std::string_view value;  // empty when the line has none
  bool inherited = false;  // borrowed from a parent, not given by the section itself
};

// The stored form of one of a section's own lines.
struct ltx_line_rec_t {
  std::uint32_t name = 0;   // number of the name in the table of names, from 1
  ltx_ref_t value = 0;      // 0 when the line has no value
  std::uint32_t shape = 0;  // the value's length, and the flags below
};

// Flags of `ltx_line_rec_t::shape` above the value's length.
inline constexpr std::uint32_t ltx_line_borrowed = 1U << 31;  // a parent's value
inline constexpr std::uint32_t ltx_line_covers = 1U << 30;    // stands for a line of the base
inline constexpr std::uint32_t ltx_line_length_mask = ltx_line_covers - 1;

// One section. Its lines, in order, are the first `base_count` lines of its
// base (the section it borrowed lines from by reference, if any), each taking
// the value of an own line of the same name that covers it, then its own
// lines that cover none.
struct ltx_sect_t {
  ltx_ref_t name = 0;
  std::uint32_t name_len : 31 = 0;
  std::uint32_t lent : 1 = 0;    // a section borrows this one's lines by reference
  std::uint32_t whole_hash = 0;  // ltx_whole_hash of the name
  std::uint32_t index = 0;       // 1-based insertion number in the store; 0 until inserted
  std::uint32_t count = 0;       // number of lines
  std::uint32_t own_count = 0;   // number of own line records
  std::uint32_t own = 0;         // the own records in the store's pool of lines
  std::uint32_t base = 0;        // `index` of the base, 0 when there is none
  std::uint32_t base_count = 0;  // lines of the base borrowed
};

// Bump allocation from large blocks, released only as a whole.
struct ltx_pool_t {
  std::vector<std::unique_ptr<char[]>> blocks;
  char* free = nullptr;
  std::size_t left = 0;
};

// Every line name the store holds, each once: a game's files repeat the same
// few hundred keys in every section. Entry n - 1 is the name of number n;
// `slots` finds a number by a hash of the name, open addressed, at most half
// full (0: empty).
struct ltx_name_t {
  ltx_ref_t text = 0;
  std::uint32_t len = 0;
  std::uint32_t whole_hash = 0;
};
struct ltx_name_table_t {
  std::vector<ltx_name_t> names;
  std::vector<std::uint32_t> slots;  // a power of two in size, or none yet
};

// What the store knows of the section it adds lines to (the one being
// loaded), so that adding a line costs no search: for each name number, in
// `marks`, the generation in which it was last seen in that section and its
// own record (number from 1; 0 for a line of the base not yet covered).
struct ltx_adding_t {
  struct mark_t {
    std::uint32_t generation = 0;
    std::uint32_t record = 0;
  };
  ltx_sect_t* sect = nullptr;
  std::uint32_t generation = 0;
  std::uint32_t capacity = 0;  // own records the section has room for
  std::vector<mark_t> marks;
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

// The whole store. It may not be copied or moved: its sections point at it.
struct ltx_data_t {
  ltx_data_t() = default;
  ltx_data_t(const ltx_data_t&) = delete;
  ltx_data_t& operator=(const ltx_data_t&) = delete;

  std::size_t count = 0;           // number of sections inserted
  ltx_sect_t* global = nullptr;    // "GLOBAL", found by no lookup
  std::vector<ltx_sect_t*> sects;  // the inserted sections, by index
  // The inserted sections by a hash of their whole name: their `index`,
  // open addressed, at most half full (0: empty).
  std::vector<std::uint32_t> by_name;
  std::vector<const char*> pages;  // the text space: where each page begins
  ltx_pool_t text_pool;            // the store's own copies of texts
  ltx_ref_t text_pool_ref = 0;     // the reference of the text pool's next free byte
  ltx_pool_t sect_pool;            // section records, in blocks that name their store
  ltx_pool_t line_pool;            // own line records
  ltx_name_table_t names;
  ltx_adding_t adding;
  // The section made last: the only one not yet inserted that may borrow
  // lines by reference (the one the loader is filling).
  ltx_sect_t* newest = nullptr;
  // The ordered view of one section, made for ltx_line_at and dropped when
  // any section changes.
  struct view_t {
    const ltx_sect_t* sect = nullptr;
    std::vector<ltx_line_rec_t> lines;
  } view;
  std::vector<ltx_adding_t::mark_t> view_marks;  // by name number, while a view is made
  std::uint32_t view_generation = 0;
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

// A hash of every byte of `name`, eight at a time, for the store's tables
// of line names and of sections by name.
std::uint32_t ltx_whole_hash(std::string_view name);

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

// --- Text the store views --------------------------------------------------

// Bytes the store's names and values may be views of, without a copy: a
// file the loader keeps in `files`.
struct ltx_text_t {
  const char* begin = nullptr;
  ltx_ref_t base = 0;  // the reference of the first byte
};

// Makes `bytes`, which must stay where they are as long as the store, part
// of the store's text.
ltx_text_t ltx_add_text(ltx_data_t& data, std::string_view bytes);

// --- Lines and sections ---------------------------------------------------

// Returns a new empty section of `data` named `name` (copied), not yet
// inserted.
ltx_sect_t* ltx_create_sect(ltx_data_t& data, std::string_view name);

// ltx_create_sect for a name that lies in `text`, which is not copied.
ltx_sect_t* ltx_create_sect_in_text(ltx_data_t& data, std::string_view name,
                                    const ltx_text_t& text);

// The store that holds `sect`.
ltx_data_t& ltx_store_of(const ltx_sect_t& sect);

// The name of `sect`.
std::string_view ltx_sect_name(const ltx_sect_t& sect);

// Returns the line of `sect` named exactly `name`, or none.
std::optional<ltx_line_t> ltx_find_line(const ltx_sect_t& sect, std::string_view name);

// Returns the line of `sect` at `position` (0-based, below `count`) of its
// ordered view.
ltx_line_t ltx_line_at(const ltx_sect_t& sect, std::size_t position);

// Splits `text` (not empty, no leading whitespace) into name and value and
// stores copies of them; a repeated key keeps its first position and takes
// the new value.
void ltx_add_line_to_sect(ltx_sect_t& sect, std::string_view text);

// ltx_add_line_to_sect for a key line already taken apart by ltx_key_line
// that lies in `text`, which is not copied.
void ltx_add_line_in_text(ltx_sect_t& sect, const ltx_key_line_t& line, const ltx_text_t& text);

// Gives `child` borrowed copies of every line of `parent` (an inserted
// section of the same store), in the parent's order; a name the child has
// already takes the parent's value.
void ltx_inherit_lines(ltx_sect_t& child, const ltx_sect_t& parent);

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

// Does nothing (every view is kept current); kept to mark the end of loading.
void ltx_complete_data(ltx_data_t& data);

// Releases every section and empties the store.
void ltx_clear_data(ltx_data_t& data);

// --- The loader -------------------------------------------------------------

// Loads the `.ltx` file at `path` into `data`, following include lines.
// Returns 0 on success, 1 when the file cannot be opened or read, or holds a
// section whose name is already in the store. A failing include only prints
// its own messages. The bytes read are kept in `data.files`, the file's own
// before those of the files it includes. Throws std::bad_alloc when memory
// runs out.
int ltx_load_file(ltx_data_t& data, const std::string& path);

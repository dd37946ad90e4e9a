// The configuration store: the in-memory model of `.ltx` files, its text
// rules, and the loader that fills it.
//
// A store holds named sections; a section holds ordered key lines
// ('name = value'). Lines that stand before any header go to the section
// "GLOBAL", which is not in the hash table. Sections are found through 1231
// hash chains, a section's lines through 31. A section may inherit from
// parents: it then starts with borrowed copies of their lines, which share
// the parents' text.
//
// Layout: the store keeps everything in a few large pools and nothing in an
// allocation of its own: sections in one, line records in another, and every
// name and value as a terminated copy in a text pool that lines refer to by
// 32-bit references; a line name is stored once for all lines that carry
// it, so that its reference tells it from every other name. A line record
// is 16 bytes; a section's records form one array ordered by line number,
// and its 31 chains link records by their numbers. A child starts as a
// block copy of its first parent's records and chains, so a later change to
// the parent never reaches it. Text is never released before the store, not
// even when a value is overridden, so a borrowed line keeps the value it
// borrowed for as long as the store lives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ltx/ltx_line_scan.h"
#include "platform/os_files.h"

inline constexpr std::size_t ltx_line_bucket_count = 31;
inline constexpr std::size_t ltx_sect_bucket_count = 1231;

struct ltx_data_t;

// A line as lookups and the ordered view hand it out: a view of the store's
// record, valid as long as the store.
struct ltx_line_t {
  const char* name = nullptr;   // terminated
  const char* value = nullptr;  // terminated, or none when `value_len` is 0
  std::uint32_t name_len = 0;
  std::uint32_t value_len = 0;
  std::uint32_t hash = 0;   // ltx_hash of the name
  std::uint32_t index = 0;  // 1-based position in the order lines first appeared
  bool inherited = false;   // name and value are borrowed from a parent's line
};

// The stored form of a line. Its number is its position in the section's
// array plus 1, and never changes.
struct ltx_line_rec_t {
  std::uint32_t name = 0;   // text reference
  std::uint32_t value = 0;  // text reference; 0 when there is no value
  std::uint32_t hash = 0;   // ltx_hash of the name, which picks its chain
  std::uint32_t link = 0;   // next line of the chain by number (0 at the end); top bit: inherited
};

// The bit of `ltx_line_rec_t::link` that marks a borrowed line.
inline constexpr std::uint32_t ltx_inherited_bit = 0x80000000U;

// One section. Trivially destructible: the store releases its pools whole.
struct ltx_sect_t {
  const char* name = nullptr;  // terminated, in the store's text
  std::uint32_t name_len = 0;
  std::uint32_t hash = 0;   // ltx_hash of `name`, to skip most name compares
  std::uint32_t index = 0;  // 1-based insertion number in the store; 0 until inserted
  std::uint32_t count = 0;  // number of lines
  std::uint32_t capacity = 0;
  std::uint32_t whole_hash = 0;     // ltx_whole_hash of `name`, for the index by name
  ltx_line_rec_t* lines = nullptr;  // `count` records ordered by number
  ltx_data_t* data = nullptr;       // the store whose pools hold the section
  // The number of each chain's first line, 0 for an empty chain. Most
  // sections are small, so the numbers take a byte each until a section
  // outgrows that; they are then moved to `wide_heads`.
  std::uint32_t* wide_heads = nullptr;
  std::array<std::uint8_t, ltx_line_bucket_count> heads{};
};

// The number of the first line of chain `bucket` of `sect`, 0 when it is
// empty.
inline std::uint32_t ltx_chain_head(const ltx_sect_t& sect, std::size_t bucket) {
  return sect.wide_heads != nullptr ? sect.wide_heads[bucket] : sect.heads[bucket];
}

// Bump allocation from large blocks, released only as a whole.
struct ltx_pool_t {
  std::vector<std::unique_ptr<char[]>> blocks;
  char* free = nullptr;
  std::size_t left = 0;
};

// One store chain: the sections whose hash falls into it, in insertion
// order. Lookups go through `ltx_sect_index_t`, which finds the same
// section: names in the store are unique.
struct ltx_sect_chain_t {
  std::vector<ltx_sect_t*> sects;
};

// What the store knows of the one section it last added lines to (the one
// being loaded), so that adding a line costs no chain walk: the last line of
// each chain, and an index from hashes to line numbers, open addressed.
// Slots of an older generation are empty, so that moving to another section
// does not clear the table. A child that starts as the copy of that section
// takes the index over. A section too large for it is searched through its
// chains alone.
struct ltx_line_index_t {
  static constexpr std::size_t slots = 2048;  // a power of two
  static constexpr std::size_t most_lines = slots / 2;
  struct slot_t {
    std::uint32_t generation = 0;
    std::uint32_t number = 0;
  };
  const ltx_sect_t* sect = nullptr;
  std::uint32_t generation = 0;
  std::array<std::uint32_t, ltx_line_bucket_count> tails{};
  std::array<slot_t, slots> table{};
};

// Every line name the store holds, each stored once with its store hash: a
// game's files repeat the same few hundred keys in every section. Open
// addressed by a hash of the whole name, at most half full; a slot with
// reference 0 is empty.
struct ltx_name_table_t {
  struct slot_t {
    std::uint32_t key = 0;   // the hash that places the name in the table
    std::uint32_t ref = 0;   // text reference of the name
    std::uint32_t hash = 0;  // ltx_hash of the name
  };
  std::vector<slot_t> slots;  // a power of two in size, or none yet
  std::size_t used = 0;
};

// Beside the 1231 chains, an index from a hash of a section's whole name to
// the section, so that finding one among many thousands costs one probe:
// the store's own hash puts many similar names into the same chain. Open
// addressed, at most half full; a slot with number 0 is empty.
struct ltx_sect_index_t {
  struct slot_t {
    std::uint32_t hash = 0;
    std::uint32_t number = 0;  // the section's `index`
  };
  std::vector<slot_t> slots;  // a power of two in size, or none yet
};

// A file as the loader read it, kept for the rest of the run so that a
// rewrite of it need not read it again.
struct ltx_file_t {
  std::string path;       // as the loader was given it
  std::string bytes;      // as they are on the disk
  os_file_stamp_t stamp;  // of the file the bytes were read from
};

// The whole store. It may not be copied or moved: its sections point at it.
struct ltx_data_t {
  ltx_data_t() = default;
  ltx_data_t(const ltx_data_t&) = delete;
  ltx_data_t& operator=(const ltx_data_t&) = delete;

  std::size_t count = 0;         // number of sections inserted
  ltx_sect_t* global = nullptr;  // "GLOBAL", not in the hash table
  std::array<ltx_sect_chain_t, ltx_sect_bucket_count> buckets{};
  std::vector<ltx_sect_t*> sects;                    // the inserted sections, by index
  ltx_pool_t sect_pool;                              // section records
  ltx_pool_t line_pool;                              // line record arrays
  std::vector<std::unique_ptr<char[]>> text_blocks;  // names and values
  std::size_t text_current = 0;                      // the block short texts go into
  std::size_t text_used = 0;                         // bytes taken in that block
  ltx_name_table_t names;                            // the line names in the text
  ltx_sect_index_t by_name;                          // the inserted sections by whole name
  ltx_line_index_t adding;
  // Every file the loader read, each before the files it includes.
  std::vector<std::unique_ptr<ltx_file_t>> files;
};

// --- Text rules -----------------------------------------------------------

// True when `text` begins a comment: ';', "//" or "--".
bool ltx_is_comment(std::string_view text);

// Returns the length of the meaningful part of a line: the text up to a
// carriage return, a line feed, a NUL or a comment, without the whitespace
// before that point.
std::size_t ltx_find_eol(std::string_view text);

// The store's hash of the first `len` bytes of `text` (stopping early at a
// NUL); bytes are taken as signed 8-bit values. `len` is at least 1.
std::uint32_t ltx_hash(const char* text, std::size_t len);

// A hash of every byte of `name`, eight at a time, for the store's tables
// of line names and of sections by name: cheaper than ltx_hash, which takes
// one byte at a time.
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

// --- Lines and sections ---------------------------------------------------

// Returns a new empty section of `data` named `name`, not yet inserted.
ltx_sect_t* ltx_create_sect(ltx_data_t& data, std::string_view name);

// Returns the line of `sect` named exactly `name`, or none.
std::optional<ltx_line_t> ltx_find_line(const ltx_sect_t& sect, std::string_view name);

// Returns the line of `sect` at `position` (0-based) of its ordered view.
ltx_line_t ltx_line_at(const ltx_sect_t& sect, std::size_t position);

// Splits `text` (not empty, no leading whitespace) into name and value and
// stores it; a repeated key keeps its first position and takes the new value.
void ltx_add_line_to_sect(ltx_sect_t& sect, std::string_view text);

// ltx_add_line_to_sect for a `text` already cut at its ltx_find_eol, so that
// the line is not scanned twice.
void ltx_add_cut_line_to_sect(ltx_sect_t& sect, std::string_view text);

// Stores a key line already taken apart by ltx_key_line, as the loader
// holds it after its one scan of the line; a repeated key keeps its first
// position and takes the new value.
void ltx_add_split_line_to_sect(ltx_sect_t& sect, ltx_key_line_t line);

// Gives `child` borrowed copies of every line of `parent` (a section of the
// same store), in the parent's order; a name the child already borrowed
// takes the parent's value.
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

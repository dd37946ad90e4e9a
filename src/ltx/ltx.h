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
// Ownership: the store owns every section; a section owns its line records
// and all text they own, in an arena that is released only with the section.
// Text is never released before that, not even when a value is overridden,
// so a borrowed line stays valid for as long as the store lives and keeps the
// value it borrowed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t ltx_line_bucket_count = 31;
inline constexpr std::size_t ltx_sect_bucket_count = 1231;

// Lines are read in pieces of at most this many characters.
inline constexpr std::size_t ltx_line_piece_max = 999;

struct ltx_sect_t;

// One key line of a section. Lengths and positions take 32 bits, so that a
// line record stays small: a store holds millions of them. The section that
// holds a line is the one whose chains and ordered view list it.
struct ltx_line_t {
  const char* name = nullptr;   // terminated
  const char* value = nullptr;  // terminated, or none when `value_len` is 0
  ltx_line_t* next = nullptr;   // next line in the same hash chain
  std::uint32_t hash = 0;       // ltx_hash of the name, to skip most name compares
  std::uint32_t index = 0;      // 1-based position in the order lines first appeared
  std::uint32_t name_len = 0;
  std::uint32_t value_len = 0;  // 0 when there is no value
  bool inherited = false;       // name and value are borrowed from a parent's line
};

// Bump allocation for a section's records and texts; released as a whole.
struct ltx_arena_t {
  std::vector<std::unique_ptr<char[]>> blocks;
  char* free = nullptr;
  std::size_t left = 0;
  std::size_t next_block = 0;
};

// One section.
struct ltx_sect_t {
  std::uint32_t hash = 0;  // ltx_hash of `name`, to skip most name compares
  std::string name;
  std::size_t index = 0;  // 1-based insertion number in the store; 0 until inserted
  std::size_t count = 0;  // number of lines
  std::array<ltx_line_t*, ltx_line_bucket_count> buckets{};
  std::vector<ltx_line_t*> lines;  // all lines, ordered by index, kept current on every add
  ltx_arena_t arena;
};

// One link of a store chain. A chain is kept as one array of links, in the
// order its sections were inserted, with each section's hash beside it:
// walking a long chain then reads one run of memory instead of jumping from
// section to section.
struct ltx_chain_link_t {
  std::uint32_t hash = 0;
  ltx_sect_t* sect = nullptr;
};

// The whole store.
struct ltx_data_t {
  std::size_t count = 0;               // number of sections inserted
  std::unique_ptr<ltx_sect_t> global;  // "GLOBAL", not in the hash table
  std::array<std::vector<ltx_chain_link_t>, ltx_sect_bucket_count> buckets{};
  std::vector<std::unique_ptr<ltx_sect_t>> sects;  // owns the inserted sections, by index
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

// Returns a new empty section named `name`, not yet in any store.
std::unique_ptr<ltx_sect_t> ltx_create_sect(std::string_view name);

// Returns a new line of `sect` that owns copies of `name` and `value` (none
// when `value` is empty). The line is not attached: see ltx_attach_line.
ltx_line_t* ltx_create_line(ltx_sect_t& sect, std::string_view name, std::string_view value);

// Returns a new line of `sect` borrowing the name and value of `parent_line`.
ltx_line_t* ltx_create_inherited_line(ltx_sect_t& sect, const ltx_line_t& parent_line);

// Replaces the value of `line` of `sect` (none when `value` is empty). A
// borrowed line first becomes owned with a private copy of its name. The old
// text is kept, so sections that borrowed it keep what they borrowed.
void ltx_override_line(ltx_sect_t& sect, ltx_line_t& line, std::string_view value);

// Returns the slot for `name` in `sect`: the link to the line of exactly that
// name, or the empty link at the end of its chain where such a line belongs.
ltx_line_t** ltx_find_line_ex(ltx_sect_t& sect, std::string_view name);

// Returns the line of `sect` named exactly `name`, or none.
const ltx_line_t* ltx_find_line(const ltx_sect_t& sect, std::string_view name);

// Attaches a new line at `slot` (from ltx_find_line_ex) as the section's last.
void ltx_attach_line(ltx_sect_t& sect, ltx_line_t** slot, ltx_line_t* line);

// Splits `text` (not empty, no leading whitespace) into name and value and
// stores it; a repeated key keeps its first position and takes the new value.
void ltx_add_line_to_sect(ltx_sect_t& sect, std::string_view text);

// ltx_add_line_to_sect for a `text` already cut at its ltx_find_eol, as the
// loader holds it, so that the line is not scanned twice.
void ltx_add_cut_line_to_sect(ltx_sect_t& sect, std::string_view text);

// Gives `child` borrowed copies of every line of `parent`, in the parent's
// order; a name the child already borrowed takes the parent's value.
void ltx_inherit_lines(ltx_sect_t& child, const ltx_sect_t& parent);

// --- The store --------------------------------------------------------------

// Empties `data` and creates its GLOBAL section.
void ltx_init_data(ltx_data_t& data);

// Inserts `sect` into the store and takes it over. Returns 0 when inserted,
// 1 when a section of that name is there already; `sect` then stays the
// caller's.
int ltx_insert_sect(ltx_data_t& data, std::unique_ptr<ltx_sect_t>& sect);

// Returns the inserted section named exactly `name`, or none. GLOBAL is
// never found this way.
ltx_sect_t* ltx_find_sect(const ltx_data_t& data, std::string_view name);

// Ends loading; from here on the store is only read.
void ltx_complete_data(ltx_data_t& data);

// Releases every section and empties the store.
void ltx_clear_data(ltx_data_t& data);

// --- The loader -------------------------------------------------------------

// Loads the `.ltx` file at `path` into `data`, following include lines.
// Returns 0 on success, 1 when the file cannot be opened or holds a section
// whose name is already in the store. A failing include only prints its own
// messages. Throws std::bad_alloc when memory runs out.
int ltx_load_file(ltx_data_t& data, const std::string& path);

// The file loader: reads `.ltx` files line by line into the store.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "ltx/ltx.h"
#include "ltx/ltx_open_table.h"
#include "platform/os.h"
#include "platform/os_work_ahead.h"
#include "text/byte_scan.h"
#include "text/chars.h"

namespace {

// The files being loaded, outermost first, so that an include that leads
// back into one of them is refused instead of recursing without end.
struct load_chain_t {
  std::vector<os_file_id_t> ids;  // the open files whose identity is known
  std::size_t depth = 0;          // all open files, the outermost included
};

// Each nested include holds an open file and a stack frame: a chain of
// thousands of distinct files would overflow the stack. No game data nests
// anywhere near this deep.
constexpr std::size_t largest_include_depth = 100;

// One line piece as the loader takes it: the piece and its scan.
struct loaded_piece_t {
  std::string_view piece;
  ltx_line_scan_t scan;
  // The meaningful text: up to a NUL, a line break or a comment, without
  // leading and trailing whitespace.
  std::string_view text() const { return piece.substr(scan.start, scan.end - scan.start); }
};

// The first line feed of `window` at or after `from`, where the scan of the
// line stopped (a line feed stops it too); `window.size()` when there is
// none. It is nearly always in the first block searched.
std::size_t first_line_feed(std::string_view window, std::size_t from) {
  return from + find_first_of_bytes<'\n'>(window.data() + from, window.size() - from);
}

// Reads the next piece with one scan of its bytes for its line feed, its
// meaningful text and its key line. Returns false at the end of the data or
// on a read error, as os_read_piece does.
bool read_loaded_piece(os_reader_t& reader, loaded_piece_t& loaded) {
  std::string_view window = os_piece_window(reader);
  if (window.empty()) return false;
  // The window runs one byte past the longest piece; what the scan found
  // holds for the piece when the piece goes on past the end it found.
  loaded.scan = ltx_scan_line(window);
  loaded.piece = os_take_piece(reader, window, first_line_feed(window, loaded.scan.stop));
  if (loaded.scan.stop_end > loaded.piece.size()) loaded.scan = ltx_scan_line(loaded.piece);
  return true;
}

// True for '#include', optional whitespace, '"' and at least one character
// that is not '"'; `name` runs to the next '"' or the end.
bool parse_include(std::string_view rest, std::string_view& name) {
  constexpr std::string_view keyword = "#include";
  if (rest.substr(0, keyword.size()) != keyword) return false;
  rest = skip_space(rest.substr(keyword.size()));
  if (rest.size() < 2 || rest[0] != '"' || rest[1] == '"') return false;
  rest.remove_prefix(1);
  name = rest.substr(0, rest.find('"'));
  return true;
}

// The including file's drive and directory, followed by the include name.
std::string include_path(const std::string& including, std::string_view name) {
  os_path_parts_t parts = os_split_path(including);
  return os_include_path(parts.drive + parts.dir, name);
}

// A parent name is its piece of the list without trailing whitespace; its
// first character always stays.
std::string_view parent_name(std::string_view piece) {
  std::size_t len = piece.size();
  while (len > 1 && is_space(piece[len - 1])) --len;
  return piece.substr(0, len);
}

void inherit_from_list(const ltx_data_t& data, ltx_sect_t& sect, std::string_view list) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view piece = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (piece.empty()) continue;
    std::string_view name = parent_name(piece);
    if (const ltx_sect_t* parent = ltx_find_sect(data, name)) {
      ltx_inherit_lines(sect, *parent);
    } else {
      std::string parent_text(name);
      std::printf("ERROR: '%s' inherits from unknown section '%s'\n", sect.name,
                  parent_text.c_str());
    }
  }
}

// Inserts the pending section, if any. Returns 1, after the message, when
// its name is taken.
int insert_pending(ltx_data_t& data, ltx_sect_t*& pending, const std::string& path) {
  if (pending == nullptr) return 0;
  if (ltx_insert_sect(data, *pending) != 0) {
    std::printf("ERROR: duplicate section '%s' found while loading %s\n", pending->name,
                path.c_str());
    return 1;
  }
  pending = nullptr;
  return 0;
}

bool in_chain(const load_chain_t& chain, const os_file_id_t& id) {
  return std::find(chain.ids.begin(), chain.ids.end(), id) != chain.ids.end();
}

int load_file(ltx_data_t& data, const std::string& path, load_chain_t& chain);

// What the loader makes of a piece's meaningful text, with what it found
// there for an include line or a header.
enum class piece_kind : std::uint8_t { include, header, key };

struct piece_meaning_t {
  piece_kind kind = piece_kind::key;
  std::string_view include_name;  // include lines
  ltx_header_t header;            // headers
};

piece_meaning_t meaning_of(std::string_view rest) {
  piece_meaning_t meaning;
  if (rest[0] == '#' && parse_include(rest, meaning.include_name)) {
    meaning.kind = piece_kind::include;
  } else if (std::optional<ltx_header_t> header = ltx_header_name(rest)) {
    meaning.kind = piece_kind::header;
    meaning.header = *header;
  }
  return meaning;
}

// One file being loaded: where its lines go.
struct file_load_t {
  ltx_data_t& data;
  const std::string& path;
  load_chain_t& chain;
  ltx_sect_t* current;
  ltx_sect_t* pending = nullptr;
};

// Returns 1 when the pending section's name was taken.
int take_include(file_load_t& load, std::string_view name) {
  if (insert_pending(load.data, load.pending, load.path) != 0) return 1;
  std::string included = include_path(load.path, name);
  if (load.chain.depth < largest_include_depth) {
    load_file(load.data, included, load.chain);
  } else {
    std::printf("ERROR: include nesting too deep: '%s' is not loaded from %s\n", included.c_str(),
                load.path.c_str());
  }
  return 0;
}

// Returns 1 when the pending section's name was taken. `hashes` are the
// name's, when known already.
int take_header(file_load_t& load, const ltx_header_t& header,
                std::optional<ltx_name_hashes_t> hashes) {
  if (insert_pending(load.data, load.pending, load.path) != 0) return 1;
  load.pending = ltx_create_hashed_sect(load.data, header.name,
                                        hashes ? *hashes : ltx_name_hashes(header.name));
  load.current = load.pending;
  if (header.closed && header.after.size() >= 2 && header.after[0] == ':')
    inherit_from_list(load.data, *load.current, header.after.substr(1));
  return 0;
}

// An include line or a header, taken into the store. Returns 1 when the
// pending section's name was taken.
int take_meaning(file_load_t& load, const piece_meaning_t& meaning,
                 std::optional<ltx_name_hashes_t> hashes) {
  if (meaning.kind == piece_kind::include) return take_include(load, meaning.include_name);
  return take_header(load, meaning.header, hashes);
}

// The end of a file whose data ended in a read error when `read_failed`.
int end_of_file(file_load_t& load, bool read_failed) {
  if (read_failed) {
    report_os_error("Error reading file '%s'", load.path.c_str());
    return 1;
  }
  return insert_pending(load.data, load.pending, load.path);
}

// Reads every line of an opened file into the store.
int load_lines(ltx_data_t& data, os_reader_t& reader, const std::string& path,
               load_chain_t& chain) {
  file_load_t load{data, path, chain, data.global};
  loaded_piece_t loaded;
  while (read_loaded_piece(reader, loaded)) {
    std::string_view rest = loaded.text();
    if (rest.empty()) continue;
    piece_meaning_t meaning = meaning_of(rest);
    if (meaning.kind == piece_kind::key) {
      ltx_add_split_line_to_sect(*load.current, ltx_key_line(loaded.piece, loaded.scan));
    } else if (take_meaning(load, meaning, std::nullopt) != 0) {
      return 1;
    }
  }
  return end_of_file(load, os_reader_failed(reader));
}

// Opens a file into the chain of files being loaded. False, after the
// message, when it is one of them already.
bool enter_chain(load_chain_t& chain, const std::string& path, bool known, const os_file_id_t& id) {
  if (known && in_chain(chain, id)) {
    std::printf("ERROR: include cycle: '%s' is already being loaded\n", path.c_str());
    return false;
  }
  if (known) chain.ids.push_back(id);
  ++chain.depth;
  return true;
}

void leave_chain(load_chain_t& chain, bool known) {
  --chain.depth;
  if (known) chain.ids.pop_back();
}

int load_file(ltx_data_t& data, const std::string& path, load_chain_t& chain) {
  os_reader_ptr reader = os_open_read(path);
  if (!reader) {
    report_os_error("Error opening file '%s'", path.c_str());
    return 1;
  }
  os_file_id_t id;
  bool known = os_file_id(*reader, id) == 0;
  if (!enter_chain(chain, path, known, id)) return 1;
  int result = load_lines(data, *reader, path, chain);
  leave_chain(chain, known);
  return result;
}

// --- Reading ahead ------------------------------------------------------------

// A piece with meaningful text, as a file scanned ahead holds it.
struct scanned_piece_t {
  std::size_t at;             // its text in the file's `texts`: the value of
  std::uint32_t size;         // a key line, the meaningful text of the others
  std::uint32_t name;         // key lines: the number of the name in `names`
  ltx_name_hashes_t section;  // headers: the hashes of the section's name
  piece_kind kind;
};

// A line name of a file scanned ahead: its text, where it came first, and
// its ltx_whole_hash.
struct scanned_name_t {
  std::size_t at;
  std::uint32_t size;
  std::uint32_t key;
};

// The values of a file's key lines, each followed by a NUL, in blocks that
// the store can take over whole (ltx_adopt_values), so that the loader
// copies none of them. A value's place is its block's number times
// ltx_value_block_max plus its offset there. They are gathered in `text`,
// which is kept from file to file, and cut into blocks of their exact size
// once the file is read, so that the store keeps no room it never fills.
struct value_blocks_t {
  std::string text;  // no value runs over a multiple of ltx_value_block_max
  std::vector<std::unique_ptr<char[]>> blocks;
};

// What the loader would read of one file, read ahead. Its lines name each
// of their names by number, so that the store is asked for a name once per
// file: a file repeats a few hundred names in thousands of lines.
struct scanned_file_t {
  os_file_id_t id;
  bool id_known = false;
  std::string texts;  // names, and the meaningful text of the other pieces
  value_blocks_t values;
  std::vector<scanned_piece_t> pieces;
  std::vector<scanned_name_t> names;
  // The names by their hash, open addressed: number + 1, or 0 for none.
  std::vector<std::uint32_t> name_slots;
  bool read_failed = false;
  int read_errno = 0;

  std::string_view text(const scanned_piece_t& piece) const {
    return std::string_view(texts).substr(piece.at, piece.size);
  }
  std::string_view text(const scanned_name_t& name) const {
    return std::string_view(texts).substr(name.at, name.size);
  }
  std::string_view value(const scanned_piece_t& piece) const {
    const char* block = values.blocks[piece.at / ltx_value_block_max].get();
    return {block + piece.at % ltx_value_block_max, piece.size};
  }
  // What the file holds, for the window of files read ahead.
  std::size_t bytes() const { return texts.size() + values.text.size(); }
};

// Keeps `value` (not empty) with its NUL; returns its place.
std::size_t keep_value(value_blocks_t& values, std::string_view value) {
  std::string& text = values.text;
  std::size_t need = value.size() + 1;
  std::size_t room = ltx_value_block_max - text.size() % ltx_value_block_max;
  if (need > room) text.append(room, '\0');  // the next block begins
  std::size_t place = text.size();
  text.append(value);
  text.push_back('\0');
  return place;
}

// Cuts the values gathered into the blocks the store takes over.
void make_value_blocks(value_blocks_t& values) {
  std::string_view text = values.text;
  while (!text.empty()) {
    std::size_t size = std::min(text.size(), ltx_value_block_max);
    values.blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
    std::memcpy(values.blocks.back().get(), text.data(), size);
    text.remove_prefix(size);
  }
}

void keep_text(scanned_file_t& file, std::string_view text) {
  file.texts.append(text);
}

// Doubles the table of the file's names (or makes its first slots).
void grow_names(scanned_file_t& file) {
  ltx_open_table::grow(
      file.name_slots, [&file](std::uint32_t slot) { return file.names[slot - 1].key; },
      [](std::uint32_t slot) { return slot != 0; });
}

// The number of `name` among the file's names, taken up when new.
std::uint32_t name_number(scanned_file_t& file, std::string_view name) {
  if (2 * (file.names.size() + 1) > file.name_slots.size()) grow_names(file);
  std::uint32_t key = ltx_whole_hash(name);
  std::size_t mask = file.name_slots.size() - 1;
  std::size_t slot = ltx_open_table::first_slot(key, mask);
  for (; file.name_slots[slot] != 0; slot = (slot + 1) & mask) {
    const scanned_name_t& known = file.names[file.name_slots[slot] - 1];
    if (known.key == key && file.text(known) == name) return file.name_slots[slot] - 1;
  }
  auto number = static_cast<std::uint32_t>(file.names.size());
  file.names.push_back({file.texts.size(), static_cast<std::uint32_t>(name.size()), key});
  keep_text(file, name);
  file.name_slots[slot] = number + 1;
  return number;
}

void keep_piece(scanned_file_t& file, const loaded_piece_t& loaded, std::string_view rest) {
  piece_meaning_t meaning = meaning_of(rest);
  scanned_piece_t piece{0, 0, 0, {}, meaning.kind};
  if (piece.kind == piece_kind::key) {
    ltx_key_line_t line = ltx_key_line(loaded.piece, loaded.scan);
    piece.name = name_number(file, line.name);
    piece.size = static_cast<std::uint32_t>(line.value.size());
    if (!line.value.empty()) piece.at = keep_value(file.values, line.value);
  } else {
    piece.at = file.texts.size();
    piece.size = static_cast<std::uint32_t>(rest.size());
    keep_text(file, rest);
    if (piece.kind == piece_kind::header) piece.section = ltx_name_hashes(meaning.header.name);
  }
  file.pieces.push_back(piece);
}

// Fills `file`, whose buffers may hold an earlier file's, with what the
// loader would read from `reader`.
void scan_file(os_reader_t& reader, scanned_file_t& file) {
  file.texts.clear();
  file.values.text.clear();
  file.values.blocks.clear();
  file.pieces.clear();
  file.names.clear();
  file.name_slots.clear();
  file.id_known = os_file_id(reader, file.id) == 0;
  loaded_piece_t loaded;
  while (read_loaded_piece(reader, loaded)) {
    std::string_view rest = loaded.text();
    if (!rest.empty()) keep_piece(file, loaded, rest);
  }
  make_value_blocks(file.values);
  file.read_failed = os_reader_failed(reader);
  file.read_errno = errno;
}

// The store takes over the blocks of the file's values that it takes: the
// reference of each block's first byte, or none for a block whose values
// are to be copied.
std::vector<std::optional<std::uint32_t>> adopt_values(ltx_data_t& data, value_blocks_t& values) {
  std::vector<std::optional<std::uint32_t>> bases;
  bases.reserve(values.blocks.size());
  for (std::unique_ptr<char[]>& block : values.blocks)
    bases.push_back(ltx_adopt_values(data, block));
  return bases;
}

// Adds the key line `piece` of `file`, whose name the store holds as `name`.
void add_key_line(ltx_sect_t& sect, const scanned_file_t& file, const scanned_piece_t& piece,
                  ltx_stored_name_t name, const std::vector<std::optional<std::uint32_t>>& bases) {
  if (piece.size == 0) {
    ltx_add_named_line_with_value(sect, name, 0);
    return;
  }
  const std::optional<std::uint32_t>& base = bases[piece.at / ltx_value_block_max];
  if (base) {
    auto offset = static_cast<std::uint32_t>(piece.at % ltx_value_block_max);
    ltx_add_named_line_with_value(sect, name, *base + offset);
  } else {
    ltx_add_named_line_to_sect(sect, name, file.value(piece));
  }
}

// The lines of a file scanned ahead, taken into the store as load_lines
// takes them from the file.
int load_scanned_lines(ltx_data_t& data, scanned_file_t& file, const std::string& path,
                       load_chain_t& chain) {
  file_load_t load{data, path, chain, data.global};
  std::vector<std::optional<std::uint32_t>> bases = adopt_values(data, file.values);
  std::vector<ltx_stored_name_t> stored(file.names.size());  // ref 0: not yet asked for
  for (const scanned_piece_t& piece : file.pieces) {
    if (piece.kind != piece_kind::key) {
      if (take_meaning(load, meaning_of(file.text(piece)), piece.section) != 0) return 1;
      continue;
    }
    ltx_stored_name_t& name = stored[piece.name];
    if (name.ref == 0) {
      const scanned_name_t& scanned = file.names[piece.name];
      name = ltx_store_name(data, file.text(scanned), scanned.key);
    }
    add_key_line(*load.current, file, piece, name, bases);
  }
  errno = file.read_errno;
  return end_of_file(load, file.read_failed);
}

int load_scanned_file(ltx_data_t& data, scanned_file_t& file, const std::string& path) {
  load_chain_t chain;
  if (!enter_chain(chain, path, file.id_known, file.id)) return 1;
  return load_scanned_lines(data, file, path, chain);
}

// How far the threads may read ahead of the loader: a few files, and not
// much more text than the largest game files hold.
constexpr std::size_t files_ahead = 16;
constexpr std::size_t bytes_ahead = std::size_t{32} << 20;
// Three readers left the loader waiting for files on large weapon files
// (15 ms of a 64 MB run) once it took values without copying them; four
// keep up with it.
constexpr unsigned largest_reader_count = 4;

// The file at `path` scanned into `file` (made when none is given); none
// when it is to be left to the loader.
std::unique_ptr<scanned_file_t> scan_regular_file(const std::string& path,
                                                  std::unique_ptr<scanned_file_t> file,
                                                  os_read_buffer_t& buffer) {
  try {
    os_reader_ptr reader = os_open_read_regular(path, buffer);
    if (!reader) return nullptr;
    if (!file) file = std::make_unique<scanned_file_t>();
    scan_file(*reader, *file);
    return file;
  } catch (const std::bad_alloc&) {
    return nullptr;  // the loader meets it again, where it reports it
  }
}

}  // namespace

struct ltx_read_ahead_t {
  std::vector<std::string> paths;
  std::unique_ptr<os_work_ahead_t<scanned_file_t, os_read_buffer_t>> reading;
};

void ltx_read_ahead_deleter::operator()(ltx_read_ahead_t* ahead) const {
  delete ahead;  // the readers end first
}

ltx_read_ahead_ptr ltx_start_read_ahead(std::vector<std::string> paths, unsigned readers) {
  ltx_read_ahead_ptr ahead(new ltx_read_ahead_t);
  ahead->paths = std::move(paths);
  unsigned count = os_threads_to_work_ahead(readers, largest_reader_count);
  ahead->reading = std::make_unique<os_work_ahead_t<scanned_file_t, os_read_buffer_t>>(
      ahead->paths.size(), count, count, files_ahead, bytes_ahead,
      [paths = &ahead->paths](std::size_t at, std::unique_ptr<scanned_file_t> spare,
                              os_read_buffer_t& buffer) {
        return scan_regular_file((*paths)[at], std::move(spare), buffer);
      },
      [](const scanned_file_t& file) { return file.bytes(); });
  return ahead;
}

int ltx_load_file(ltx_data_t& data, const std::string& path, ltx_read_ahead_t& ahead) {
  // The next file read ahead, when `path` is the next path; none when the
  // loader is to read it itself.
  std::unique_ptr<scanned_file_t> file = ahead.reading->take_named(ahead.paths, path, true);
  if (!file) return ltx_load_file(data, path);
  int result = load_scanned_file(data, *file, path);
  ahead.reading->give_back(std::move(file));
  return result;
}

int ltx_load_file(ltx_data_t& data, const std::string& path) {
  load_chain_t chain;
  return load_file(data, path, chain);
}

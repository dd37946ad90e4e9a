// The file loader: reads `.ltx` files line by line into the store.
#include <algorithm>
#include <cstdio>

#include "ltx/ltx.h"
#include "platform/os.h"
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

// Reads every line of an opened file into the store.
int load_lines(ltx_data_t& data, os_reader_t& reader, const std::string& path,
               load_chain_t& chain) {
  ltx_sect_t* current = data.global;
  ltx_sect_t* pending = nullptr;
  loaded_piece_t loaded;
  while (read_loaded_piece(reader, loaded)) {
    std::string_view rest = loaded.text();
    if (rest.empty()) continue;
    std::string_view name;
    if (rest[0] == '#' && parse_include(rest, name)) {
      if (insert_pending(data, pending, path) != 0) return 1;
      std::string included = include_path(path, name);
      if (chain.depth < largest_include_depth) {
        load_file(data, included, chain);
      } else {
        std::printf("ERROR: include nesting too deep: '%s' is not loaded from %s\n",
                    included.c_str(), path.c_str());
      }
    } else if (std::optional<ltx_header_t> header =
                   rest[0] == '[' ? ltx_header_name(rest) : std::nullopt) {
      if (insert_pending(data, pending, path) != 0) return 1;
      pending = ltx_create_sect(data, header->name);
      current = pending;
      if (header->closed && header->after.size() >= 2 && header->after[0] == ':')
        inherit_from_list(data, *current, header->after.substr(1));
    } else {
      ltx_add_split_line_to_sect(*current, ltx_key_line(loaded.piece, loaded.scan));
    }
  }
  if (os_reader_failed(reader)) {
    report_os_error("Error reading file '%s'", path.c_str());
    return 1;
  }
  return insert_pending(data, pending, path);
}

int load_file(ltx_data_t& data, const std::string& path, load_chain_t& chain) {
  os_reader_ptr reader = os_open_read(path);
  if (!reader) {
    report_os_error("Error opening file '%s'", path.c_str());
    return 1;
  }
  os_file_id_t id;
  bool known = os_file_id(*reader, id) == 0;
  if (known && in_chain(chain, id)) {
    std::printf("ERROR: include cycle: '%s' is already being loaded\n", path.c_str());
    return 1;
  }
  if (known) chain.ids.push_back(id);
  ++chain.depth;
  int result = load_lines(data, *reader, path, chain);
  --chain.depth;
  if (known) chain.ids.pop_back();
  return result;
}

}  // namespace

int ltx_load_file(ltx_data_t& data, const std::string& path) {
  load_chain_t chain;
  return load_file(data, path, chain);
}

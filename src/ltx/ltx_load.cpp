// The file loader: reads `.ltx` files line by line into the store.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "ltx/ltx.h"
#include "ltx/ltx_open_table.h"
#include "platform/os_console.h"
#include "platform/os_files.h"
#include "text/byte_scan.h"
#include "text/chars.h"
#include "text/text_mode.h"

namespace {

// The files being loaded, outermost first, so that an include that leads
// back into one of them is refused instead of recursing without end.
struct load_chain_t {
  std::vector<os_file_id_t> ids;
};

// Each nested include holds an open file and a stack frame: a chain of
// thousands of distinct files would overflow the stack. No game data nests
// anywhere near this deep.
constexpr std::size_t largest_include_depth = 100;

// One line piece as the loader takes it: the piece and its scan.
struct loaded_piece_t {
  std::string_view piece;  // its bytes; a CR of a CR LF pair at its end stands for the line feed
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

// Takes the piece of `data` at `pos` with one scan of its bytes for its line
// feed, its meaningful text and its key line, and moves `pos` past it. The
// scan stops at a carriage return as at a line feed, so the piece's bytes
// need no translation.
loaded_piece_t take_loaded_piece(std::string_view data, std::size_t& pos) {
  std::string_view window = text_piece_window_at(data, pos);
  loaded_piece_t loaded;
  // The window runs one byte past the longest piece; what the scan found
  // holds for the piece when the piece goes on past the end it found.
  loaded.scan = ltx_scan_line(window);
  text_piece_cut_t cut = text_cut_piece(window, first_line_feed(window, loaded.scan.stop));
  loaded.piece = window.substr(0, cut.length);
  pos += cut.used;
  if (loaded.scan.stop_end > loaded.piece.size()) loaded.scan = ltx_scan_line(loaded.piece);
  return loaded;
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
  if (load.chain.ids.size() < largest_include_depth) {
    load_file(load.data, included, load.chain);
  } else {
    std::printf("ERROR: include nesting too deep: '%s' is not loaded from %s\n", included.c_str(),
                load.path.c_str());
  }
  return 0;
}

// Returns 1 when the pending section's name was taken.
int take_header(file_load_t& load, const ltx_header_t& header) {
  if (insert_pending(load.data, load.pending, load.path) != 0) return 1;
  load.pending = ltx_create_sect(load.data, header.name);
  load.current = load.pending;
  if (header.closed && header.after.size() >= 2 && header.after[0] == ':')
    inherit_from_list(load.data, *load.current, header.after.substr(1));
  return 0;
}

// Reads every line of the text `data` of the file `path` into the store.
int load_lines(ltx_data_t& data, std::string_view text, const std::string& path,
               load_chain_t& chain) {
  file_load_t load{data, path, chain, data.global};
  for (std::size_t pos = 0; pos < text.size();) {
    loaded_piece_t loaded = take_loaded_piece(text, pos);
    std::string_view rest = loaded.text();
    if (rest.empty()) continue;
    piece_meaning_t meaning = meaning_of(rest);
    if (meaning.kind == piece_kind::key) {
      ltx_add_split_line_to_sect(*load.current, ltx_key_line(loaded.piece, loaded.scan));
    } else if (meaning.kind == piece_kind::include) {
      if (take_include(load, meaning.include_name) != 0) return 1;
    } else if (take_header(load, meaning.header) != 0) {
      return 1;
    }
  }
  return insert_pending(load.data, load.pending, load.path);
}

// Reads the file at `path` into a record of `data`; none, after the
// message, when it cannot be read.
const ltx_file_t* read_whole_file(ltx_data_t& data, const std::string& path) {
  auto file = std::make_unique<ltx_file_t>();
  file->path = path;
  switch (os_read_file(path, file->bytes, file->stamp)) {
    case os_read_result::open_failed:
      report_os_error("Error opening file '%s'", path.c_str());
      return nullptr;
    case os_read_result::read_failed:
      report_os_error("Error reading file '%s'", path.c_str());
      return nullptr;
    case os_read_result::ok:
      break;
  }
  data.files.push_back(std::move(file));
  return data.files.back().get();
}

int load_file(ltx_data_t& data, const std::string& path, load_chain_t& chain) {
  const ltx_file_t* file = read_whole_file(data, path);
  if (file == nullptr) return 1;
  if (in_chain(chain, file->stamp.id)) {
    std::printf("ERROR: include cycle: '%s' is already being loaded\n", path.c_str());
    return 1;
  }
  chain.ids.push_back(file->stamp.id);
  int result = load_lines(data, text_data(file->bytes), path, chain);
  chain.ids.pop_back();
  return result;
}

}  // namespace

int ltx_load_file(ltx_data_t& data, const std::string& path) {
  load_chain_t chain;
  return load_file(data, path, chain);
}

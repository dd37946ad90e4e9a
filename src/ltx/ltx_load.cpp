// The file loader: reads a `.ltx` file whole and scans it, part by part,
// into pieces with meaning (read_whole and scan_part, which touch no store),
// then takes them into the store in order, following include lines
// (take_file). On a large input the files named on the command line are
// read and scanned ahead, on threads of their own, by the same read_whole
// and scan_part.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <optional>

#include "ltx/ltx.h"
#include "platform/os_console.h"
#include "platform/os_files.h"
#include "text/byte_scan.h"
#include "text/chars.h"
#include "text/text_mode.h"

namespace {

// --- Reading and scanning a file --------------------------------------------------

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

// A piece with meaningful text, by offsets into its file's text: where its
// meaningful text begins, and in `shape` its kind and, for a key line, the
// lengths of its name and value and where the value begins; for the others,
// the length of the meaningful text. A piece holds at most 999 characters,
// so each fits in 10 bits.
struct scanned_piece_t {
  std::uint32_t at = 0;
  std::uint32_t shape = 0;
};

constexpr unsigned field_bits = 10;
constexpr std::uint32_t field_mask = (1U << field_bits) - 1;
static_assert(text_piece_max <= field_mask);

std::uint32_t field(std::uint32_t shape, unsigned number) {
  return (shape >> (field_bits * number)) & field_mask;
}

piece_kind kind_of(const scanned_piece_t& piece) {
  return static_cast<piece_kind>(piece.shape >> (3 * field_bits));
}

std::uint32_t offset_in(std::string_view text, std::string_view part) {
  return static_cast<std::uint32_t>(part.data() - text.data());
}

std::uint32_t shape_of(piece_kind kind, std::size_t first, std::size_t second, std::size_t third) {
  return static_cast<std::uint32_t>(kind) << (3 * field_bits) |
         static_cast<std::uint32_t>(first | second << field_bits | third << (2 * field_bits));
}

scanned_piece_t scanned_piece(std::string_view text, const loaded_piece_t& loaded,
                              std::string_view rest) {
  piece_meaning_t meaning = meaning_of(rest);
  scanned_piece_t piece;
  if (meaning.kind == piece_kind::include) {
    piece.at = offset_in(text, meaning.include_name);
    piece.shape = shape_of(meaning.kind, meaning.include_name.size(), 0, 0);
    return piece;
  }
  if (meaning.kind == piece_kind::header) {
    const ltx_header_t& header = meaning.header;
    piece.at = offset_in(text, header.name);
    piece.shape =
        shape_of(meaning.kind, header.name.size(), header.closed ? 1 : 0, header.after.size());
    return piece;
  }
  ltx_key_line_t line = ltx_key_line(loaded.piece, loaded.scan);
  piece.at = offset_in(text, line.name);
  std::size_t value_at = line.value.empty() ? 0 : offset_in(text, line.value) - piece.at;
  piece.shape = shape_of(piece_kind::key, line.name.size(), value_at, line.value.size());
  return piece;
}

// How much text is scanned at once: the pieces of a part wait in memory
// until the store takes them, whatever the size of the file.
constexpr std::size_t part_size = std::size_t{1} << 18;

// The end of the part of `text` that begins at `from` (a line start): the
// start of the first line at or after `part_size` bytes, or the end.
std::size_t part_end(std::string_view text, std::size_t from) {
  if (text.size() - from <= part_size) return text.size();
  std::size_t lf = first_line_feed(text, from + part_size);
  return lf == text.size() ? lf : lf + 1;
}

// Every piece of `text` with meaningful text from `from` to `to`, two line
// starts.
std::vector<scanned_piece_t> scan_part(std::string_view text, std::size_t from, std::size_t to) {
  std::vector<scanned_piece_t> pieces;
  pieces.reserve((to - from) / 32);
  for (std::size_t pos = from; pos < to;) {
    loaded_piece_t loaded = take_loaded_piece(text, pos);
    std::string_view rest = loaded.text();
    if (!rest.empty()) pieces.push_back(scanned_piece(text, loaded, rest));
  }
  return pieces;
}

// A part of a file read and scanned, before the store takes it: the first
// part brings the file itself, or why it could not be read.
struct scanned_part_t {
  std::unique_ptr<ltx_file_t> file;
  os_read_result read = os_read_result::ok;
  int error = 0;  // the cause of a read failure
  std::size_t to = 0;
  std::vector<scanned_piece_t> pieces;
  bool last = true;
};

// Reads the file at `path` whole.
scanned_part_t read_whole(const std::string& path) {
  scanned_part_t read;
  auto file = std::make_unique<ltx_file_t>();
  file->path = path;
  read.read = os_read_file(path, file->bytes, file->stamp);
  if (read.read != os_read_result::ok) {
    read.error = errno;
    return read;
  }
  file->text = text_data(file->bytes.view());
  read.file = std::move(file);
  return read;
}

// Scans the part of `text` that begins at `from` into `part`.
void scan_next_part(std::string_view text, std::size_t from, scanned_part_t& part) {
  part.to = part_end(text, from);
  part.pieces = scan_part(text, from, part.to);
  part.last = part.to == text.size();
}

// --- Taking a file into the store ---------------------------------------------------

// The files being loaded, outermost first, so that an include that leads
// back into one of them is refused instead of recursing without end.
struct load_chain_t {
  std::vector<os_file_id_t> ids;
};

// Each nested include holds a stack frame: a chain of thousands of distinct
// files would overflow the stack. No game data nests anywhere near this
// deep.
constexpr std::size_t largest_include_depth = 100;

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

// Prints one of the loader's messages (unless the store is quiet) and
// counts it.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void tell(ltx_data_t& data, const char* format, ...) {
  ++data.load_messages;
  if (data.quiet) return;
  std::va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

// As `tell`, for a file that could not be opened or read: the system's
// error text follows.
void tell_read_failure(ltx_data_t& data, int error, bool opening, const std::string& path) {
  ++data.load_messages;
  if (data.quiet) return;
  errno = error;
  if (opening) {
    report_os_error("Error opening file '%s'", path.c_str());
  } else {
    report_os_error("Error reading file '%s'", path.c_str());
  }
}

void inherit_from_list(ltx_data_t& data, ltx_sect_t& sect, std::string_view list) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view piece = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (piece.empty()) continue;
    std::string_view name = parent_name(piece);
    if (const ltx_sect_t* parent = ltx_find_sect(data, name)) {
      ltx_inherit_lines(sect, *parent);
    } else {
      std::string child_text(ltx_sect_name(sect));
      std::string parent_text(name);
      tell(data, "ERROR: '%s' inherits from unknown section '%s'\n", child_text.c_str(),
           parent_text.c_str());
    }
  }
}

// Inserts the pending section, if any. Returns 1, after the message, when
// its name is taken.
int insert_pending(ltx_data_t& data, ltx_sect_t*& pending, const std::string& path) {
  if (pending == nullptr) return 0;
  if (ltx_insert_sect(data, *pending) != 0) {
    std::string name(ltx_sect_name(*pending));
    tell(data, "ERROR: duplicate section '%s' found while loading %s\n", name.c_str(),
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

// One file being taken: where its lines go.
struct file_load_t {
  ltx_data_t& data;
  const std::string& path;
  load_chain_t& chain;
  ltx_text_t text;  // the file's text, which names and values are views of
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
    tell(load.data, "ERROR: include nesting too deep: '%s' is not loaded from %s\n",
         included.c_str(), load.path.c_str());
  }
  return 0;
}

// Returns 1 when the pending section's name was taken.
int take_header(file_load_t& load, const ltx_header_t& header) {
  if (insert_pending(load.data, load.pending, load.path) != 0) return 1;
  load.pending = ltx_create_sect_in_text(load.data, header.name, load.text);
  load.current = load.pending;
  if (header.closed && header.after.size() >= 2 && header.after[0] == ':')
    inherit_from_list(load.data, *load.current, header.after.substr(1));
  return 0;
}

// Takes the pieces of the file's text `text` into the store. Returns 1 when
// a section's name was taken.
int take_pieces(file_load_t& load, std::string_view text,
                const std::vector<scanned_piece_t>& pieces) {
  for (const scanned_piece_t& piece : pieces) {
    std::uint32_t shape = piece.shape;
    if (kind_of(piece) == piece_kind::key) {
      std::string_view name = text.substr(piece.at, field(shape, 0));
      std::string_view value = text.substr(piece.at + field(shape, 1), field(shape, 2));
      ltx_add_line_in_text(*load.current, {name, value}, load.text);
      continue;
    }
    std::string_view name = text.substr(piece.at, field(shape, 0));
    int refused = 0;
    if (kind_of(piece) == piece_kind::include) {
      refused = take_include(load, name);
    } else {
      bool closed = field(shape, 1) != 0;
      std::string_view after =
          closed ? text.substr(piece.at + name.size() + 1, field(shape, 2)) : std::string_view();
      refused = take_header(load, {name, after, closed});
    }
    if (refused != 0) return 1;
  }
  return 0;
}

// The parts of a file, as the loader takes them: scanned here, or ahead.
using next_part_t = std::function<scanned_part_t(std::size_t from)>;

// Takes the file whose first part is `first`, the rest coming from
// `next_part`, into the store: reports a failure to read it, keeps its
// bytes, and stops an include cycle.
int take_file(ltx_data_t& data, scanned_part_t first, const next_part_t& next_part,
              const std::string& path, load_chain_t& chain) {
  switch (first.read) {
    case os_read_result::open_failed:
      tell_read_failure(data, first.error, true, path);
      return 1;
    case os_read_result::read_failed:
      tell_read_failure(data, first.error, false, path);
      return 1;
    case os_read_result::ok:
      break;
  }
  const ltx_file_t& file = *data.files.emplace_back(std::move(first.file));
  if (in_chain(chain, file.stamp.id)) {
    tell(data, "ERROR: include cycle: '%s' is already being loaded\n", path.c_str());
    return 1;
  }
  chain.ids.push_back(file.stamp.id);
  file_load_t load{data, path, chain, ltx_add_text(data, file.text), data.global};
  int result = 0;
  for (scanned_part_t part = std::move(first); result == 0;) {
    result = take_pieces(load, file.text, part.pieces);
    if (part.last) break;
    part = next_part(part.to);
  }
  if (result == 0) result = insert_pending(load.data, load.pending, load.path);
  chain.ids.pop_back();
  return result;
}

int load_file(ltx_data_t& data, const std::string& path, load_chain_t& chain) {
  scanned_part_t first = read_whole(path);
  if (first.read != os_read_result::ok)
    return take_file(data, std::move(first), nullptr, path, chain);
  std::string_view text = first.file->text;
  scan_next_part(text, 0, first);
  next_part_t next = [text](std::size_t from) {
    scanned_part_t part;
    scan_next_part(text, from, part);
    return part;
  };
  return take_file(data, std::move(first), next, path, chain);
}

}  // namespace

int ltx_load_file(ltx_data_t& data, const std::string& path) {
  load_chain_t chain;
  return load_file(data, path, chain);
}

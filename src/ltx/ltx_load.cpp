// The file loader: reads a `.ltx` file whole, keeps its bytes, and walks its
// text in the pieces text mode hands out, taking each line into the store
// and following include lines.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>

#include "ltx/ltx.h"
#include "platform/os_console.h"
#include "platform/os_files.h"
#include "text/chars.h"
#include "text/text_mode.h"

namespace {

// True for '#include', optional whitespace, '"' and at least one character
// that is not '"'; `name` runs to the next '"' or the end.
bool parse_include(std::string_view rest, std::string_view& name) {
  constexpr std::string_view keyword = "#include";
  if (!rest.starts_with(keyword)) return false;
  rest = skip_space(rest.substr(keyword.size()));
  if (rest.size() < 2 || rest[0] != '"' || rest[1] == '"') return false;
  rest.remove_prefix(1);
  name = rest.substr(0, rest.find('"'));
  return true;
}

// The files being loaded, outermost first, so that an include that leads
// back into one of them is refused instead of recursing without end.
using load_chain_t = std::vector<os_file_id_t>;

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
      ltx_inherit_lines(data, sect, *parent);
    } else {
      std::string child_text(ltx_sect_name(sect));
      std::string parent_text(name);
      tell(data, "ERROR: '%s' inherits from unknown section '%s'\n", child_text.c_str(),
           parent_text.c_str());
    }
  }
}

int load_file(ltx_data_t& data, const std::string& path, load_chain_t& chain);

// One file being loaded: where its lines go.
struct file_load_t {
  ltx_data_t& data;
  const std::string& path;
  load_chain_t& chain;
  ltx_sect_t* current;
  ltx_sect_t* pending = nullptr;  // a section of this file not yet inserted
};

// Inserts the pending section, if any. Returns 1, after the message, when
// its name is taken.
int insert_pending(file_load_t& load) {
  if (load.pending == nullptr) return 0;
  if (ltx_insert_sect(load.data, *load.pending) != 0) {
    std::string name(ltx_sect_name(*load.pending));
    tell(load.data, "ERROR: duplicate section '%s' found while loading %s\n", name.c_str(),
         load.path.c_str());
    return 1;
  }
  load.pending = nullptr;
  return 0;
}

// Returns 1 when the pending section's name was taken.
int take_include(file_load_t& load, std::string_view name) {
  if (insert_pending(load) != 0) return 1;
  std::string included = include_path(load.path, name);
  if (load.chain.size() < largest_include_depth) {
    load_file(load.data, included, load.chain);
  } else {
    tell(load.data, "ERROR: include nesting too deep: '%s' is not loaded from %s\n",
         included.c_str(), load.path.c_str());
  }
  return 0;
}

// Returns 1 when the pending section's name was taken.
int take_header(file_load_t& load, const ltx_header_t& header) {
  if (insert_pending(load) != 0) return 1;
  load.pending = ltx_create_sect_in_text(load.data, header.name);
  load.current = load.pending;
  if (header.closed && header.after.size() >= 2 && header.after[0] == ':')
    inherit_from_list(load.data, *load.current, header.after.substr(1));
  return 0;
}

// Takes one line (cut at its ltx_find_eol, leading whitespace skipped, not
// empty). Returns 1 when the pending section's name was taken.
int take_line(file_load_t& load, std::string_view rest) {
  std::string_view include_name;
  if (rest[0] == '#' && parse_include(rest, include_name)) return take_include(load, include_name);
  if (std::optional<ltx_header_t> header = ltx_header_name(rest)) return take_header(load, *header);
  ltx_add_line_in_text(load.data, *load.current, rest);
  return 0;
}

// Takes every piece of `text` into the store. Returns 1 when a section's
// name was taken.
int take_text(file_load_t& load, std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text_piece_end(text, pos);
    // The piece's own bytes: a CR LF pair at its end stands for the line
    // feed text mode reads, and both end the line alike.
    std::string_view piece = text.substr(pos, end - pos);
    pos = end;
    std::string_view rest = skip_space(piece.substr(0, ltx_find_eol(piece)));
    if (!rest.empty() && take_line(load, rest) != 0) return 1;
  }
  return insert_pending(load);
}

// Notepad begins a file it saves as UTF-8 with a byte-order mark, which then
// stands before the first header: that line is no header, and its section
// is not read. Said when the line is one.
void warn_of_byte_order_mark(ltx_data_t& data, const std::string& path, std::string_view text) {
  constexpr std::string_view mark = "\xEF\xBB\xBF";
  if (!text.starts_with(mark)) return;
  std::string_view piece = text.substr(0, text_piece_end(text, 0)).substr(mark.size());
  std::optional<ltx_header_t> header =
      ltx_header_name(skip_space(piece.substr(0, ltx_find_eol(piece))));
  if (!header) return;
  std::string name(header->name.substr(0, header->name.find('\0')));
  tell(data,
       "WARNING: %s begins with a UTF-8 byte-order mark, so [%s] on its first line is not read as "
       "a section; save the file without the mark\n",
       path.c_str(), name.c_str());
}

int load_file(ltx_data_t& data, const std::string& path, load_chain_t& chain) {
  auto file = std::make_unique<ltx_file_t>();
  file->path = path;
  os_read_result read = os_read_file(path, file->bytes, file->stamp);
  if (read != os_read_result::ok) {
    tell_read_failure(data, errno, read == os_read_result::open_failed, path);
    return 1;
  }
  file->text = text_data(file->bytes.view());
  const ltx_file_t& kept = *data.files.emplace_back(std::move(file));
  if (std::find(chain.begin(), chain.end(), kept.stamp.id) != chain.end()) {
    tell(data, "ERROR: include cycle: '%s' is already being loaded\n", path.c_str());
    return 1;
  }
  chain.push_back(kept.stamp.id);
  warn_of_byte_order_mark(data, path, kept.text);
  file_load_t load{data, path, chain, data.global};
  int result = take_text(load, kept.text);
  chain.pop_back();
  return result;
}

}  // namespace

int ltx_load_file(ltx_data_t& data, const std::string& path) {
  load_chain_t chain;
  return load_file(data, path, chain);
}

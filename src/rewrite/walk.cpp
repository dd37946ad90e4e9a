// The walk over a file's sections that the rewrite and the undo check share.
#include <cstring>
#include <optional>
#include <string>
#include <variant>

#include "rewrite/rewrite.h"
#include "text/chars.h"

namespace {

// The bytes [start, end) of the reader's data.
std::string_view data_at(const os_reader_t& in, std::size_t start, std::size_t end) {
  return {in.raw.get() + start, end - start};
}

// The piece `raw` as os_read_piece hands it out: a CR LF pair at its end
// becomes one line feed.
std::string_view as_read(std::string_view raw, std::string& scratch) {
  if (!raw.ends_with("\r\n")) return raw;
  scratch.assign(raw.substr(0, raw.size() - 2));
  scratch += '\n';
  return scratch;
}

// The section name when `piece`, as read, is a section header line.
std::optional<std::string_view> header_name(std::string_view piece) {
  std::optional<ltx_header_t> header = ltx_header_name(skip_space(piece));
  if (!header) return std::nullopt;
  return header->name;
}

// The start of the piece that holds the '[' at `at`, when nothing but white
// space stands before the '[' in it; none otherwise. `known` is a piece start
// before `at`.
std::optional<std::size_t> header_piece_start(const char* text, std::size_t known, std::size_t at) {
  std::size_t piece = os_piece_holding(text, known, at);
  for (std::size_t before = piece; before < at; ++before) {
    if (!is_space(text[before])) return std::nullopt;
  }
  return piece;
}

// Where a walk stands in the reader's data; every position moves with the
// data when a read drops what is no longer needed.
struct walk_position_t {
  std::size_t section = 0;  // the start of the open section's header piece
  std::size_t search = 0;   // where the search for the next header goes on
  void moved(std::size_t by) {
    section -= by;
    search -= by;
  }
};

// Hands out the pieces before the first header to `text`. Returns the start
// of the first header piece, its end and the section's name, or how the walk
// ended when it ended there.
struct first_header_t {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string name;
};

std::variant<first_header_t, walk_result> walk_text(
    os_reader_t& in, const std::function<bool(std::string_view)>& text) {
  std::string read_scratch;
  std::string written_scratch;
  std::size_t pos = 0;
  while (true) {
    if (os_stop_requested()) return walk_result::stopped;
    pos -= os_read_for_piece(in, pos, pos);
    if (pos == in.end) {
      if (os_stop_requested()) return walk_result::stopped;
      return os_reader_failed(in) ? walk_result::read_failed : walk_result::done;
    }
    std::size_t end = os_piece_end(in, pos);
    std::string_view raw = data_at(in, pos, end);
    if (std::optional<std::string_view> name = header_name(as_read(raw, read_scratch)))
      return first_header_t{pos, end, std::string(*name)};
    if (!text(crlf_text(raw, written_scratch))) return walk_result::ended;
    pos = end;
  }
}

// The next header piece after `at.search`, with its name, once every read
// that comes before it is made; none when the data end first.
struct next_header_t {
  std::size_t start = 0;
  std::size_t end = 0;
  // cppcheck-suppress unusedStructMember
  std::string_view name;  // valid until the next search
};

std::optional<next_header_t> next_header(os_reader_t& in, walk_position_t& at,
                                         std::string& scratch) {
  while (true) {
    const char* data = in.raw.get();
    const void* found = std::memchr(data + at.search, '[', in.end - at.search);
    if (found == nullptr) {
      if (in.at_eof) return std::nullopt;
      std::size_t searched = in.end;
      at.search = searched;
      at.moved(os_read_for_piece(in, searched, at.section));
      continue;
    }
    auto bracket = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    at.search = bracket + 1;
    std::optional<std::size_t> start = header_piece_start(data, at.section, bracket);
    if (!start) continue;
    std::size_t moved = os_read_for_piece(in, *start, at.section);
    at.moved(moved);
    std::size_t next = *start - moved;
    std::size_t next_end = os_piece_end(in, next);
    if (std::optional<std::string_view> name =
            header_name(as_read(data_at(in, next, next_end), scratch)))
      return next_header_t{next, next_end, *name};
  }
}

}  // namespace

walk_result walk_sections(os_reader_t& in, const std::function<bool(std::string_view)>& text,
                          const std::function<bool(const chunk_t&)>& section) {
  std::variant<first_header_t, walk_result> first = walk_text(in, text);
  if (const walk_result* ended = std::get_if<walk_result>(&first)) return *ended;
  const first_header_t& header = std::get<first_header_t>(first);
  // The sections: each ends where a '[' begins the next header piece.
  chunk_t chunk = create_chunk(header.name);
  walk_position_t at{header.start, header.end};
  std::string scratch;
  while (std::optional<next_header_t> next = next_header(in, at, scratch)) {
    if (os_stop_requested()) return walk_result::stopped;
    set_chunk_text(chunk, data_at(in, at.section, next->start));
    if (!section(chunk)) return walk_result::ended;
    reset_chunk(chunk, next->name);
    at = {next->start, next->end};
  }
  if (os_stop_requested()) return walk_result::stopped;
  if (os_reader_failed(in)) return walk_result::read_failed;
  set_chunk_text(chunk, data_at(in, at.section, in.end));
  if (!section(chunk)) return walk_result::ended;
  return walk_result::done;
}

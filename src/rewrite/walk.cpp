// The walk over a file's sections that the rewrite and the undo check share.
#include <cstring>
#include <optional>
#include <string>

#include "rewrite/rewrite.h"
#include "text/chars.h"
#include "text/text_mode.h"

namespace {

// The section name when the piece `raw` of the text, as read, is a section
// header line.
std::optional<std::string_view> header_name(std::string_view raw, std::string& scratch) {
  std::optional<ltx_header_t> header =
      ltx_header_name(skip_space(text_piece_as_read(raw, scratch)));
  if (!header) return std::nullopt;
  return header->name;
}

// The start of the piece that holds the '[' at `at`, when nothing but white
// space stands before the '[' in it; none otherwise. `known` is a piece start
// before `at`.
std::optional<std::size_t> header_piece_start(std::string_view text, std::size_t known,
                                              std::size_t at) {
  std::size_t piece = text_piece_holding(text, known, at);
  for (std::size_t before = piece; before < at; ++before) {
    if (!is_space(text[before])) return std::nullopt;
  }
  return piece;
}

// A header piece: where it starts and ends, and its section's name (valid
// until the next search).
struct header_piece_t {
  std::size_t start = 0;
  std::size_t end = 0;
  // cppcheck-suppress unusedStructMember ; read through the optional that holds it
  std::string_view name;
};

// The first header piece from `from` on, reading the text piece by piece.
std::optional<header_piece_t> first_header(std::string_view text, std::string& scratch) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text_piece_end(text, pos);
    if (std::optional<std::string_view> name = header_name(text.substr(pos, end - pos), scratch))
      return header_piece_t{pos, end, *name};
    pos = end;
  }
  return std::nullopt;
}

// The next header piece after the one at `section`, searching from `search`
// for the '[' that opens it: a header is a piece, so only a '[' with nothing
// but white space before it in its piece can open one.
std::optional<header_piece_t> next_header(std::string_view text, std::size_t section,
                                          std::size_t search, std::string& scratch) {
  while (search < text.size()) {
    const void* found = std::memchr(text.data() + search, '[', text.size() - search);
    if (found == nullptr) return std::nullopt;
    auto bracket = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    search = bracket + 1;
    std::optional<std::size_t> start = header_piece_start(text, section, bracket);
    if (!start) continue;
    std::size_t end = text_piece_end(text, *start);
    if (std::optional<std::string_view> name =
            header_name(text.substr(*start, end - *start), scratch))
      return header_piece_t{*start, end, *name};
  }
  return std::nullopt;
}

}  // namespace

bool walk_sections(std::string_view text, const std::function<void(std::string_view)>& before,
                   const std::function<bool(const chunk_t&)>& section) {
  std::string scratch;
  std::optional<header_piece_t> header = first_header(text, scratch);
  before(text.substr(0, header ? header->start : text.size()));
  if (!header) return true;
  chunk_t chunk;
  chunk.name.assign(header->name);
  // Each section ends where a '[' begins the next header piece.
  std::size_t start = header->start;
  std::optional<header_piece_t> next;
  while ((next = next_header(text, start, header->end, scratch))) {
    chunk.raw = text.substr(start, next->start - start);
    if (!section(chunk)) return false;
    chunk.name.assign(next->name);
    start = next->start;
    header = next;
  }
  chunk.raw = text.substr(start);
  return section(chunk);
}

/*
 * Converts between CR LF and plain line feeds, and finds where the pieces of a long line begin.
 * Text that needs no change is handed back as a view of the input, so a result lives only as long
 * as both the input and the scratch string stay unchanged.
 */
#include "text/text_mode.h"

std::size_t text_piece_holding(std::string_view data, std::size_t known, std::size_t at) {
  // A line's pieces begin every text_piece_max bytes from its start.
  std::size_t line = known;
  // Without a line feed after `known`, counting from `known` gives the same piece starts, as it is
  // one itself.
  for (std::size_t before = at; before > known; --before) {
    if (data[before - 1] == '\n') {
      line = before;
      break;
    }
  }
  return line + (at - line) / text_piece_max * text_piece_max;
}

std::size_t find_lone_line_feed(const char* text, std::size_t size) {
  std::string_view rest(text, size);
  for (std::size_t lf = rest.find('\n'); lf != std::string_view::npos; lf = rest.find('\n', lf + 1))
    if (lf == 0 || rest[lf - 1] != '\r') return lf;
  return size;
}

std::string_view text_piece_as_read(std::string_view raw, std::string& scratch) {
  if (!raw.ends_with("\r\n")) return raw;
  scratch.assign(raw.substr(0, raw.size() - 2));
  scratch += '\n';
  return scratch;
}

namespace {

// append_crlf, with the first lone line feed of `bytes` found at `lone`.
void append_crlf_from(std::string& out, std::string_view bytes, std::size_t lone) {
  while (lone < bytes.size()) {
    out.append(bytes.substr(0, lone));
    out.append("\r\n");
    // A line feed now at the front followed another line feed, not a CR, so counting position 0 as
    // lone stays right.
    bytes.remove_prefix(lone + 1);
    lone = find_lone_line_feed(bytes.data(), bytes.size());
  }
  out.append(bytes);
}

}  // namespace

void append_crlf(std::string& out, std::string_view bytes) {
  append_crlf_from(out, bytes, find_lone_line_feed(bytes.data(), bytes.size()));
}

std::string_view crlf_text(std::string_view bytes, std::string& made) {
  std::size_t lone = find_lone_line_feed(bytes.data(), bytes.size());
  // `made` is filled only when some line feed lacks its CR.
  if (lone == bytes.size()) return bytes;
  made.clear();
  made.reserve(bytes.size() + bytes.size() / 16);
  append_crlf_from(made, bytes, lone);
  return made;
}

// Section buffers: one section's text, held until it is decided.
#include "rewrite/rewrite.h"
#include "text/byte_scan.h"

// Keeps a section's text as a view, either of the caller's bytes or of the chunk's own `made`, so
// bytes are copied only when a break must change or a line is appended.
chunk_t create_chunk(std::string_view name) {
  chunk_t chunk;
  chunk.name = name;
  return chunk;
}

void reset_chunk(chunk_t& chunk, std::string_view name) {
  chunk.name.assign(name);
  chunk.text = {};
  chunk.made.clear();
}

void add_line_to_chunk(chunk_t& chunk, std::string_view line) {
  // Text still borrowed from outside is copied in first, or the appended line would replace it.
  if (chunk.text.data() != chunk.made.data()) chunk.made.assign(chunk.text);
  for (std::size_t lf = line.find('\n'); lf != std::string_view::npos; lf = line.find('\n')) {
    chunk.made.append(line.substr(0, lf));
    chunk.made.append("\r\n");
    line.remove_prefix(lf + 1);
  }
  chunk.made.append(line);
  // Appending may move the storage, so the view is taken again.
  chunk.text = chunk.made;
}

std::string_view crlf_text(std::string_view bytes, std::string& made) {
  std::size_t lone = find_lone_line_feed(bytes.data(), bytes.size());
  if (lone == bytes.size()) return bytes;
  made.clear();
  made.reserve(bytes.size() + bytes.size() / 16);
  while (lone < bytes.size()) {
    made.append(bytes.substr(0, lone));
    made.append("\r\n");
    // For "a\nb\r\n", "a\r\n" is made by now and "b\r\n" remains, which the last append adds
    // whole.
    bytes.remove_prefix(lone + 1);
    lone = find_lone_line_feed(bytes.data(), bytes.size());
  }
  made.append(bytes);
  return made;
}

void set_chunk_text(chunk_t& chunk, std::string_view bytes) {
  chunk.text = crlf_text(bytes, chunk.made);
}

int write_chunk(const chunk_t& chunk, os_writer_t& out) {
  return os_write_crlf(out, chunk.text);
}

// Section buffers: one section's raw text, held until it is decided.
#include "rewrite/rewrite.h"

chunk_t create_chunk(std::string_view name) {
  chunk_t chunk;
  chunk.name = name;
  return chunk;
}

void reset_chunk(chunk_t& chunk, std::string_view name) {
  chunk.name.assign(name);
  chunk.text.clear();
}

void add_line_to_chunk(chunk_t& chunk, std::string_view line) {
  chunk.text.append(line);
}

int write_chunk(const chunk_t& chunk, os_writer_t& out) {
  return os_write_text(out, chunk.text);
}

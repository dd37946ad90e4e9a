#include "text/byte_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The position of the first ';' or NUL in `text`, one byte at a time.
std::size_t first_stop_by_definition(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] != ';' && text[pos] != '\0') ++pos;
  return pos;
}

TEST(FindFirstOfBytes, FindsTheFirstStopAtEveryPositionOfEveryLength) {
  // Every length around the block sizes, a stop at every position (and
  // none), with another stop or a lookalike after it; the text stands in a
  // larger buffer with stops before it and, two bytes after it, again, so
  // that a search past either end of the text shows.
  for (std::size_t size = 0; size <= 50; ++size) {
    for (std::size_t at = 0; at <= size; ++at) {
      for (char stop : {';', '\0'}) {
        std::string text(size, 'a');
        if (at < size) text[at] = stop;
        if (at + 1 < size) text[at + 1] = ':';
        if (at + 3 < size) text[at + 3] = ';';
        std::string buffer = std::string(16, ';') + text + "ab" + std::string(14, ';');
        SCOPED_TRACE(testing::Message() << "size " << size << ", stop at " << at);
        EXPECT_EQ((find_first_of_bytes<';', '\0'>(buffer.data() + 16, size)),
                  first_stop_by_definition(text));
      }
    }
  }
}

// The first line feed of `text` without a CR before it, one byte at a time.
std::size_t lone_line_feed_by_definition(const std::string& text) {
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (text[pos] == '\n' && (pos == 0 || text[pos - 1] != '\r')) return pos;
  }
  return text.size();
}

TEST(FindLoneLineFeed, FindsTheFirstLoneLineFeedAtEveryPositionOfEveryLength) {
  // CR LF pairs everywhere before it, a lone one at every position (or
  // none), a CR that stands right before a block's first byte; the text
  // stands between lone line feeds, so that a search past either end shows.
  for (std::size_t size = 0; size <= 150; ++size) {
    for (std::size_t at = 0; at <= size; ++at) {
      std::string text(size, 'a');
      for (std::size_t i = 1; i + 1 < at; i += 7) {
        text[i] = '\r';
        text[i + 1] = '\n';
      }
      if (at < size) text[at] = '\n';
      if (at >= 1 && at < size && text[at - 1] == '\r') text[at - 1] = 'b';
      std::string buffer = "\n" + text + "\n";
      SCOPED_TRACE(testing::Message() << "size " << size << ", lone at " << at);
      EXPECT_EQ(find_lone_line_feed(buffer.data() + 1, size), lone_line_feed_by_definition(text));
    }
  }
}

// The bits of `text[pos, pos + 16)` (within `text`) whose byte is ';' or
// '=', one byte at a time.
unsigned block_bits_by_definition(const std::string& text, std::size_t pos) {
  unsigned bits = 0;
  for (std::size_t i = 0; i < 16 && pos + i < text.size(); ++i) {
    if (text[pos + i] == ';' || text[pos + i] == '=') bits |= 1U << i;
  }
  return bits;
}

TEST(ByteBlock, MasksEveryBlockOfEveryLengthAndNoByteOutside) {
  // Stops everywhere outside the text, and a varying pattern inside it, so
  // that a block read past either end, or shifted wrongly, shows.
  for (std::size_t size = 0; size <= 50; ++size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) text += "a;b=c"[(i * 7 + size) % 5];
    std::string buffer = std::string(16, ';') + text + std::string(16, '=');
    for (std::size_t pos = 0; pos <= size + 16; ++pos) {
      SCOPED_TRACE(testing::Message() << "size " << size << ", block at " << pos);
      byte_block_t block = load_byte_block(buffer.data() + 16, size, pos);
      EXPECT_EQ((byte_block_mask<';', '='>(block)), block_bits_by_definition(text, pos));
      if (pos + 16 <= size) {
        EXPECT_EQ((byte_block_mask<';', '='>(load_whole_byte_block(buffer.data() + 16 + pos))),
                  block_bits_by_definition(text, pos));
      }
    }
  }
}

}  // namespace

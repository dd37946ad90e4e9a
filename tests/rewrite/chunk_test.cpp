/*
 * Builds chunks line by line and checks the exact bytes they hold, in memory or read back after
 * writing.
 */
#include "rewrite/rewrite.h"
#include "test_util.h"

namespace {

using ChunkTest = TempDirTest;

TEST_F(ChunkTest, WritesTheLinesExactlyAsAdded) {
  chunk_t chunk = create_chunk("wpn_a");
  add_line_to_chunk(chunk, "  [wpn_a] ; x\n");
  // The explicit length 7 keeps the bytes from the NUL on, which a plain literal would lose.
  add_line_to_chunk(chunk, std::string("k = \0v\n", 7));
  add_line_to_chunk(chunk, "last without break");
  EXPECT_EQ(chunk.name, "wpn_a");
  os_writer_ptr out = os_open_write("out");
  ASSERT_TRUE(out);
  EXPECT_EQ(write_chunk(chunk, *out), 0);
  ASSERT_EQ(os_close_writer(std::move(out)), 0);
  // Each LF became CR LF: 15 + 8 + 18 bytes make 41.
  EXPECT_EQ(read_file("out"), std::string("  [wpn_a] ; x\r\nk = \0v\r\nlast without break", 41));
}

TEST_F(ChunkTest, ResetLeavesOnlyTheNewSection) {
  chunk_t chunk = create_chunk("wpn_a");
  add_line_to_chunk(chunk, "[wpn_a]\n");
  add_line_to_chunk(chunk, "k = 1\n");
  reset_chunk(chunk, "b");
  add_line_to_chunk(chunk, "[b]\n");
  EXPECT_EQ(chunk.name, "b");
  EXPECT_EQ(chunk.text, "[b]\r\n");
}

}  // namespace

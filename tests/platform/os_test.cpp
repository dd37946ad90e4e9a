#include "platform/os.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_work_ahead.h"
#include "test_util.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

// Every piece the reader hands out for a file holding `bytes`.
std::vector<std::string> read_pieces(const std::string& bytes) {
  write_file("in.txt", bytes);
  os_reader_ptr reader = os_open_read("in.txt");
  EXPECT_TRUE(reader);
  std::vector<std::string> pieces;
  std::string_view piece;
  while (os_read_piece(*reader, piece)) pieces.emplace_back(piece);
  EXPECT_EQ(os_close_reader(std::move(reader)), 0);
  return pieces;
}

using OsTextTest = TempDirTest;

TEST_F(OsTextTest, ReadingTranslatesLineEnds) {
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"CR LF", "a\r\nb\r\n", {"a\n", "b\n"}},
      {"LF", "a\nb", {"a\n", "b"}},
      {"CR CR LF keeps one CR", "a\r\r\nb", {"a\r\n", "b"}},
      {"lone CR stays", "a\rb\r", {"a\rb\r"}},
      {"0x1A ends reading",
       std::string("a\r\nb\x1a"
                   "c\r\n"),
       {"a\n", "b"}},
      {"NUL is data",
       std::string("a\0b\r\n\0", 6),
       {std::string("a\0b\n", 4), std::string("\0", 1)}},
      {"empty file", "", {}},
      {"998 characters, then CR LF",
       std::string(998, 'x') + "\r\n",
       {std::string(998, 'x') + "\n"}},
      {"999 characters, then CR LF", std::string(999, 'x') + "\r\n", {std::string(999, 'x'), "\n"}},
      {"999 characters, then LF", std::string(999, 'x') + "\n", {std::string(999, 'x'), "\n"}},
      {"998 characters, then CR CR LF",
       std::string(998, 'x') + "\r\r\n",
       {std::string(998, 'x') + "\r", "\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(read_pieces(c.bytes), c.pieces);
  }
}

TEST_F(OsTextTest, LongLinesArriveInPiecesOf999) {
  std::string line(2500, 'x');
  std::vector<std::string> pieces = read_pieces(line + "\r\n");
  ASSERT_EQ(pieces.size(), 3U);
  EXPECT_EQ(pieces[0], std::string(999, 'x'));
  EXPECT_EQ(pieces[1], std::string(999, 'x'));
  EXPECT_EQ(pieces[2], std::string(502, 'x') + "\n");
}

TEST_F(OsTextTest, CarriageReturnAcrossTheReadBufferIsJoinedWithItsLineFeed) {
  // Put a CR LF pair across the end of the reader's buffer, and an exact
  // 999-character piece right before a CR LF.
  const std::size_t last = os_read_buffer_size - 1;
  std::string bytes;
  while (bytes.size() < last - 2) bytes += std::string(97, 'y') + "\r\n";
  bytes.resize(last, 'z');
  bytes += "\r\nend" + std::string(996, 'q') + "\r\n";
  std::string joined;
  for (const std::string& piece : read_pieces(bytes)) joined += piece;
  std::string expected;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) expected += bytes[i];
  }
  EXPECT_EQ(joined, expected);
}

TEST_F(OsTextTest, PieceWithTheBufferEndingWithinItsWindowReadsMoreFirst) {
  // A piece that starts 998, 999, 1000 or 1001 bytes before the end of the
  // first read holds 998 characters and then CR LF: the pair must still
  // end it, so the reader reads on before it cuts the piece.
  for (std::size_t before_end : {998, 999, 1000, 1001}) {
    SCOPED_TRACE(before_end);
    std::string bytes;
    while (bytes.size() + 100 < os_read_buffer_size - before_end)
      bytes += std::string(97, 'y') + "\r\n";
    bytes += std::string(os_read_buffer_size - before_end - bytes.size() - 1, 'z') + "\n";
    bytes += std::string(998, 'x') + "\r\nlast\n";
    std::vector<std::string> pieces = read_pieces(bytes);
    ASSERT_GE(pieces.size(), 2U);
    EXPECT_EQ(pieces[pieces.size() - 2], std::string(998, 'x') + "\n");
    EXPECT_EQ(pieces.back(), "last\n");
  }
}

// The pieces of `bytes` by the translation's definition, one byte at a time.
std::vector<std::string> pieces_by_definition(const std::string& bytes) {
  std::string data = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string> pieces;
  std::string piece;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
    piece += data[i];
    if (data[i] == '\n' || piece.size() == os_line_piece_max) {
      pieces.push_back(piece);
      piece.clear();
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

TEST_F(OsTextTest, PiecesMatchTheDefinitionOnRandomText) {
  // Lines of up to 2500 bytes, rich in CR, LF, NUL and 8-bit bytes; two runs
  // go over several read buffers, one holds a 0x1A late in the file.
  const char alphabet[] = {'a', 'b', ' ', '\r', '\r', '\n', '\0', '\xe0', ';', '='};
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::string bytes;
    const std::size_t size = seed <= 2 ? 2 * os_read_buffer_size + 5000 : 200000;
    while (bytes.size() < size) {
      std::size_t len = rng() % (rng() % 8 == 0 ? 2500 : 120);
      for (std::size_t i = 0; i < len; ++i) bytes += alphabet[rng() % sizeof alphabet];
      bytes += rng() % 3 == 0 ? "\n" : "\r\n";
    }
    if (seed == 6) bytes[190000] = '\x1a';
    EXPECT_EQ(read_pieces(bytes), pieces_by_definition(bytes));
  }
}

TEST_F(OsTextTest, WritingTurnsEveryLineFeedIntoCrLf) {
  os_writer_ptr writer = os_open_write("out.txt");
  ASSERT_TRUE(writer);
  EXPECT_EQ(os_write_text(*writer, "a\nb\r\n"), 0);
  EXPECT_EQ(os_write_text(*writer, std::string("\0c", 2)), 0);
  EXPECT_EQ(os_write_text(*writer, std::string(70000, 'x') + "\n"), 0);
  EXPECT_EQ(os_close_writer(std::move(writer)), 0);
  EXPECT_EQ(read_file("out.txt"),
            std::string("a\r\nb\r\r\n\0c", 9) + std::string(70000, 'x') + "\r\n");
}

#if defined(__GLIBC__)

// The sizes of the writes a writer makes, through a stream that notes them.
ssize_t note_write(void* cookie, const char* /*buffer*/, std::size_t size) {
  static_cast<std::vector<std::size_t>*>(cookie)->push_back(size);
  return static_cast<ssize_t>(size);
}

std::vector<std::size_t> write_sizes(const std::function<void(os_writer_t&)>& write) {
  std::vector<std::size_t> sizes;
  std::FILE* file = fopencookie(&sizes, "wb", {nullptr, note_write, nullptr, nullptr});
  os_writer_ptr writer = os_writer_from_file(file);
  write(*writer);
  EXPECT_EQ(os_close_writer(std::move(writer)), 0);
  return sizes;
}

// The bytes of each write a writer makes, through a stream that keeps them.
ssize_t keep_write(void* cookie, const char* buffer, std::size_t size) {
  static_cast<std::vector<std::string>*>(cookie)->emplace_back(buffer, size);
  return static_cast<ssize_t>(size);
}

TEST_F(OsTextTest, HeldOutputIsWrittenOnlyWhenReleasedClosedOrPastItsLimit) {
  // Each case gives a holding writer two texts (one with its breaks to make,
  // one with them made, longer than a write), maybe releases it, maybe
  // drops what it holds, gives it one more text unless it dropped, and
  // closes it: how many writes reached the file before the close, all the
  // writes, and what the drop said.
  struct case_t {
    const char* name;
    std::size_t limit;
    bool release, drop;
    std::size_t before_close;
    bool dropped;
  };
  const std::string first = "a\nb";
  const std::string second = std::string(70000, 'c') + "\r\n";
  const std::vector<std::string> both = {"a\r\nb" + second, "d\r\n"};
  const std::vector<case_t> cases = {
      {"dropped", 1 << 20, false, true, 0, true},
      {"closed while held", 1 << 20, false, false, 0, false},
      {"released", 1 << 20, true, true, 1, false},
      {"past its limit", 1000, false, true, 1, false},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> writes;
    std::FILE* file = fopencookie(&writes, "wb", {nullptr, keep_write, nullptr, nullptr});
    os_writer_ptr writer = os_writer_from_file(file);
    os_hold_output(*writer, c.limit);
    EXPECT_EQ(os_write_text(*writer, first), 0);
    EXPECT_EQ(os_write_crlf(*writer, second), 0);
    if (c.release) {
      EXPECT_EQ(os_release_held(*writer), 0);
    }
    bool dropped = c.drop && os_drop_held(*writer);
    if (!dropped) {
      EXPECT_EQ(os_write_text(*writer, "d\n"), 0);
    }
    EXPECT_EQ(writes.size(), c.before_close);
    EXPECT_EQ(os_close_writer(std::move(writer)), 0);
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_EQ(writes, c.dropped ? std::vector<std::string>{} : both);
  }
}

TEST_F(OsTextTest, TextWithItsBreaksMadeIsWrittenInTheSameWrites) {
  // Calls of many sizes, with and without a line end, short and long lines:
  // the writes fall at the same bytes whether the writer makes the CR LF
  // pairs or is handed them.
  std::mt19937 rng(3);
  std::vector<std::string> calls;
  for (int i = 0; i < 1500; ++i) {
    std::string text;
    for (std::size_t lines = rng() % 30; lines > 0; --lines) {
      text += std::string(rng() % (rng() % 50 == 0 ? 70000 : 120), 'x');
      if (rng() % 8 != 0) text += '\n';
    }
    calls.push_back(text);
  }
  std::vector<std::size_t> making = write_sizes([&](os_writer_t& writer) {
    for (const std::string& text : calls) os_write_text(writer, text);
  });
  std::vector<std::size_t> handed = write_sizes([&](os_writer_t& writer) {
    for (const std::string& text : calls) {
      std::string crlf;
      for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
      os_write_crlf(writer, crlf);
    }
  });
  EXPECT_GT(making.size(), 100U);
  EXPECT_EQ(handed, making);
}

#endif

using OsFileTest = TempDirTest;

// The no-replace renames: the system's atomic one, and (POSIX) the
// link-then-unlink one used where the system has none.
std::vector<std::pair<const char*, int (*)(const std::string&, const std::string&)>>
no_replace_renames() {
  return {
      {"os_rename_noreplace", os_rename_noreplace},
#ifndef _WIN32
      {"os_rename_noreplace_by_link", os_rename_noreplace_by_link},
#endif
  };
}

TEST_F(OsFileTest, RenameNeverReplaces) {
  for (const auto& [name, rename] : no_replace_renames()) {
    SCOPED_TRACE(name);
    write_file("a", "old");
    write_file("b", "other");
    errno = 0;
    EXPECT_EQ(rename("a", "b"), 1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_file("a"), "old");
    EXPECT_EQ(read_file("b"), "other");
    EXPECT_EQ(rename("a", "c"), 0);
    EXPECT_FALSE(file_exists("a"));
    EXPECT_EQ(read_file("c"), "old");
    EXPECT_EQ(os_remove("c"), 0);
    EXPECT_FALSE(file_exists("c"));
    EXPECT_EQ(os_remove("c"), 1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(os_remove("b"), 0);
  }
}

TEST_F(OsFileTest, LinkGivesASecondNameAndNeverReplaces) {
  write_file("a", "old");
  write_file("b", "other");
  errno = 0;
  EXPECT_EQ(os_link_noreplace("a", "b"), 1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(os_link_unsupported(errno));
  EXPECT_EQ(read_file("b"), "other");
  ASSERT_EQ(os_link_noreplace("a", "c"), 0);
  EXPECT_EQ(read_file("c"), "old");
  // Replacing one name leaves the other with the old text.
  write_file("new", "new");
  EXPECT_EQ(os_replace("new", "a"), 0);
  EXPECT_FALSE(file_exists("new"));
  EXPECT_EQ(read_file("a"), "new");
  EXPECT_EQ(read_file("c"), "old");
  EXPECT_TRUE(os_exists("c"));
  EXPECT_FALSE(os_exists("new"));
}

TEST_F(OsFileTest, CreatedFileReplacesOnlyALeftoverAndNeverFollowsALink) {
  write_file("original", "o");
  os_reader_ptr original = os_open_read("original");
  ASSERT_TRUE(original);
  write_file("leftover", "partial text");
  errno = 0;
  EXPECT_FALSE(os_create_like("leftover", *original, false));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(read_file("leftover"), "partial text");
  os_writer_ptr writer = os_create_like("leftover", *original, true);
  ASSERT_TRUE(writer);
  EXPECT_EQ(os_write_text(*writer, "new\n"), 0);
  EXPECT_EQ(os_close_writer_synced(std::move(writer)), 0);
  EXPECT_EQ(read_file("leftover"), "new\r\n");
#ifndef _WIN32
  write_file("victim", "keep");
  std::filesystem::create_symlink("victim", "link");
  writer = os_create_like("link", *original, true);
  ASSERT_TRUE(writer);
  EXPECT_EQ(os_close_writer(std::move(writer)), 0);
  EXPECT_EQ(read_file("victim"), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink("link"));
#endif
}

#ifndef _WIN32
TEST_F(OsFileTest, CreatedFileHasTheOriginalsPermissionsWhateverTheUmask) {
  mode_t umask_before = umask(0);
  for (mode_t mask : {0, 077, 027}) {
    umask(mask);
    for (mode_t mode : {0600, 0640, 0644, 0755, 0444}) {
      SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask << ", mode " << mode);
      write_file("original", "o");
      ASSERT_EQ(chmod("original", mode), 0);
      os_reader_ptr original = os_open_read("original");
      ASSERT_TRUE(original);
      std::remove("new");
      os_writer_ptr writer = os_create_like("new", *original, false);
      ASSERT_TRUE(writer);
      struct stat info {};
      ASSERT_EQ(stat("new", &info), 0);
      EXPECT_EQ(info.st_mode & 07777, mode);  // before anything is written
      EXPECT_EQ(os_write_text(*writer, "x"), 0);
      EXPECT_EQ(os_close_writer(std::move(writer)), 0);
      ASSERT_EQ(stat("new", &info), 0);
      EXPECT_EQ(info.st_mode & 07777, mode);
      std::remove("original");
    }
  }
  umask(umask_before);
}
#endif

TEST_F(OsFileTest, FolderFlushTakesEitherSeparatorAndFailsOnlyOnABadPath) {
  std::filesystem::create_directory("sub");
  write_file("file", "f");
  struct Case {
    const char* folder;
    int error;  // 0: flushed
  };
  const Case cases[] = {
      {".", 0},
      {"sub/", 0},
      {"sub\\", 0},
#ifndef _WIN32  // Windows flushes no folder, so nothing fails there
      {"missing/", ENOENT},
      {"file/", ENOTDIR},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    errno = 0;
    EXPECT_EQ(os_sync_folder(c.folder), c.error == 0 ? 0 : 1);
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error);
    }
  }
}

TEST_F(OsFileTest, DiscardingWriterWritesNothing) {
  os_writer_ptr writer = os_open_discard();
  ASSERT_TRUE(writer);
  EXPECT_EQ(os_write_text(*writer, std::string(200000, '\n')), 0);
  EXPECT_EQ(os_close_writer_synced(std::move(writer)), 0);
  EXPECT_TRUE(std::filesystem::is_empty("."));
}

TEST(OsReport, ResultCarriesItsCauseToTheMessage) {
  errno = ENOENT;
  os_result_t failed = os_result(1);
  errno = 0;
  EXPECT_EQ(os_result(0).error, 0);
  captured_t got = capture_output([&] {
    errno = EACCES;  // what a later call left behind does not count
    report_os_result(failed, "Error removing %s", "w.ltx");
  });
  EXPECT_EQ(got.out, "Error removing w.ltx");
  EXPECT_EQ(got.err, std::string(std::strerror(ENOENT)) + "\n");
}

TEST_F(OsFileTest, BackslashSeparatesDirectories) {
  write_file("sub/f.ltx", "x");
  os_reader_ptr reader = os_open_read("sub\\f.ltx");
  ASSERT_TRUE(reader);
  os_file_id_t by_backslash;
  ASSERT_EQ(os_file_id(*reader, by_backslash), 0);
  os_reader_ptr other = os_open_read("./sub/../sub/f.ltx");
  ASSERT_TRUE(other);
  os_file_id_t by_slash;
  ASSERT_EQ(os_file_id(*other, by_slash), 0);
  EXPECT_EQ(by_backslash, by_slash);
  // Windows does not rename a file that is open (see FileHeldOpenElsewhere below).
  reader.reset();
  other.reset();
  EXPECT_EQ(os_rename_noreplace("sub\\f.ltx", "sub\\g.ltx"), 0);
  EXPECT_EQ(read_file("sub/g.ltx"), "x");
}

TEST_F(OsFileTest, PathTooLongForTheSystemSaysSo) {
  // Longer than any system takes (32,767 UTF-16 units on Windows, 4096 bytes
  // on Linux), in folders of a length every file system allows.
  std::string path;
  while (path.size() < 40000) path += std::string(200, 'd') + "/";
  path += "w.ltx";
  write_file("w.ltx", "x");
  errno = 0;
  EXPECT_FALSE(os_open_read(path));
  EXPECT_EQ(errno, ENAMETOOLONG);
  errno = 0;
  EXPECT_EQ(os_rename_noreplace("w.ltx", path), 1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  errno = 0;
  EXPECT_EQ(os_remove(path), 1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(read_file("w.ltx"), "x");
}

// A file that another handle holds open: POSIX renames and removes it all
// the same; Windows refuses both while the handle lasts (our own streams do
// not share delete access), and a handle that shares nothing also keeps the
// file from being opened.
TEST_F(OsFileTest, FileHeldOpenElsewhere) {
  write_file("held.ltx", "x");
#ifdef _WIN32
  HANDLE held = CreateFileA("held.ltx", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  errno = 0;
  EXPECT_FALSE(os_open_read("held.ltx"));
  EXPECT_EQ(errno, EACCES);
  errno = 0;
  EXPECT_EQ(os_rename_noreplace("held.ltx", "held.ltx.bak"), 1);
  EXPECT_EQ(errno, EACCES);
  errno = 0;
  EXPECT_EQ(os_remove("held.ltx"), 1);
  EXPECT_EQ(errno, EACCES);
  CloseHandle(held);
  os_reader_ptr reader = os_open_read("held.ltx");
  ASSERT_TRUE(reader);
  EXPECT_EQ(os_rename_noreplace("held.ltx", "held.ltx.bak"), 1);
  EXPECT_EQ(errno, EACCES);
  reader.reset();
  EXPECT_EQ(os_rename_noreplace("held.ltx", "held.ltx.bak"), 0);
  EXPECT_EQ(os_remove("held.ltx.bak"), 0);
#else
  os_reader_ptr reader = os_open_read("held.ltx");
  ASSERT_TRUE(reader);
  EXPECT_EQ(os_rename_noreplace("held.ltx", "held.ltx.bak"), 0);
  EXPECT_EQ(os_remove("held.ltx.bak"), 0);
  EXPECT_FALSE(file_exists("held.ltx.bak"));
  std::string_view piece;
  ASSERT_TRUE(os_read_piece(*reader, piece));  // the open stream still reads the old file
  EXPECT_EQ(piece.size(), 1U);
#endif
}

#if defined(__linux__)
TEST(OsPrefaulter, MakesPagesPresentAndChangesNoByte) {
  os_prefaulter_ptr prefaulter = os_start_prefaulter();
  if (!prefaulter) GTEST_SKIP() << "the system cannot make pages present";
  constexpr std::size_t size = std::size_t{4} << 20;
  os_large_block_ptr block = os_new_large_block(size);
  os_prefault(*prefaulter, block.get(), size);
  // Written meanwhile, as the store writes what the prefaulter reaches.
  for (std::size_t i = 0; i < size / 2; ++i) block[i] = static_cast<char>(i % 251);
  EXPECT_TRUE(pages_come_present(block.get(), size));
  std::size_t changed = 0;
  for (std::size_t i = 0; i < size / 2; ++i) {
    if (block[i] != static_cast<char>(i % 251)) ++changed;
  }
  EXPECT_EQ(changed, 0U);
}
#endif

TEST(OsSplitPath, SplitsDriveDirectoryNameAndExtension) {
  struct Case {
    const char* path;
    const char* drive;
    const char* dir;
    const char* name;
    const char* ext;
  };
  const Case cases[] = {
      {"C:\\tools\\gen.exe", "C:", "\\tools\\", "gen", ".exe"},
      {"gen", "", "", "gen", ""},
      {"C:\\my.dir\\gen", "C:", "\\my.dir\\", "gen", ""},
      {"./velkinor", "", "./", "velkinor", ""},
      {"build/velkinor", "", "build/", "velkinor", ""},
      {"cfg\\main.ltx", "", "cfg\\", "main", ".ltx"},
      {"C:w.ltx", "C:", "", "w", ".ltx"},
      {"a/b\\c.d.e", "", "a/b\\", "c.d", ".e"},
      {"dir.x/", "", "dir.x/", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    os_path_parts_t parts = os_split_path(c.path);
    EXPECT_EQ(parts.drive, c.drive);
    EXPECT_EQ(parts.dir, c.dir);
    EXPECT_EQ(parts.name, c.name);
    EXPECT_EQ(parts.ext, c.ext);
  }
}

TEST(OsWorkAhead, ItemsNotWaitedForAreTheUsersAndTheOthersComeInOrder) {
  // One thread, held in item 0's work until the user has passed items 0 to 3
  // without waiting: those are the user's, so the thread, once free, never
  // works on 1 to 3, and every later item's result comes, in order, though
  // the window holds fewer items than the list.
  constexpr std::size_t items = 40;
  std::promise<void> started;
  std::promise<void> passed;
  std::shared_future<void> passed_seen = passed.get_future().share();
  std::vector<std::size_t> worked;  // by the one thread
  os_work_ahead_t<std::size_t, int> ahead(
      items, 1, 1, 4, 64,
      [&](std::size_t item, std::unique_ptr<std::size_t> /*spare*/, int& /*state*/) {
        if (item == 0) {
          started.set_value();
          passed_seen.wait();
        }
        worked.push_back(item);
        return std::make_unique<std::size_t>(item * 10);
      },
      [](const std::size_t& /*result*/) { return std::size_t{8}; });
  ASSERT_TRUE(ahead.working());
  started.get_future().wait();
  for (std::size_t item = 0; item < 4; ++item) EXPECT_EQ(ahead.take(false), nullptr) << item;
  passed.set_value();
  for (std::size_t item = 4; item < items; ++item) {
    EXPECT_EQ(ahead.next(), item);
    std::unique_ptr<std::size_t> result = ahead.take(true);
    ASSERT_TRUE(result) << item;
    EXPECT_EQ(*result, item * 10);
  }
  EXPECT_EQ(ahead.take(true), nullptr);  // no item left
  std::vector<std::size_t> expected{0};
  for (std::size_t item = 4; item < items; ++item) expected.push_back(item);
  EXPECT_EQ(worked, expected);
}

TEST(OsReport, MessageOnStdoutErrorTextOnStderr) {
  captured_t got = capture_output([] {
    errno = ENOENT;
    report_os_error("Error opening file '%s'", "x.ltx");
  });
  EXPECT_EQ(got.out, "Error opening file 'x.ltx'");
  EXPECT_EQ(got.err, std::string(std::strerror(ENOENT)) + "\n");
}

TEST(OsConsole, WaitsForEnterOnlyWhenTheWindowIsItsAlone) {
  struct Case {
    const char* label;
    unsigned long attached;
    bool input_is_console;
    bool output_is_console;
    bool waits;
  };
  const Case cases[] = {
      {"started by Explorer (a drop)", 1, true, true, true},
      {"from a prompt, a script or cmd /k", 2, true, true, false},
      {"a prompt started from another", 3, true, true, false},
      {"output redirected", 1, true, false, false},
      {"input redirected", 1, false, true, false},
      {"no console at all", 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(os_should_wait_for_enter(c.attached, c.input_is_console, c.output_is_console),
              c.waits);
  }
}

using OsIncludePathTest = TempDirTest;

// An include name's bytes must open the file that the narrow calls opened
// for them (on Windows through the ANSI code page), whatever the directory.
TEST_F(OsIncludePathTest, NameBytesOpenTheFileTheNarrowCallsOpen) {
  const char* names[] = {"plain.ltx", "\xe9gal.ltx", "\xc0\xff.ltx", "\x80\x81\x9f.ltx"};
  const std::string sub = "sub/";
  std::filesystem::create_directory(sub);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::string narrow = sub + name;
#ifdef _WIN32
    HANDLE created = CreateFileA(narrow.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    CloseHandle(created);
#else
    write_file(narrow, "");
#endif
    std::string path = os_include_path(sub, name);
    EXPECT_EQ(path.substr(0, sub.size()), sub);
    os_reader_ptr reader = os_open_read(path);
    ASSERT_TRUE(reader) << path;
    std::string_view piece;
    EXPECT_FALSE(os_read_piece(*reader, piece));  // the new, empty file
    reader.reset();
    ASSERT_EQ(os_remove(path), 0);
    EXPECT_FALSE(os_open_read(path));
  }
}

#ifdef _WIN32
TEST(OsLongPathForm, ExtendedLengthOnlyWhenTheFullPathIsTooLong) {
  const std::wstring long_dir = L"C:\\" + std::wstring(300, L'd');
  std::wstring detour;
  while (detour.size() < 300) detour += L"sub/../";
  detour += L"w.ltx";
  const std::wstring long_share = L"\\\\server\\share\\" + std::wstring(300, L's');
  struct Case {
    const char* label;
    std::wstring given;
    std::wstring full;
    std::wstring form;
  };
  const Case cases[] = {
      {"short stays as given", L"w.ltx", L"C:\\data\\w.ltx", L"w.ltx"},
      {"259 characters stay", L"x", L"C:\\" + std::wstring(256, L'x'), L"x"},
      {"260 characters are extended", L"x", L"C:\\" + std::wstring(257, L'x'),
       L"\\\\?\\C:\\" + std::wstring(257, L'x')},
      {"long detour to a short path", detour, L"C:\\w.ltx", L"C:\\w.ltx"},
      {"long relative", L"dd/../dd/w.ltx", long_dir + L"\\w.ltx",
       L"\\\\?\\" + long_dir + L"\\w.ltx"},
      {"long share", L"\\\\server\\share\\s", long_share,
       L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L's')},
      {"already extended", L"\\\\?\\" + long_dir, L"\\\\?\\" + long_dir, L"\\\\?\\" + long_dir},
      {"a device", L"\\\\.\\" + long_dir, L"\\\\.\\" + long_dir, L"\\\\.\\" + long_dir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(os_long_path_form(c.given, c.full) == c.form);
  }
}

using OsLongPathTest = TempDirTest;

// Wine takes long paths in every form; this checks that the extended form
// names the same file, renames and removes it.
TEST_F(OsLongPathTest, FilesDeepInATreeOpenRenameAndGo) {
  std::string deep;
  for (int i = 0; i < 5; ++i) deep += std::string(60, static_cast<char>('a' + i)) + "/";
  std::filesystem::create_directories(deep);
  write_file(deep + "w.ltx", "x");
  ASSERT_TRUE(os_open_read(deep + "w.ltx"));
  std::string detour = deep + "../" + deep.substr(deep.size() - 61) + "w.ltx";
  EXPECT_EQ(os_rename_noreplace(detour, deep + "w.ltx.bak"), 0);
  EXPECT_EQ(read_file(deep + "w.ltx.bak"), "x");
  EXPECT_EQ(os_remove(deep + "w.ltx.bak"), 0);
  EXPECT_FALSE(file_exists(deep + "w.ltx.bak"));
}
#endif

}  // namespace

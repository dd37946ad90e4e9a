// The parts of the operating-system layer that are the same on every system:
// the text translation over binary streams, path splitting and error reports.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "platform/os.h"

namespace {

// Readers hand their buffer back when they close, and the next one takes
// it: a run opens every file twice, and a new buffer's pages would have to
// be found each time.
constexpr std::size_t raw_buffer_size = os_read_buffer_size;
constexpr std::size_t write_buffer_size = 1 << 16;
constexpr char end_of_text = '\x1a';

// The main thread's; a thread reading ahead keeps its own.
os_read_buffer_t spare_raw_buffer;

std::function<os_read_t(std::FILE*, char*, std::size_t)> read_hook;

// Reads up to `count` bytes into `to`.
os_read_t read_file(std::FILE* file, char* to, std::size_t count) {
  if (read_hook) return read_hook(file, to, count);
  std::size_t got = std::fread(to, 1, count, file);
  return {got, got == 0 && std::ferror(file) != 0};
}

void save_read_error(os_reader_t& reader) {
  reader.failed = true;
  reader.saved_errno = errno;
  reader.at_eof = true;
}

// Makes room for `more` bytes after the data kept from `keep` on, which moves
// to the front of a buffer large enough.
void make_room(os_reader_t& reader, std::size_t keep, std::size_t more) {
  std::size_t kept = reader.end - keep;
  if (kept + more > reader.capacity) {
    std::size_t capacity = std::max(kept + more, 2 * reader.capacity);
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(bigger.get(), reader.raw.get() + keep, kept);
    reader.raw = std::move(bigger);
    reader.capacity = capacity;
  } else if (kept > 0 && keep > 0) {
    std::memmove(reader.raw.get(), reader.raw.get() + keep, kept);
  }
  reader.pos -= keep;
  reader.end = kept;
}

// Keeps the data from `keep` on (at most `reader.pos`) and reads as much more
// as leaves the bytes from `reader.pos` on filling the buffer of a piece
// reader. Nothing after a 0x1A is ever read, as in a text-mode stream: the
// data ends there. Returns false when no new byte arrived.
bool refill_keeping(os_reader_t& reader, std::size_t keep) {
  if (reader.at_eof) return false;
  reader.next_read.reset();
  std::size_t request = raw_buffer_size - (reader.end - reader.pos);
  make_room(reader, keep, request);
  char* fresh = reader.raw.get() + reader.end;
  auto [got, failed] = read_file(reader.file, fresh, request);
  if (got == 0) {
    if (failed) {
      save_read_error(reader);
    } else {
      reader.at_eof = true;
    }
    return false;
  }
  if (const void* stop = std::memchr(fresh, end_of_text, got)) {
    got = static_cast<std::size_t>(static_cast<const char*>(stop) - fresh);
    reader.at_eof = true;
  }
  reader.end += got;
  return got > 0;
}

// Moves the untranslated rest to the front of the buffer and reads more.
// Returns false when no new byte arrived.
bool refill(os_reader_t& reader) {
  return refill_keeping(reader, reader.pos);
}

// Reads until `count` bytes from `reader.pos` on are in the buffer, or the
// data ends.
void fill_at_least(os_reader_t& reader, std::size_t count) {
  while (reader.end - reader.pos < count && refill(reader)) {
  }
}

void save_write_error(os_writer_t& writer) {
  if (writer.failed) return;  // the first cause is the one reported
  writer.failed = true;
  writer.saved_errno = errno != 0 ? errno : EIO;
}

int flush_writer(os_writer_t& writer) {
  if (writer.failed) return 1;
  if (writer.out.empty()) return 0;
  if (writer.file == nullptr) {  // a discarding writer
    writer.out.clear();
    return 0;
  }
  std::size_t put = std::fwrite(writer.out.data(), 1, writer.out.size(), writer.file);
  if (put != writer.out.size()) {
    save_write_error(writer);
    return 1;
  }
  writer.out.clear();
  return 0;
}

// Writes what is buffered followed by `text` as one write, as flush_writer
// would with `text` appended to the buffer; a long run needs no copy when
// nothing is buffered.
int write_through(os_writer_t& writer, std::string_view text) {
  if (!writer.out.empty() || writer.file == nullptr) {
    writer.out.insert(writer.out.end(), text.begin(), text.end());
    return flush_writer(writer);
  }
  if (writer.failed) return 1;
  if (std::fwrite(text.data(), 1, text.size(), writer.file) != text.size()) {
    save_write_error(writer);
    return 1;
  }
  return 0;
}

// A writer on `file`, or one that keeps nothing when there is none.
os_writer_ptr new_writer(std::FILE* file) {
  os_writer_ptr writer(new os_writer_t);
  writer->file = file;
  writer->out.reserve(write_buffer_size + 2 * os_line_piece_max);
  return writer;
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

void os_set_read_hook(std::function<os_read_t(std::FILE*, char*, std::size_t)> hook) {
  read_hook = std::move(hook);
}

void os_reader_deleter::operator()(os_reader_t* reader) const {
  if (reader->file != nullptr) std::fclose(reader->file);
  os_read_buffer_t& spare = *reader->hand_back_to;
  if (!spare.raw) spare = {std::move(reader->raw), reader->capacity};
  delete reader;
}

void os_writer_deleter::operator()(os_writer_t* writer) const {
  if (writer->file != nullptr) std::fclose(writer->file);
  delete writer;
}

// Defined in the system-specific files: open with the system's own path
// rules; make a file's written bytes durable on the disk.
std::FILE* os_fopen_binary(const std::string& path, const char* mode);
std::FILE* os_fopen_regular(const std::string& path);
int os_sync_file(std::FILE* file);

os_large_block_ptr os_new_large_block(std::size_t size) {
  return std::make_unique_for_overwrite<char[]>(size);
}

namespace {

os_reader_ptr reader_of(std::FILE* file, os_read_buffer_t& spare) {
  if (file == nullptr) return nullptr;
  os_reader_ptr reader(new os_reader_t);
  reader->file = file;
  reader->hand_back_to = &spare;
  if (spare.raw) {
    reader->raw = std::move(spare.raw);
    reader->capacity = spare.capacity;
  } else {
    reader->raw = std::make_unique_for_overwrite<char[]>(raw_buffer_size);
    reader->capacity = raw_buffer_size;
  }
  return reader;
}

}  // namespace

os_reader_ptr os_open_read(const std::string& path) {
  return reader_of(os_fopen_binary(path, "rb"), spare_raw_buffer);
}

os_reader_ptr os_open_read_regular(const std::string& path, os_read_buffer_t& spare) {
  return reader_of(os_fopen_regular(path), spare);
}

os_writer_ptr os_open_write(const std::string& path) {
  std::FILE* file = os_fopen_binary(path, "wb");
  if (file == nullptr) return nullptr;
  return os_writer_from_file(file);
}

os_writer_ptr os_open_discard() {
  return new_writer(nullptr);
}

os_writer_ptr os_writer_from_file(std::FILE* file) {
  // Unbuffered: the writer keeps its own buffer, so each failing write is
  // seen by the write call that made it.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return new_writer(file);
}

void os_fill_piece_window(os_reader_t& reader) {
  fill_at_least(reader, os_line_piece_max + 1);
}

bool os_read_piece(os_reader_t& reader, std::string_view& piece) {
  // A piece ends at its first line feed, so one search for it does.
  std::string_view window = os_piece_window(reader);
  const void* found = std::memchr(window.data(), '\n', window.size());
  std::size_t lf = found != nullptr
                       ? static_cast<std::size_t>(static_cast<const char*>(found) - window.data())
                       : window.size();
  piece = os_take_piece(reader, window, lf);
  return !piece.empty();
}

std::size_t os_piece_end(const os_reader_t& reader, std::size_t start) {
  constexpr std::size_t window = os_line_piece_max + 1;
  const char* text = reader.raw.get() + start;
  std::size_t size = std::min(reader.end - start, window);
  const void* found = std::memchr(text, '\n', size);
  std::size_t lf =
      found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - text) : size;
  return start + os_cut_piece(size, lf, lf > 0 && lf < size && text[lf - 1] == '\r').used;
}

std::size_t os_piece_holding(const char* text, std::size_t known, std::size_t at) {
  // A line's pieces begin every os_line_piece_max bytes from its start.
  std::size_t line = known;
  for (std::size_t before = at; before > known; --before) {
    if (text[before - 1] == '\n') {
      line = before;
      break;
    }
  }
  return line + (at - line) / os_line_piece_max * os_line_piece_max;
}

namespace {

// The first piece start at or after `at`, given the piece start `known`
// before it: `at` itself after a line feed, else the end of the piece that
// holds the byte before it.
std::size_t first_piece_start_from(const os_reader_t& reader, std::size_t known, std::size_t at) {
  if (at <= known) return known;
  if (reader.raw[at - 1] == '\n') return at;
  return os_piece_end(reader, os_piece_holding(reader.raw.get(), known, at - 1));
}

}  // namespace

std::size_t os_read_for_piece(os_reader_t& reader, std::size_t start, std::size_t keep) {
  // A piece reader reads when the piece it is at has fewer bytes after it
  // than it looks at, and again while that stays so.
  constexpr std::size_t window = os_line_piece_max + 1;
  std::size_t moved = 0;
  while (!reader.at_eof) {
    if (!reader.next_read) {
      std::size_t short_from = reader.end >= window ? reader.end - window + 1 : 0;
      reader.next_read = first_piece_start_from(reader, reader.pos, short_from);
    }
    std::size_t at = *reader.next_read;
    if (at > start) break;
    reader.pos = at;
    std::size_t dropped = std::min(keep, at);
    refill_keeping(reader, dropped);
    moved += dropped;
    start -= dropped;
    keep -= dropped;
  }
  return moved;
}

bool os_reader_failed(const os_reader_t& reader) {
  if (reader.failed) errno = reader.saved_errno;
  return reader.failed;
}

int os_read_raw(os_reader_t& reader, std::string& bytes) {
  bytes.append(reader.raw.get() + reader.pos, reader.end - reader.pos);
  reader.pos = reader.end;
  while (!reader.at_eof) {
    auto [got, failed] = read_file(reader.file, reader.raw.get(), raw_buffer_size);
    if (got == 0) {
      if (failed) {
        save_read_error(reader);
        return 1;
      }
      reader.at_eof = true;
    }
    bytes.append(reader.raw.get(), got);
  }
  reader.pos = reader.end = 0;
  return 0;
}

int os_close_reader(os_reader_ptr reader) {
  bool failed = os_reader_failed(*reader);
  int saved = errno;
  std::fclose(reader->file);
  reader->file = nullptr;
  errno = saved;
  return failed ? 1 : 0;
}

namespace {

// What a writer does once text was added to `out`: a holding writer writes
// only past its limit, any other once its buffer is full.
int after_adding(os_writer_t& writer) {
  if (writer.hold_limit != 0)
    return writer.out.size() <= writer.hold_limit ? 0 : os_release_held(writer);
  return writer.out.size() >= write_buffer_size ? flush_writer(writer) : 0;
}

}  // namespace

void os_hold_output(os_writer_t& writer, std::size_t limit) {
  writer.hold_limit = limit;
}

int os_release_held(os_writer_t& writer) {
  if (writer.hold_limit == 0) return writer.failed ? 1 : 0;
  writer.hold_limit = 0;
  // Written as if it had never been held: in the writes of 64 KiB that the
  // text would have made as it came.
  std::vector<char> held;
  held.swap(writer.out);
  writer.out.reserve(write_buffer_size + 2 * os_line_piece_max);
  return os_write_crlf(writer, {held.data(), held.size()});
}

namespace {

// Records one call in the writer's tape; 1, recording nothing, once the
// tape would pass its most.
int record(os_writer_t& writer, os_tape_entry_t::kind_t kind, int mark, std::string_view text) {
  os_tape_t& tape = *writer.tape;
  std::size_t after =
      tape.bytes.size() + text.size() + (tape.entries.size() + 1) * sizeof(os_tape_entry_t);
  if (writer.failed || after > tape.most) {
    errno = EFBIG;
    save_write_error(writer);
    return 1;
  }
  tape.entries.push_back({kind, mark, tape.bytes.size(), text.size()});
  tape.bytes.append(text);
  return 0;
}

}  // namespace

int os_file_id(const os_reader_t& reader, os_file_id_t& id) {
  os_file_stamp_t stamp;
  if (os_file_stamp(reader, stamp) != 0) return 1;
  id = stamp.id;
  return 0;
}

os_writer_ptr os_open_tape(os_tape_t& tape) {
  os_writer_ptr writer(new os_writer_t);
  writer->tape = &tape;
  return writer;
}

void os_print(os_writer_t& writer, std::string_view text) {
  if (writer.tape != nullptr) {
    record(writer, os_tape_entry_t::kind_t::print, 0, text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
}

void os_tape_mark(os_writer_t& writer, int mark) {
  if (writer.tape != nullptr) record(writer, os_tape_entry_t::kind_t::mark, mark, {});
}

bool os_drop_held(os_writer_t& writer) {
  if (writer.hold_limit == 0) return false;
  writer.hold_limit = 0;
  writer.out.clear();
  return true;
}

int os_write_text(os_writer_t& writer, std::string_view text) {
  if (writer.tape != nullptr) return record(writer, os_tape_entry_t::kind_t::text, 0, text);
  if (writer.failed) return 1;
  bool holding = writer.hold_limit != 0;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view run = text.substr(0, lf);
    writer.out.insert(writer.out.end(), run.begin(), run.end());
    if (lf == std::string_view::npos) break;
    writer.out.push_back('\r');
    writer.out.push_back('\n');
    text.remove_prefix(lf + 1);
    if (!holding && writer.out.size() >= write_buffer_size && flush_writer(writer) != 0) return 1;
  }
  return after_adding(writer);
}

int os_write_crlf(os_writer_t& writer, std::string_view text) {
  if (writer.tape != nullptr) return record(writer, os_tape_entry_t::kind_t::crlf, 0, text);
  if (writer.failed) return 1;
  // os_write_text writes its buffer out after the first line end that fills
  // it, and once more at the end of a call that leaves it full.
  while (writer.hold_limit == 0 && writer.out.size() + text.size() >= write_buffer_size) {
    std::size_t from =
        writer.out.size() >= write_buffer_size ? 0 : write_buffer_size - writer.out.size() - 1;
    std::size_t lf = text.find('\n', from);
    if (lf == std::string_view::npos) break;
    if (write_through(writer, text.substr(0, lf + 1)) != 0) return 1;
    text.remove_prefix(lf + 1);
  }
  writer.out.insert(writer.out.end(), text.begin(), text.end());
  return after_adding(writer);
}

namespace {

int close_writer(os_writer_t& writer, bool sync) {
  os_release_held(writer);
  flush_writer(writer);
  if (writer.file == nullptr) return 0;  // a discarding writer
  if (sync && !writer.failed && os_sync_file(writer.file) != 0) save_write_error(writer);
  if (std::fclose(writer.file) != 0) save_write_error(writer);
  writer.file = nullptr;
  if (writer.failed) errno = writer.saved_errno;
  return writer.failed ? 1 : 0;
}

}  // namespace

int os_close_writer(os_writer_ptr writer) {
  return close_writer(*writer, false);
}

int os_close_writer_synced(os_writer_ptr writer) {
  return close_writer(*writer, true);
}

os_path_parts_t os_split_path(std::string_view path) {
  os_path_parts_t parts;
  if (path.size() >= 2 && path[1] == ':' && is_ascii_letter(path[0])) {
    parts.drive = path.substr(0, 2);
    path.remove_prefix(2);
  }
  std::size_t last_sep = path.find_last_of("\\/");
  if (last_sep != std::string_view::npos) {
    parts.dir = path.substr(0, last_sep + 1);
    path.remove_prefix(last_sep + 1);
  }
  std::size_t dot = path.rfind('.');
  if (dot != std::string_view::npos) {
    parts.ext = path.substr(dot);
    path = path.substr(0, dot);
  }
  parts.name = path;
  return parts;
}

void os_print_error() {
  int saved = errno;
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", std::strerror(saved));
  std::fflush(stderr);
  errno = saved;
}

namespace {

// The message on standard output, then the text for `error` on standard error.
__attribute__((format(printf, 2, 0))) void report(int error, const char* format,
                                                  std::va_list args) {
  std::vprintf(format, args);
  errno = error;
  os_print_error();
}

}  // namespace

void report_os_error(const char* format, ...) {
  int saved = errno;
  std::va_list args;
  va_start(args, format);
  report(saved, format, args);
  va_end(args);
}

os_result_t os_result(int status) {
  return {status == 0 ? 0 : (errno != 0 ? errno : EIO)};
}

void report_os_result(const os_result_t& result, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  report(result.error, format, args);
  va_end(args);
}

namespace {

// Set by a stop that the main thread must handle itself (Windows' console
// handler, or a test); a POSIX signal ends the run in its handler instead.
std::atomic<bool> stop_asked{false};

// Only the thread that set the hook runs it, so the hook needs no lock: the
// others (that read files ahead) check for a stop at moments of their own.
std::function<void()> stop_check_hook;
std::thread::id stop_check_thread;

}  // namespace

// Declared in the system-specific files: told once the stop line is out.
void os_stop_reported();

bool os_stop_requested() {
  if (std::this_thread::get_id() == stop_check_thread && stop_check_hook) stop_check_hook();
  return stop_asked.load();
}

void os_set_stop_check_hook(std::function<void()> hook) {
  stop_check_hook = std::move(hook);
  stop_check_thread = std::this_thread::get_id();
}

void os_request_stop() {
  stop_asked.store(true);
}

void os_clear_stop() {
  stop_asked.store(false);
}

void os_report_stop(const std::string& path, bool restored) {
  std::fputs(os_stop_line(path, restored).c_str(), stdout);
  std::fflush(stdout);
  os_stop_reported();
}

int os_stop_status() {
  return 1;
}

std::string os_stop_line(const std::string& path, bool restored) {
  if (path.empty()) return "\nStopped\n";
  if (restored) return "\nStopped: " + path + " restored\n";
  return "\nStopped: the rewrite of " + path + " could not be undone completely\n";
}

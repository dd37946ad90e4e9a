// The operating-system layer: everything that touches files, paths and the
// console goes through here, so that the rest of the tool behaves the same,
// byte for byte, on POSIX and on Windows.
//
// Files are opened in binary mode on every system and the tool's own text
// translation is applied on top: reading drops a carriage return that stands
// right before a line feed and stops at a byte 0x1A; writing turns every line
// feed into CR LF. A Linux build therefore reads and writes exactly the bytes
// a Windows build does.
//
// Failures return 1, or false / none where the result is a flag or a stream,
// and leave `errno` set to their cause. Callers that report a failure later,
// after other calls, keep the cause with the result (`os_result_t`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The longest piece a line reader hands out: lines are read in pieces of at
// most 999 characters, the rest of a longer line arriving as further pieces.
inline constexpr std::size_t os_line_piece_max = 999;

// How many bytes a reader's buffer holds: most game files arrive in one read.
inline constexpr std::size_t os_read_buffer_size = std::size_t{1} << 20;

// A reader's buffer, between one reader closing and the next one opened.
struct os_read_buffer_t {
  std::unique_ptr<char[]> raw;
  std::size_t capacity = 0;
};

// A file opened for reading through the text translation.
struct os_reader_t {
  std::FILE* file = nullptr;
  // Bytes read from the file, not yet translated, up to a 0x1A. Left
  // uncleared: only the bytes a read filled are ever looked at. A closed
  // reader hands it on to the next one opened.
  std::unique_ptr<char[]> raw;
  std::size_t capacity = 0;  // bytes `raw` has room for
  std::size_t pos = 0;       // next untranslated byte in `raw`
  std::size_t end = 0;       // number of valid bytes in `raw`
  bool at_eof = false;       // the file has no more bytes, or a 0x1A was met
  bool failed = false;       // a read error happened; `errno` was saved
  int saved_errno = 0;
  // Where os_read_for_piece reads again, once found for the data there is.
  std::optional<std::size_t> next_read;
  // Where the buffer came from, and goes back to on closing.
  os_read_buffer_t* hand_back_to = nullptr;
};

// What a recording writer (os_open_tape) was given, call by call, in one
// text: each write and each line printed, and the marks its user set
// between them, so that another thread can give the same calls to a real
// writer later, in the same order.
struct os_tape_entry_t {
  enum class kind_t : std::uint8_t { text, crlf, print, mark };
  kind_t kind = kind_t::mark;
  int mark = 0;        // marks: the user's number
  std::size_t at = 0;  // the others: their bytes in the tape's `bytes`
  std::size_t size = 0;
};
struct os_tape_t {
  std::string bytes;
  std::vector<os_tape_entry_t> entries;
  // The most memory the record may take (its bytes and its entries): a
  // call past it is not recorded, and the writer fails from then on.
  std::size_t most = SIZE_MAX;
};

// A file opened for writing through the text translation.
struct os_writer_t {
  std::FILE* file = nullptr;
  std::vector<char> out;  // translated bytes waiting to be written
  bool failed = false;    // a write error happened; later writes are skipped
  int saved_errno = 0;
  // While not 0, `out` keeps everything given, unwritten, up to this many
  // bytes (os_hold_output).
  std::size_t hold_limit = 0;
  os_tape_t* tape = nullptr;  // a recording writer's record
};

// Closes the stream when the owner forgets; errors are then lost, so callers
// that care use `os_close_reader` / `os_close_writer`.
struct os_reader_deleter {
  void operator()(os_reader_t* reader) const;
};
struct os_writer_deleter {
  void operator()(os_writer_t* writer) const;
};
using os_reader_ptr = std::unique_ptr<os_reader_t, os_reader_deleter>;
using os_writer_ptr = std::unique_ptr<os_writer_t, os_writer_deleter>;

// --- Threads ------------------------------------------------------------------

// A thread of the tool's own; its owner waits for it to end.
struct os_worker_t;
struct os_worker_deleter {
  void operator()(os_worker_t* worker) const;  // waits for the work to end
};
using os_worker_ptr = std::unique_ptr<os_worker_t, os_worker_deleter>;

// Starts `work`, which must not throw, on a thread of its own with a small
// stack, which never runs the stop handler: a stop is always taken by the
// main thread, which alone knows what to undo. None when no thread can be
// started.
os_worker_ptr os_start_worker(std::function<void()> work);

// --- Large blocks of memory ---------------------------------------------------

// A thread that makes the pages of memory present before their first write
// reaches them, so that the thread that fills the memory takes no page
// faults there (on Linux through MADV_POPULATE_WRITE, which changes no
// byte). Ending it waits for the range it is at.
struct os_prefaulter_t;
struct os_prefaulter_deleter {
  void operator()(os_prefaulter_t* prefaulter) const;
};
using os_prefaulter_ptr = std::unique_ptr<os_prefaulter_t, os_prefaulter_deleter>;

// Starts a prefaulter; none where the system has no way to make pages
// present without writing them, or no thread can be started.
os_prefaulter_ptr os_start_prefaulter();

// Asks for the pages of [at, at + size) to be made present; returns at once.
// The memory must stay allocated while the prefaulter runs.
void os_prefault(os_prefaulter_t& prefaulter, const char* at, std::size_t size);

using os_large_block_ptr = std::unique_ptr<char[]>;

// Returns `size` uncleared bytes: the pages a pool never reaches cost no
// memory. They are not asked to be backed by large pages: on Linux that
// made no run faster at the median and some runs much slower, as the
// system may stop to make a large page when none is free. Throws
// std::bad_alloc when there is no memory.
os_large_block_ptr os_new_large_block(std::size_t size);

// Opens `path` for reading; none on failure, with `errno` set.
os_reader_ptr os_open_read(const std::string& path);

// Opens `path` for reading when it is a regular file, without ever waiting
// for a writer as opening a named pipe does; none otherwise. For reading
// ahead on another thread: a file that is anything else is left to be read
// where and when it would be. The buffer comes from `spare`, if it holds
// one, and goes back there when the reader closes.
os_reader_ptr os_open_read_regular(const std::string& path, os_read_buffer_t& spare);

// Opens `path` for writing, creating or emptying it; none on failure.
os_writer_ptr os_open_write(const std::string& path);

// Reads the next piece of a line: translated characters up to and including
// a line feed, or `os_line_piece_max` characters, whichever comes first. NUL
// bytes are data. `piece` points into the reader's buffer and stays valid
// until the next read. Returns false, with `piece` empty, at the end of the
// data or on a read error (tell them apart with `os_reader_failed`).
bool os_read_piece(os_reader_t& reader, std::string_view& piece);

// The two steps of os_read_piece, for a caller that searches the window for
// more than its first line feed in the same pass:
//
// os_piece_window returns the bytes the next piece is cut from, not yet
// translated: `os_line_piece_max` + 1 of them (a CR LF pair right after 998
// characters ends its piece), fewer only where the data ends; empty at the
// end of the data or after a read error. It reads from the file exactly
// when os_read_piece would. The view is valid until the piece is taken.
//
// os_take_piece takes the next piece out of that `window`, whose first line
// feed is at `lf` (`window.size()` when it holds none), translates it and
// moves the reader past it. The piece is what os_read_piece returns.
std::string_view os_piece_window(os_reader_t& reader);
std::string_view os_take_piece(os_reader_t& reader, std::string_view window, std::size_t lf);

// True when a read error ended the data; `errno` is set to its cause.
bool os_reader_failed(const os_reader_t& reader);

// Appends to `bytes` every byte of the file behind `reader` from where it
// stands to the end, as it is on the disk: nothing translated, a 0x1A and
// what follows it included. Call it before any piece is read. Returns 0, or 1
// on a read error, with `errno` set.
int os_read_raw(os_reader_t& reader, std::string& bytes);

// --- A file's data in runs ---------------------------------------------------
// A reader may also hand a file's data out as it is on the disk (nothing
// translated, ended by a 0x1A) in runs of many pieces, for a caller that
// finds the pieces it needs itself. It then makes exactly the reads that
// os_read_piece would make, at the same points of the data, so that a read
// error ends the data and is met where piece by piece reading meets it.
// Positions are offsets into `reader.raw`, whose bytes [0, `reader.end`)
// are the data read and not yet dropped; `reader.pos` stays at the piece
// where the last read was made.

// The position after the piece that begins at `start`: the bytes os_read_piece
// takes for it. The bytes os_read_piece looks at must be there (see
// os_read_for_piece).
std::size_t os_piece_end(const os_reader_t& reader, std::size_t start);

// The start of the piece that holds the byte at `at` of `text`, which is no
// line feed, given a piece start `known` at or before it.
std::size_t os_piece_holding(const char* text, std::size_t known, std::size_t at);

// Makes every read that os_read_piece would make before handing out the
// piece that begins at `start` (a piece start, or `reader.end`, for the reads
// that come before any piece beyond the data there is now): afterwards the
// bytes os_read_piece looks at for that piece are in `raw`, or the data has
// ended. The bytes before `keep` (at most `start`) may be dropped to make
// room; returns by how much every position moved toward the front.
std::size_t os_read_for_piece(os_reader_t& reader, std::size_t start, std::size_t keep);

// Writes `text`, whose line breaks already are CR LF, unchanged, in the same
// writes as os_write_text makes for the text it turns into these bytes.
int os_write_crlf(os_writer_t& writer, std::string_view text);

// What one read of a reader's file brought: `got` bytes, and whether it
// failed (looked at only when it brought none).
struct os_read_t {
  std::size_t got = 0;
  bool failed = false;
};

// For tests of where reads fall: `hook` makes every later read of a
// reader's file (`count` bytes into `to`) in place of the C library, so that
// a test can note the reads or make one fail; an empty one ends this.
void os_set_read_hook(std::function<os_read_t(std::FILE* file, char* to, std::size_t count)> hook);

// Closes the reader; returns 1 when a read error happened.
int os_close_reader(os_reader_ptr reader);

// Writes `text` with every line feed turned into CR LF. Returns 0, or 1 once a
// write has failed (all later writes are skipped and fail too).
int os_write_text(os_writer_t& writer, std::string_view text);

// Makes a writer that has been given nothing yet keep everything it is then
// given in memory, writing nothing, until os_release_held, until it is
// closed, or until more than `limit` bytes wait: then it writes them in the
// writes it would have made without holding, and goes on as usual. For a new
// file that may turn out not to be needed, so that its bytes need never be
// written.
void os_hold_output(os_writer_t& writer, std::size_t limit);

// Writes what the writer holds, if it holds, and ends the holding. Returns 0,
// or 1 once a write has failed.
int os_release_held(os_writer_t& writer);

// A writer that writes nothing and records every call it is given in
// `tape` instead (os_write_text, os_write_crlf, os_print, os_tape_mark); it
// fails only once the record would pass `tape.most` (EFBIG).
os_writer_ptr os_open_tape(os_tape_t& tape);

// Prints `text` on standard output; a recording writer records it instead,
// in its place among the writes.
void os_print(os_writer_t& writer, std::string_view text);

// A recording writer records the mark `mark` (any number its user gives
// meaning to); any other writer ignores it.
void os_tape_mark(os_writer_t& writer, int mark);

// Drops what the writer holds, unwritten, when it still holds everything it
// was given; true then, and the file has no byte written and needs no flush.
// False, dropping nothing, when the writer has written already.
bool os_drop_held(os_writer_t& writer);

// Writes what is buffered, then closes the file. Returns 0, or 1 when any
// write, the flush or the close failed, with `errno` set to the first cause.
int os_close_writer(os_writer_ptr writer);

// Renames `from` to `to`, never replacing an existing file: fails with EEXIST
// when `to` exists. Returns 0 or 1.
int os_rename_noreplace(const std::string& from, const std::string& to);

// Deletes the file `path`. Returns 0 or 1.
int os_remove(const std::string& path);

// Identity of an open file (device and inode, or volume and file index), so
// that two spellings of one file compare equal.
struct os_file_id_t {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const os_file_id_t&) const = default;
};

// True where a file open for reading keeps its names from being removed or
// taken again at once (Windows: a name deleted while the file is open stays
// until it is closed). A thread of the tool's own must then not read a file
// while the main thread may be rewriting it.
bool os_open_files_hold_their_names();

// Fills `id` with the identity of the file behind `reader`. Returns 0 or 1.
int os_file_id(const os_reader_t& reader, os_file_id_t& id);

// The file behind a reader as it stands: its identity, size and time of the
// last change of its bytes. Two equal stamps of one name taken apart in
// time mean the file read the first time is the one there now, unchanged.
struct os_file_stamp_t {
  os_file_id_t id;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // in the system's own units
  bool operator==(const os_file_stamp_t&) const = default;
};

// Fills `stamp` for the file behind `reader`. Returns 0 or 1.
int os_file_stamp(const os_reader_t& reader, os_file_stamp_t& stamp);

// The four parts of a path, with '\' and '/' both separating directories.
struct os_path_parts_t {
  std::string drive;  // "C:" or empty
  std::string dir;    // up to and including the last separator, or empty
  std::string name;   // the file name without its extension
  std::string ext;    // from the file name's last '.', or empty
};

// Splits `path` into drive, directory, name and extension; pure text work,
// the same on every system.
os_path_parts_t os_split_path(std::string_view path);

// Flushes standard output, then prints the text for `errno` and a line break
// on standard error, as `perror` does with an empty prefix.
void os_print_error();

// Prints a formatted message on standard output, then the text for the
// current `errno` on standard error. Used for every file-system failure.
void report_os_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Returns the command line as the program's own path followed by its
// arguments, each as the tool's text for a path.
std::vector<std::string> os_arguments(int argc, char** argv);

// Puts standard output and standard error in binary mode where the system
// has a text mode, so that messages are the same bytes everywhere. On POSIX
// it ignores SIGPIPE: a write to a closed console pipe then fails instead of
// ending the run in the middle of a file.
void os_init_console();

// --- Rewriting a file safely ---------------------------------------------------
//
// A rewrite keeps the file's own name on its complete old text until the new
// text is complete on the disk: the backup is a second name (a hard link) for
// the old file, the new text goes to a temporary file beside it, is flushed to
// the disk, and then takes the file's name in one rename. File systems without
// hard links write and flush the temporary file the same way, and only then
// rename the file to its backup name and the temporary file to the file's name.

// The outcome of one file-system call: 0, or the `errno` value it failed with,
// saved right where it failed so that later calls cannot change it.
struct os_result_t {
  int error = 0;
  bool failed() const { return error != 0; }
};

// Turns the 0/1 result of a call of this layer into an `os_result_t`,
// taking the cause from `errno` at once.
os_result_t os_result(int status);

// Prints the formatted message on standard output, then the text for
// `result.error` on standard error, as `report_os_error` does.
void report_os_result(const os_result_t& result, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Gives the existing file `from` the second name `to`, never replacing an
// existing file (fails with EEXIST when `to` exists). Returns 0 or 1.
int os_link_noreplace(const std::string& from, const std::string& to);

// True when `error`, from `os_link_noreplace`, says the file system (or the
// system's policy for this file) allows no hard link, rather than that the
// name or the directory is at fault.
bool os_link_unsupported(int error);

// Renames `from` to `to` in one step, replacing the file `to` if it exists.
// Returns 0 or 1.
int os_replace(const std::string& from, const std::string& to);

// Opens `path` for writing as a new file with the permission bits of the file
// behind `original` (and its owner and group where the process may set
// them), set before any data is written. With `replace_leftover`, whatever
// is at `path` (a file left by an earlier run that was killed, or a symbolic
// link) is removed first and never followed; without it, an existing `path`
// fails with EEXIST. None on failure, with `errno` set.
os_writer_ptr os_create_like(const std::string& path, const os_reader_t& original,
                             bool replace_leftover);

// Wraps the open file `file` in a writer, as `os_open_write` does.
os_writer_ptr os_writer_from_file(std::FILE* file);

// A writer that counts as written what it is given and keeps nothing, for a
// run that must not change the disk. Its close always succeeds.
os_writer_ptr os_open_discard();

// Like `os_close_writer`, but first makes the written bytes durable on the
// disk (fsync), so that a rename that follows never names a partial file
// after a power cut.
int os_close_writer_synced(os_writer_ptr writer);

// True when something exists at `path`, a dangling symbolic link included.
bool os_exists(const std::string& path);

// Checks, changing nothing, what the first step of a rewrite
// (`os_link_noreplace` from `path`) finds at `path`: 0 when something is
// there to take a second name, 1 with `errno` set to the cause that step
// would fail with before it makes the link (no such file; on Windows also a
// file another program holds open without sharing its deletion). For a run
// that must not change the disk.
int os_check_link_source(const std::string& path);

// Makes the names in the folder `path` durable on the disk, so that a rename
// done in it survives a power cut. Returns 0, also where the system or the
// file system offers no such flush or the folder may not be opened for
// reading; 1 on an error of the disk or of the path, with `errno` set. POSIX
// opens the folder and syncs it; Windows does nothing, as it has no
// documented flush of a folder's entries.
int os_sync_folder(const std::string& path);

#ifndef _WIN32
// The no-replace rename as it is done where the system has no atomic one: a
// hard link claims `to` only when it is free, then `from` is dropped. Used by
// `os_rename_noreplace` when the system refuses the atomic rename.
int os_rename_noreplace_by_link(const std::string& from, const std::string& to);
#endif

// --- Stopping a run ---------------------------------------------------------------
//
// A stop (Ctrl-C, `kill`, a closed terminal; on Windows also Ctrl-Break and
// closing the console) during a rewrite undoes it: the run's undo plan is
// carried out, one line naming the file is printed, and the run ends (POSIX:
// status 128 + the signal's number; Windows: 1). A stop outside a rewrite
// prints "Stopped" and ends the run the same way. On POSIX the undo runs in
// the signal handler, as the main thread may be blocked writing to a full
// pipe; on Windows the console handler asks the main thread to undo (see
// `os_stop_requested`) and undoes itself only when the main thread does not
// answer in time.

// What a stop must do to put one file back: delete `remove` (each one that
// is set; missing ones are no fault), then, when `move_from` is set, rename
// it back to `path`.
struct os_undo_plan_t {
  std::string path;  // the file being rewritten, named in the stop message
  std::string remove[2];
  std::string move_from;
};

// Installs the stop handlers. Call once, before the first file is loaded.
void os_init_stop();

// Runs `step` with the stop deferred: a stop that arrives meanwhile is
// handled when it returns, with the plan it set, so a step and the plan that
// describes its result never come apart.
template <typename Step>
auto os_without_stop(Step step) -> decltype(step());

// Makes `plan` what a stop undoes from now on; none when no file is half
// rewritten. Call inside `os_without_stop` together with the step that
// changes the disk.
void os_set_undo_plan(const os_undo_plan_t* plan);

// True once a stop has been asked for and the main thread must undo the
// current rewrite itself (Windows; on POSIX the handler never returns).
bool os_stop_requested();

// Asks for a stop as the console handler does, without ending the run: the
// next check of `os_stop_requested` sees it. For tests of the undo path.
void os_request_stop();

// Clears a stop asked for by `os_request_stop`.
void os_clear_stop();

// For tests of the undo path: `hook` runs at every later check of
// `os_stop_requested` made by the thread that set it, before it answers, so
// that a test can ask for a stop (or make a fault) at a known moment of a
// rewrite; an empty one ends this.
void os_set_stop_check_hook(std::function<void()> hook);

// Returns the stop line for the file `path`: "Stopped: PATH restored", or,
// when `restored` is false, that its rewrite could not be undone completely;
// "Stopped" alone when `path` is empty. It begins with a line break, as what
// was printed before may have been cut in the middle of a line (and a
// terminal shows "^C" there).
std::string os_stop_line(const std::string& path, bool restored);

// Prints `os_stop_line` on standard output.
void os_report_stop(const std::string& path, bool restored);

// The status a run ends with after a stop that the main thread handled.
int os_stop_status();

// Defers and resumes stops; used by `os_without_stop`.
void os_defer_stop();
void os_resume_stop();

template <typename Step>
auto os_without_stop(Step step) -> decltype(step()) {
  struct resume_on_exit {
    ~resume_on_exit() { os_resume_stop(); }
  } resume;
  os_defer_stop();
  return step();
}

// Returns the path of the running program's own file, for finding its
// settings when it was started by a bare name through PATH; empty where the
// system does not tell.
std::string os_program_path();

// ---- Names, long paths and the console window ----------------------------
//
// Paths are UTF-8 inside the tool on Windows too: the command line is read as
// wide text and converted, and a path becomes the system's UTF-16 only where
// a file is opened, renamed, removed or listed. Include names are different:
// they are bytes of a data file, written in the file's own 8-bit code page,
// and Windows has always read them through its ANSI code page.
//
// On Windows, `os_arguments` reads the wide command line and expands '*' and
// '?' in every argument but an include or settings argument (`--include=`,
// `--settings=`) itself, with the C runtime's rules: the matches of one
// argument sorted, hidden files among them, '.' and '..' not, each after the
// argument's own directory text; an argument that matches nothing is kept
// after a line that says so.
//
// os_include_path(including_dir, include_name) returns the path of an
// include: `including_dir` (the including file's drive and directory, tool
// text) followed by `include_name` (bytes of the file). Windows converts the
// name from the ANSI code page to UTF-8, so that it names the file the narrow
// calls always found; POSIX joins the bytes as they are.
//
// os_end_console() ends the run's use of the console, just before `main`
// returns. On Windows a console window that the program has to itself
// (Explorer opened it for a drop) would close with the last message, so the
// program asks for Enter first; the console's code page is set back at exit
// in any case. POSIX has nothing to do.

// True when the console window closes with the run: the program is the only
// process attached to it (`attached_processes`, 0 when there is no console)
// and both standard input and output are that console. From a prompt, a
// script or `cmd /k` another process shares the console; a redirected stream
// means nobody is looking at a window.
inline bool os_should_wait_for_enter(unsigned long attached_processes, bool input_is_console,
                                     bool output_is_console) {
  return attached_processes == 1 && input_is_console && output_is_console;
}

// Reads until the buffer holds a whole window for the next piece, or the
// data ends; for os_piece_window.
void os_fill_piece_window(os_reader_t& reader);

inline std::string_view os_piece_window(os_reader_t& reader) {
  constexpr std::size_t window = os_line_piece_max + 1;
  if (reader.end - reader.pos < window && !reader.at_eof) os_fill_piece_window(reader);
  std::size_t available = reader.end - reader.pos;
  return {reader.raw.get() + reader.pos, available < window ? available : window};
}

// How the next piece is cut from a window of `size` bytes whose first line
// feed is at `lf` (`size` when it holds none): the bytes it takes from the
// data, and its length once a CR LF pair at its end is one line feed.
// `after_cr` tells whether a CR stands right before that line feed.
struct os_piece_cut_t {
  std::size_t length = 0;
  std::size_t used = 0;
};

inline os_piece_cut_t os_cut_piece(std::size_t size, std::size_t lf, bool after_cr) {
  if (lf < size) {
    // A CR LF pair counts as one character, so it still closes a piece that
    // has 998 before it.
    if (lf > 0 && after_cr) return {lf, lf + 1};
    if (lf < os_line_piece_max) return {lf + 1, lf + 1};
  }
  std::size_t n = size < os_line_piece_max ? size : os_line_piece_max;
  return {n, n};
}

inline std::string_view os_take_piece(os_reader_t& reader, std::string_view window,
                                      std::size_t lf) {
  char* text = reader.raw.get() + reader.pos;
  bool after_cr = lf > 0 && lf < window.size() && text[lf - 1] == '\r';
  os_piece_cut_t cut = os_cut_piece(window.size(), lf, after_cr);
  // The pair becomes one line feed in the CR's place, so that the piece
  // stays one run of the buffer.
  if (cut.used > cut.length) text[lf - 1] = '\n';
  reader.pos += cut.used;
  return {text, cut.length};
}

#ifdef _WIN32
std::string os_include_path(std::string_view including_dir, std::string_view include_name);

void os_end_console();

// Returns the form of a path that the wide file calls take: `given` itself
// while it and its full path `full` fit in MAX_PATH, `full` when only that
// fits (a long detour through '..'), otherwise the extended-length
// form of `full` ("\\?\C:\...", or "\\?\UNC\server\share\..." for a
// share). That form is taken literally, so `full` must already be resolved
// ('.', '..' and '/' gone), as GetFullPathNameW leaves it.
std::wstring os_long_path_form(std::wstring_view given, std::wstring_view full);
#else
inline std::string os_include_path(std::string_view including_dir, std::string_view include_name) {
  std::string path(including_dir);
  path.append(include_name);
  return path;
}

inline void os_end_console() {}
#endif

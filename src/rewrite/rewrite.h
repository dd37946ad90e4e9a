// The weapon file rewriter: section buffers, the variant generator and the
// rewrite of one file with its backup, and the undo of a run.
//
// The backup protocol of `modify_file`, and what each failure leaves on disk.
// At every moment the file's own name holds its complete old text or its
// complete new text (without hard links: but for the instant between two
// renames, see below), so even a kill or a power cut loses nothing:
//   1. "<path>.bak" is made a second name (a hard link) of the file; a link
//      never replaces, so an existing backup stops the rewrite before
//      anything changes ("Error renaming <path> to <path>.bak").
//   2. The new text is written to "<path>.velkinor.tmp" beside it, created
//      with the file's permissions (a leftover of a killed run is replaced),
//      and flushed to the disk. It is held in memory until a section gets
//      variants, or up to 1 MiB: the new text of a file that stays
//      unchanged is then never written nor flushed. The old text is read
//      through the backup link, or, when a thread recorded the rewrite
//      ahead from the file under its own name, taken from that record if
//      the file behind the link is still the one recorded (os_file_stamp).
//   3. Variants written: the temporary file is renamed over `path` in one
//      step; the backup keeps the old text.
//   4. No variants, a failure of any step, or a stop (see the stop block of
//      os.h): the temporary file and the backup link are deleted, and the
//      file is as it was, with no backup.
// Where the file system has no hard links, an existing backup is looked for
// first (the same message), and steps 2 and 4 are the same, without a link
// to delete: the old text is read from `path` itself, which is not touched
// until the new text is complete on the disk. Then, when variants were written, `path` is renamed
// to "<path>.bak" and the temporary file to `path`, neither rename ever
// replacing a file. A failure of the first rename deletes the temporary
// file; a failure of the second renames the backup back to `path` and deletes
// the temporary file, as a stop between the two does. Only a kill or a power
// cut between the two renames leaves `path` missing, and then both texts are
// whole: the old one in "<path>.bak", the new one in "<path>.velkinor.tmp"
// (`undo_file` puts the old one back).
// Otherwise a leftover "<path>.velkinor.tmp" is only ever a partial or
// unused new text beside the complete old one under `path`: deleting it
// loses nothing.
//
// The renames of a run become durable with their folders: once the rewrite
// pass is over, `flush_rewritten_folders` flushes each folder in which a file
// was renamed, once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ltx/ltx.h"
#include "platform/os.h"

// --- Section buffer -------------------------------------------------------

// One section of a file being rewritten, from its header line up to the
// line before the next header, as the new file receives it unchanged: the
// bytes read with every line break as CR LF.
struct chunk_t {
  std::string name;       // the section name taken from the header line
  std::string_view text;  // the old file's own bytes when all its breaks are CR LF, else `made`
  std::string made;       // the text when a break had to be made CR LF
};

// Returns an empty buffer for the section `name`.
chunk_t create_chunk(std::string_view name);

// Empties `chunk` and names it `name`, as create_chunk does, but keeps the
// storage it has, so that a file of many sections reuses one buffer.
void reset_chunk(chunk_t& chunk, std::string_view name);

// Appends `line`, text as os_read_piece hands it out (its breaks LF).
void add_line_to_chunk(chunk_t& chunk, std::string_view line);

// `bytes`, a run of a file as it is on the disk that holds whole pieces, as
// the new file receives it: the bytes themselves when every line feed in
// them follows a CR, else a copy in `made` in which each lone one does.
std::string_view crlf_text(std::string_view bytes, std::string& made);

// Makes crlf_text of `bytes` the text of `chunk`.
void set_chunk_text(chunk_t& chunk, std::string_view bytes);

// Writes the text to `out`. Returns 0, or 1 once a write failed.
int write_chunk(const chunk_t& chunk, os_writer_t& out);

// How a walk over a file's sections ended.
enum class walk_result {
  done,         // every piece and every section was handed out
  ended,        // a handler returned false
  read_failed,  // a read error ended the text (`os_reader_failed` tells its cause)
  stopped,      // a stop was asked for (`os_stop_requested`)
};

// Reads `in` as a rewrite reads a file, in the pieces of os_read_piece: each
// piece before the first section header goes to `text` and each section,
// once complete, to `section` as one buffer (reused from one section to the
// next), both with CR LF line breaks, as the new file receives them, and
// valid only during the call. The pieces of a section are not looked at one
// by one: its end is found by searching for the next header's '['. A handler
// returns false to end the walk. The rewrite and the undo check both read a
// file through this one walk.
walk_result walk_sections(os_reader_t& in, const std::function<bool(std::string_view)>& text,
                          const std::function<bool(const chunk_t&)>& section);

// --- Suffix format ----------------------------------------------------------

// A checked `suffix_format`: literal text around at most one integer
// conversion with its flags, width and precision.
struct suffix_format_t {
  std::string prefix;   // literal text before the conversion ("%%" already turned into '%')
  std::string postfix;  // literal text after it
  bool has_conversion = false;
  char conversion = 'd';    // one of d i o u x X
  bool left_align = false;  // '-'
  bool plus_sign = false;   // '+'
  bool space_sign = false;  // ' '
  bool alternate = false;   // '#'
  bool zero_pad = false;    // '0'
  int width = 0;
  int precision = -1;  // -1 when none is given
};

// Checks `pattern` and fills `format`. Returns false when the pattern is
// refused: more than one conversion, a conversion other than d i o u x X, a
// length modifier, a '*', a width or precision above 99, or a lone '%' at
// its end.
bool parse_suffix_format(std::string_view pattern, suffix_format_t& format);

// Returns `format` applied to `n` (0 or more), as printf prints it.
std::string format_suffix(const suffix_format_t& format, long long n);

// True when `name` contains format_suffix(format, n) for some n from 0 to
// `last`. The cost grows with the name's length, not with `last`.
bool has_leftover_suffix(const suffix_format_t& format, long long last, std::string_view name);

// --- Variant generator -------------------------------------------------------

// The two lines of a variant after its header, without their line breaks,
// as the generator writes them and the undo check recognises them.
inline constexpr std::string_view variant_dispersion_key = "fire_dispersion_base = ";
inline constexpr std::string_view variant_quest_line = "quest_item           = true";

// The tool's settings from the section "velkinor", read once, at the first
// section processed.
struct variant_settings_t {
  bool read = false;
  suffix_format_t suffix;
  int num_sections = 0;
  float dispersion_factor = 0.0F;
};

// Writes to `out` what the new file receives for `chunk`: nothing for a
// variant left by an earlier run, the text unchanged, or the text followed
// by `num_sections` + 1 variants, in which case `changed` is set. Prints
// progress and problems on standard output (os_print: a recording `out`
// records them in their place).
void process_chunk(const chunk_t& chunk, const ltx_data_t& data, variant_settings_t& settings,
                   os_writer_t& out, bool& changed);

// --- Rewrites walked ahead ------------------------------------------------------

// The marks a rewrite sets among its writes and messages (os_tape_mark), so
// that a rewrite recorded on another thread can be given to the real new
// file later exactly as it would have run there.
enum rewrite_mark : int {
  rewrite_mark_step = 1,          // the walk hands over text or a section: a stop counts
  rewrite_mark_unchanged,         // it was written; the file has no variants so far
  rewrite_mark_changed,           // it was written; the file has variants
  rewrite_mark_settings_begin,    // the settings are read from here...
  rewrite_mark_settings_read,     // ...to here, where they were read
  rewrite_mark_settings_missing,  // ...to here, where they were not
};

// A file's new text and messages as a rewrite would make them, recorded on
// another thread from the file `stamp` names, with the settings it read.
struct rewrite_tape_t {
  os_file_stamp_t stamp;
  os_tape_t tape;
  variant_settings_t settings;
};

// Records what a rewrite of the regular file `path` from `data` would
// write and print, reading it with `buffer`; none when it is no regular
// file, fails to read, or a stop comes. For the threads that record ahead.
std::unique_ptr<rewrite_tape_t> record_rewrite(const std::string& path, const ltx_data_t& data,
                                               os_read_buffer_t& buffer);

// Threads that record the rewrites of a list of files ahead of the rewrite
// pass, in its order, a few files ahead (none without a second processor,
// nor where an open file holds its names: os_open_files_hold_their_names).
// Ending it waits for them.
struct rewrite_ahead_t;
struct rewrite_ahead_deleter {
  void operator()(rewrite_ahead_t* ahead) const;
};
using rewrite_ahead_ptr = std::unique_ptr<rewrite_ahead_t, rewrite_ahead_deleter>;

// Starts recording the rewrites of `paths` from the store `data`, which must
// not change until it ends; `walkers` threads, or as many as are useful for
// 0.
rewrite_ahead_ptr start_rewrite_ahead(std::vector<std::string> paths, const ltx_data_t& data,
                                      unsigned walkers = 0);

// The recorded rewrite of the next of the paths, when `path` is that path;
// none when the rewrite is to read the file itself (it is no regular file,
// its reading failed, a stop came, or, unless `wait`, it is not recorded
// yet: waiting would cost the pass more than the walk on small files).
std::unique_ptr<rewrite_tape_t> take_rewrite_tape(rewrite_ahead_t& ahead, const std::string& path,
                                                  bool wait);

// --- Rewrite with backup ------------------------------------------------------

// The names a rewrite of one file uses, and that an undo finds beside it.
struct rewrite_names_t {
  std::string path;    // the file, as given
  std::string backup;  // "<path>.bak"
  std::string temp;    // "<path>.velkinor.tmp", the new text until it is complete
};

// Returns the names a rewrite of the file `path` uses.
rewrite_names_t rewrite_names_of(const std::string& path);

// Whether `modify_file` changes the disk.
enum class rewrite_mode {
  real,
  // Everything a rewrite reads and prints, nothing written: an existing
  // backup, a file gone since it was loaded, and a failure to open or read
  // it still stop it with the real run's messages.
  dry_run,
};

// Rewrites the file at `path` in place, keeping its old text in "<path>.bak"
// when variants were written (see the protocol above). Returns 0 when the
// file was rewritten or found unchanged, 1 on failure or after a stop that the
// main thread handled (`os_stop_requested`), in which case the stop line has
// been printed. With `tape`, the file's rewrite recorded ahead: when the
// file opened for the rewrite is still the one recorded (the same stamp),
// the recorded writes and messages are given instead of reading it again,
// with the same results; otherwise it is read as without one.
int modify_file(const std::string& path, const ltx_data_t& data, variant_settings_t& settings,
                rewrite_mode mode = rewrite_mode::real, const rewrite_tape_t* tape = nullptr);

// Notes the folder of `path` as one in which a name changed (a rename or a
// removal by a rewrite or an undo), for `flush_rewritten_folders`.
void note_renamed_folder(const std::string& path);

// Flushes to the disk each folder noted by `note_renamed_folder` since the
// last call (each rename `modify_file` makes is noted), once per folder (see
// `os_sync_folder`), and forgets them.
// Call once a pass over the files is over, however it ended. Returns 0, or 1
// when a folder could not be flushed ("Error flushing folder %s" has been
// printed for it; the other folders are still flushed).
int flush_rewritten_folders();

// --- Undo of a run ---------------------------------------------------------------

// What comparing a file with its backup found.
enum class undo_check { matches, differs, read_failed, stopped };

// Tells whether `file`, the bytes of a file as they are on the disk, is
// exactly what a rewrite makes from the text `backup` holds, whatever
// settings it ran with: the backup's text before its first header, then each
// of its sections either as it was, followed by variant sections of that
// section's name (any number, any dispersion, with the same suffixes after
// every section that has any, as one run writes them), or left out where it
// is itself such a variant (an earlier run's, that the rewrite dropped), all
// with the CR LF line ends a rewrite writes. Reads `backup` through
// `walk_sections`.
undo_check check_rewrite_of(os_reader_t& backup, std::string_view file);

// Puts the file at `path` back as it was before the run that made
// "<path>.bak": when the file holds exactly what that run wrote
// (`check_rewrite_of`), the backup is renamed over it in one step (a backup
// that is a second name of the file itself, as a killed run leaves it, only
// loses that name). A file that does not exist (ENOENT) beside its backup,
// as a kill between the two renames without hard links leaves it, gets the
// backup's name back without replacing a file, and a "<path>.velkinor.tmp"
// beside it, the killed run's new text, is deleted. Prints one line naming
// the file: restored, no backup (returns 0), or why it was not restored. A
// dry run prints the same and changes nothing. Returns 0 when the file was
// restored or had no backup, 1 otherwise; 1 without a line after a stop that
// the main thread is to report (`os_stop_requested`).
int undo_file(const std::string& path, rewrite_mode mode = rewrite_mode::real);

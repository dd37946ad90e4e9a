// The weapon file rewriter: the walk over a file's sections, the settings,
// the rules of what a run writes and drops (variant.cpp, their one owner),
// the rendering of a file's new text in memory, its commit to the disk
// behind a backup, and the undo of a run, which renders by those same rules.
//
// A rewrite first renders: from the file's old text (the bytes the load
// read, while the file is still the one loaded) and the read-only store, it
// makes the new text and the messages the rewrite prints, touching nothing.
// A dry run, --check and --diff stop there. When a section got variants, the
// new text is then committed; at every moment the file's own name holds its
// complete old text or its complete new text (without hard links: but for
// the instant between two renames, see below), so even a kill or a power
// cut loses nothing:
//   1. "<path>.bak" is made a second name (a hard link) of the file; a link
//      never replaces, so an existing backup stops the commit before
//      anything changes ("Error renaming <path> to <path>.bak"). The file
//      behind the link must still be the one the new text was rendered
//      from (os_file_stamp_t), or the commit is undone.
//   2. The new text is written to "<path>.velkinor.tmp" beside it, created
//      with the file's permissions (a leftover of a killed run is replaced),
//      and flushed to the disk.
//   3. The temporary file is renamed over `path` in one step; the backup
//      keeps the old text.
//   4. A failure of any step, or a stop (see os_stop.h): the temporary file
//      and the backup link are deleted, and the file is as it was, with no
//      backup.
// Where the file system has no hard links, an existing backup is looked for
// first (the same message), and step 2 is the same: `path` itself is not
// touched until the new text is complete on the disk. Then `path` is
// renamed to "<path>.bak" and the temporary file to `path`, neither rename
// ever replacing a file. A failure of the first rename deletes the
// temporary file; a failure of the second renames the backup back to `path`
// and deletes the temporary file, as a stop between the two does. Only a
// kill or a power cut between the two renames leaves `path` missing, and
// then both texts are whole: the old one in "<path>.bak", the new one in
// "<path>.velkinor.tmp" (`undo_file` puts the old one back). Otherwise a
// leftover "<path>.velkinor.tmp" is only ever a partial new text beside the
// complete old one under `path`: deleting it loses nothing.
//
// The renames of a run become durable with their folders: once the rewrite
// pass is over, `flush_rewritten_folders` flushes each folder in which a file
// was renamed, once.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ltx/ltx.h"
#include "platform/os_files.h"

// --- Sections of a file's text ------------------------------------------------

// One section of a file's text: from its header piece up to the piece before
// the next header.
struct chunk_t {
  std::string name;      // the section name taken from the header piece
  std::string_view raw;  // its bytes in the file's text, as on the disk
};

// Walks the text a text-mode stream reads of a file (`text`, see
// text_data) as a rewrite reads it, in the pieces of at most 999 characters
// that text mode hands out: what stands before the first header goes to
// `before` (once, possibly empty), then each section, once complete, to
// `section` (the record is reused from one section to the next). A header is
// a piece that, after its leading white space, is '[' and at least one
// character that is not ']'. `section` returns false to end the walk; the
// walk then returns false.
bool walk_sections(std::string_view text, const std::function<void(std::string_view)>& before,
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
  bool operator==(const suffix_format_t&) const = default;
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

// Every format a pattern can ask for that writes `suffix` for variant 0,
// one of each group that writes the same for every number (as "%d", "%i",
// "%1d" and "%.1d" do); the format without a conversion among them. For the
// undo, which knows the suffixes a run wrote but not its pattern.
std::vector<suffix_format_t> suffix_formats_writing(std::string_view suffix);

// --- Settings -----------------------------------------------------------------

// The tool's settings from the section "velkinor" of the store.
struct variant_settings_t {
  bool read = false;  // all present and sound
  // When not read: the one line that says why, naming the settings file
  // ("ERROR: can't find num_sections in ./velkinor.ltx"), without its line
  // break.
  std::string refusal;
  suffix_format_t suffix;
  std::string suffix_text;  // as the settings file gives it
  int num_sections = 0;
  float dispersion_factor = 0.0F;
  std::vector<std::string> skipped;  // skip_sections: names that never get variants
};

// The largest num_sections that a run takes: more variants than that for
// each weapon is no grading, and the text of a few weapons would already
// run to megabytes.
inline constexpr int largest_num_sections = 10000;

// One key of the settings section, as the table of keys (settings_keys.def)
// gives it.
struct setting_key_t {
  std::string_view name;
  bool required = true;      // a run stops without it; an optional key may be left out
  std::string_view shipped;  // its value in the settings file the program ships with
  std::string_view comment;  // what that file says of it
  std::string_view meaning;  // what the help says of it
  // Reads `value` into `settings`; returns why the value is refused, or
  // nothing when it is sound.
  std::string (*read)(std::string_view value, variant_settings_t& settings);
};

// The keys, in the order they are read and shown.
std::span<const setting_key_t> setting_keys();

// Reads the settings from `data`, which loaded them from the file `file`:
// the first required key missing, or the first value refused, makes the
// refusal.
variant_settings_t read_settings(const ltx_data_t& data, std::string_view file);

// The settings as `data` holds them, for people:
// "suffix_format = _v%d, num_sections = 4, dispersion_factor = 0.5", a
// required key that is not there "num_sections missing" (an optional one is
// shown only when given); "no section [velkinor]".
std::string settings_as_given(const ltx_data_t& data);

// The line a run prints once, before the messages of its first section:
// "dispersion_factor = %f" with its line break.
std::string settings_line(const variant_settings_t& settings);

// --- What a run writes and drops ---------------------------------------------
//
// The one owner of a run's rules: which sections are weapons, which are left
// out as an earlier run's variants, and the text of a variant. The rewrite,
// --check, --diff and the undo all render through process_chunk.

// The value of the line `key` of `sect`; none when the line is missing or
// has no value.
std::optional<std::string_view> value_of(const ltx_sect_t& sect, std::string_view key);

// The weapon's dispersion when the store's `sect` is a weapon: its
// ammo_mag_size is there and not 0, and its fire_dispersion_base is a
// number; none otherwise.
std::optional<float> weapon_dispersion(const ltx_sect_t& sect);

// True when `settings` name the section `name` in skip_sections: it is kept
// as it is, weapon or not, whatever its name.
bool is_skipped(const variant_settings_t& settings, std::string_view name);

// True when a run with `settings` leaves out the section named `name`, as
// an earlier run's variant: it is not skipped, and its name holds the suffix
// of a variant from 0 to num_sections + 999.
bool is_left_out(const variant_settings_t& settings, std::string_view name);

// How much each variant's dispersion falls below the one before: the
// weapon's dispersion `disp` times `factor`, over `num_sections`, in double
// and then as a float.
float variant_decrement(float factor, float disp, int num_sections);

// The lines of a variant after its header, as a run writes them.
inline constexpr std::string_view variant_dispersion_key = "fire_dispersion_base = ";
inline constexpr std::string_view variant_quest_line = "quest_item           = true";

// A section's text read as a variant that a run wrote: its header
// "[<name>]:<weapon>", where the name begins with the weapon's, and, when
// the rest is "fire_dispersion_base = <number>", the quest line and one
// empty line as a run writes them, the number. Lines may end in CR LF, as a
// run writes them, or in LF, as an editor may leave them.
struct variant_text_t {
  std::string_view name;  // as the header gives it: a suffix may hold a ']'
  std::string_view weapon;
  std::optional<std::string_view> number;
  std::size_t number_at = 0;  // where the number stands in the text
};

// `raw`, a section's text, as a variant a run wrote; none when its header is
// not a variant's.
std::optional<variant_text_t> as_written_variant(std::string_view raw);

// A run of a file's new text: bytes of its old text (written with CR LF
// line breaks) or of the text the rendering added.
struct render_run_t {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool added = false;  // [begin, end) of `rendered_file_t::added`, else of the old text
};

// A message a rendering prints, in its order: progress, or a problem (which
// --check shows too).
struct render_message_t {
  bool problem = false;
  std::string text;  // with its line break
  // Said only when the file is rewritten: what a rewrite drops, which a
  // file left as it is keeps.
  bool if_rewritten = false;
};

// What a rewrite makes of one file, before anything is written: the new
// text as runs (a dropped section is the gap between two runs of old text),
// what the rewrite prints, and whether a section got variants.
struct rendered_file_t {
  std::string_view text;  // the old text it is rendered from
  std::vector<render_run_t> runs;
  std::string added;  // the variants, with CR LF line breaks
  std::vector<render_message_t> messages;
  bool changed = false;  // a section got variants
  bool has_sections = false;
  std::size_t weapons = 0;   // sections followed by variants
  std::size_t variants = 0;  // variant sections written
};

// Adds the section `chunk`, a view of `out.text`, to `out` unchanged.
void write_chunk(const chunk_t& chunk, rendered_file_t& out);

// Adds to `out` what the new file receives for `chunk`, by `settings` (read):
// nothing for a variant left by an earlier run, the section unchanged, or
// the section followed by `num_sections` + 1 variants, which sets
// `changed`; with the messages.
void process_chunk(const chunk_t& chunk, const ltx_data_t& data, const variant_settings_t& settings,
                   rendered_file_t& out);

// Renders the new text of a file whose text (text_data of its bytes) is
// `text`.
rendered_file_t render_file(std::string_view text, const ltx_data_t& data,
                            const variant_settings_t& settings);

// Makes `text` the bytes of the new text that `rendered` describes, in the
// room `text` has from an earlier file where it is enough.
void make_rendered_text(const rendered_file_t& rendered, std::string& text);

// The bytes of the new text that `rendered` describes.
std::string rendered_text(const rendered_file_t& rendered);

// The messages of `rendered` as printed: all of them, or only the problems.
std::string messages_of(const rendered_file_t& rendered, bool problems_only);

// --- Rewrite with backup ------------------------------------------------------

// The names a rewrite of one file uses, and that an undo finds beside it.
struct rewrite_names_t {
  std::string path;    // the file, as given
  std::string backup;  // "<path>.bak"
  std::string temp;    // "<path>.velkinor.tmp", the new text until it is complete
};

// Returns the names a rewrite of the file `path` uses.
rewrite_names_t rewrite_names_of(const std::string& path);

// Prints why os_read_file could not read `path` ("Error opening file
// <path>" or "Error reading <path>", with the system's reason from errno).
void report_read_failure(os_read_result result, const std::string& path);

// Whether a pass changes the disk.
enum class rewrite_mode {
  real,
  // Everything a rewrite reads and prints, nothing written: an existing
  // backup, a file gone since it was loaded, and a failure to read it still
  // stop it with the real run's messages.
  dry_run,
  // Nothing written, no backup looked for: a file whose bytes a run would
  // change is named ("F would be rewritten"), with the problems of its
  // rendering but no progress lines.
  check,
  // As `check`, with a run's messages and, for a file a run would change,
  // the unified diff on the output of os_print_output.
  diff,
};

// True for --check and --diff, which look at what a run would do.
inline bool is_look(rewrite_mode mode) {
  return mode == rewrite_mode::check || mode == rewrite_mode::diff;
}

// What a rewrite makes of a file in memory: its rendering and, when a
// section got variants, its new text.
struct rewrite_render_t {
  rendered_file_t rendered;
  std::string new_text;
};

// Renders the rewrite of a file whose text is `text` into `out`, reusing the
// room `out` has from an earlier file: a new block of memory costs a fault
// for each of its pages.
void render_rewrite(std::string_view text, const ltx_data_t& data,
                    const variant_settings_t& settings, rewrite_render_t& out);

// What a pass did, file by file, for the line that sums it up (a dry run
// counts what it would do).
struct rewrite_counts_t {
  std::size_t rewritten = 0;
  std::size_t unchanged = 0;
  std::size_t weapons = 0;
  std::size_t variants = 0;
};

// The unified diff that turns `old_bytes`, a file's bytes as on the disk,
// into `new_text`, which `rendered` made from a prefix of them (the bytes
// before a 0x1A); empty when they are the same. `path` is shown after "a/"
// and "b/" with '/' between folders and without a root, so that `patch -p1`
// and `git apply` find the file from where the run started. With `colour`,
// the lines are coloured as `git diff` colours them on a terminal.
std::string unified_diff(std::string_view path, std::string_view old_bytes,
                         const rendered_file_t& rendered, std::string_view new_text, bool colour);

// unified_diff for a file that `before` (what `before_bytes` were made
// from) rendered from `source`, a backup's text, into `after`, rendered from
// the same text by other settings (`after_bytes`: its new text, or the
// backup's own bytes when it is not changed).
std::string unified_diff_again(std::string_view path, std::string_view source,
                               const rendered_file_t& before, std::string_view before_bytes,
                               const rendered_file_t& after, std::string_view after_bytes,
                               bool colour);

// One pass over the files: what the command line asks of it, and what it
// carries from file to file. The passes and the functions under them take
// what they need from here, so that an option reaches its code in one step.
struct rewrite_run_t {
  rewrite_mode mode = rewrite_mode::real;
  bool quiet = false;   // --quiet: errors and warnings only
  bool colour = false;  // the diff goes to a terminal
  variant_settings_t settings;
  bool settings_told = false;  // settings_line has been printed
  rewrite_render_t render;     // the last file's, whose room serves the next
  rewrite_counts_t counts;     // of the files done
};

// True when a pass prints its progress ("Modifying w", the settings line,
// "disp_decr = ...", "w.ltx unchanged", "w.ltx restored"): a real or dry run
// without --quiet. A look prints only the problems.
inline bool shows_progress(const rewrite_run_t& run) {
  return !run.quiet && !is_look(run.mode);
}

// Rewrites the file at `path` in place, as `run.mode` asks: renders it from
// `loaded` (its bytes as the load read them, or none) while the file is
// still the one loaded, else from the file read again; prints the messages;
// then commits the new text when a section got variants, keeping the old
// text in "<path>.bak", or prints "<path> unchanged". Returns 0 when the
// file was rewritten or found unchanged, 1 on failure or after a stop that
// the main thread handled (`os_stop_requested`), in which case the stop line
// has been printed.
int modify_file(const std::string& path, const ltx_file_t* loaded, const ltx_data_t& data,
                rewrite_run_t& run);

// A file that a run made from its backup (the undo's check says so), made
// again from the backup with the settings in force: the backup stays as it
// is, the original.
struct rewrite_again_t {
  const ltx_file_t* backup = nullptr;  // "<path>.bak" as the load read it
  os_bytes_t file;                     // the file's bytes when it was checked
  os_file_stamp_t checked;             // and its stamp then
  variant_settings_t earlier;          // settings the earlier run can have had
};

// modify_file for a file that a run made from its backup: renders the
// backup's text (while the backup is still the one loaded and the file the
// one checked) and puts the new text in the file's place, the file keeping
// its name until the new text is complete on the disk; a stop or a failure
// leaves the file as it was. When no section gets variants now, the backup
// takes the file's name back, as a run over it would leave the file. A look
// compares with the file as it is, and its diff turns the file into the new
// text.
int modify_file_again(const std::string& path, const rewrite_again_t& again, const ltx_data_t& data,
                      rewrite_run_t& run);

// Notes the folder of `path` as one in which a name changed (a rename or a
// removal by a rewrite or an undo), for `flush_rewritten_folders`.
void note_renamed_folder(const std::string& path);

// Flushes to the disk each folder noted by `note_renamed_folder` since the
// last call (each rename a commit makes is noted), once per folder (see
// `os_sync_folder`), and forgets them. Call once a pass over the files is
// over, however it ended. Returns 0, or 1 when a folder could not be flushed
// ("Error flushing folder %s" has been printed for it; the other folders are
// still flushed).
int flush_rewritten_folders();

// --- Undo of a run ---------------------------------------------------------------

// What `check_run_output` found.
struct run_output_check_t {
  bool matches = false;
  variant_settings_t settings;  // when it matches: settings a run wrote the file with
  // When it does not: the first byte of the file that differs from what the
  // run closest to it wrote (the size of the file when the file ends there),
  // and, when that byte is where a weapon's variants begin or should begin,
  // why the weapon as loaded now does not give the file's variants (one
  // line, without its line break; empty otherwise).
  std::size_t first_change = 0;
  std::string weapon_note;
};

// Tells whether `file`, the bytes of a file as they are on the disk, is
// exactly what a run writes from `backup`, the text of its backup (text_data
// of its bytes), with the store `data` loaded as that run loaded it, for
// some settings: the suffixes and their count are taken from the first
// weapon's variants in `file`, the factor from the weapons' numbers, the
// skipped sections from those of `file` that no variants follow, and the
// backup is rendered with them by the rules every run follows
// (render_file), then compared byte for byte.
run_output_check_t check_run_output(std::string_view backup, std::string_view file,
                                    const ltx_data_t& data);

// Puts the file at `path` back as it was before the run that made
// "<path>.bak", as `run.mode` asks (real or dry run): when the file holds
// exactly what that run wrote (`check_run_output`, with `data` loaded as the
// run loaded it, the backups in place of the files), the backup is renamed
// over it in one step (a backup that is a second name of the file itself, as
// a killed run leaves it, only loses that name). A file that does not exist
// (ENOENT) beside its backup, as a kill between the two renames without hard
// links leaves it, gets the backup's name back without replacing a file.
// Once the old text is back, a "<path>.velkinor.tmp" beside it, a killed
// run's new text, is deleted. Prints one line naming the file (restored, "would
// be restored" in a dry run, no backup: progress, which --quiet leaves out;
// returns 0), or why it was not restored; a file changed after the run gets
// more, indented: its first changed line, a weapon whose values changed
// since the run if that explains it, and the command that puts the backup
// back anyway. Returns 0 when the file was restored or had no backup, 1
// otherwise; 1 without a line after a stop that the main thread is to report
// (`os_stop_requested`).
int undo_file(const std::string& path, const ltx_data_t& data, const rewrite_run_t& run);

// Before a run over the file at `path`, loaded from its backup `backup`
// (as the load read "<path>.bak"): when the file is exactly what a run wrote
// from that backup (`check_run_output`), fills `again` for
// modify_file_again and returns 0. Otherwise prints why the run cannot go on
// over it (the file changed since that run, a backup that no run made, or
// the file missing beside its backup, with `undo_command`, which puts it
// back) and returns 1.
int check_backup_for_run(const std::string& path, const ltx_file_t& backup, const ltx_data_t& data,
                         const std::string& undo_command, rewrite_again_t& again);

// Where `file` differs from what the run closest to it wrote, as `check`
// found: "first change at line N: <that line>" (or "...: the file ends
// there"), and the weapon's note on an indented line below when there is
// one; without a final line break.
std::string change_text(std::string_view file, const run_output_check_t& check);

// Undo of a run: a file goes back to its backup only when it still holds
// exactly what a rewrite made from that backup.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_console.h"
#include "platform/os_rewrite.h"
#include "platform/os_stop.h"
#include "rewrite/rewrite.h"
#include "text/text_mode.h"

namespace {

// True when `text` stands in `file` at `pos`; `pos` then moves past it.
bool match_written(std::string_view file, std::size_t& pos, std::string_view text) {
  if (file.substr(pos, text.size()) != text) return false;
  pos += text.size();
  return true;
}

// The line of `text` that begins at `pos` and ends with CR LF, without the
// break; none when the line's first LF does not end such a break. `next` is
// set to the position after the break.
std::optional<std::string_view> line_at(std::string_view text, std::size_t pos, std::size_t& next) {
  constexpr std::string_view eol = "\r\n";
  std::size_t lf = text.find('\n', pos);
  if (lf == std::string_view::npos || lf + 1 < pos + eol.size()) return std::nullopt;
  std::string_view line = text.substr(pos, lf + 1 - pos);
  if (!line.ends_with(eol)) return std::nullopt;
  next = lf + 1;
  line.remove_suffix(eol.size());
  return line;
}

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// True when `text` is something `format_fixed` prints with 5 decimals.
bool is_fixed_5(std::string_view text) {
  if (text == "inf" || text == "-inf" || text == "nan" || text == "-nan") return true;
  if (text.starts_with('-')) text.remove_prefix(1);
  std::size_t dot = text.find('.');
  return dot != std::string_view::npos && is_digits(text.substr(0, dot)) &&
         text.size() - dot - 1 == 5 && is_digits(text.substr(dot + 1));
}

// Matches what follows a variant's header line at `pos`: its dispersion
// line, its quest_item line and the blank line.
// Returns the position after them, or npos.
std::size_t match_variant_body(std::string_view text, std::size_t pos) {
  std::size_t next = 0;
  std::optional<std::string_view> line = line_at(text, pos, next);
  if (!line || !line->starts_with(variant_dispersion_key) ||
      !is_fixed_5(line->substr(variant_dispersion_key.size())))
    return std::string_view::npos;
  line = line_at(text, next, next);
  if (!line || *line != variant_quest_line) return std::string_view::npos;
  line = line_at(text, next, next);
  if (!line || !line->empty()) return std::string_view::npos;
  return next;
}

// Matches one variant of the weapon `name` as a rewrite writes it, at `pos`
// of `file`: "[" name, any suffix, "]:" name, then its body. Returns the
// position after it, or npos; `suffix` is set to the suffix.
std::size_t match_written_variant(std::string_view file, std::size_t pos, std::string_view name,
                                  std::string_view& suffix) {
  if (!file.substr(pos).starts_with('[') || file.substr(pos + 1, name.size()) != name)
    return std::string_view::npos;
  std::size_t next = 0;
  std::optional<std::string_view> header = line_at(file, pos, next);
  if (!header || header->size() < 1 + name.size() + 2 + name.size() ||
      header->substr(header->size() - name.size() - 2, 2) != "]:" || !header->ends_with(name))
    return std::string_view::npos;
  suffix = header->substr(1 + name.size(), header->size() - 2 * name.size() - 3);
  return match_variant_body(file, next);
}

// True when `chunk`, whose text as written is `text`, is exactly a variant
// that a rewrite writes, of a weapon whose name begins its own: a rewrite
// may have dropped it.
bool is_dropped_variant_shape(const chunk_t& chunk, std::string_view text) {
  if (!text.starts_with('[') || text.substr(1, chunk.name.size()) != chunk.name ||
      text.substr(1 + chunk.name.size(), 2) != "]:")
    return false;
  std::size_t next = 0;
  std::optional<std::string_view> parent = line_at(text, 3 + chunk.name.size(), next);
  if (!parent || parent->empty() || !std::string_view(chunk.name).starts_with(*parent))
    return false;
  return match_variant_body(text, next) == text.size();
}

// One way a rewrite can have written the sections read so far: where it
// ends in the file, and the suffixes of the variants that its run wrote
// after a weapon (a run writes the same ones after every weapon), once a
// section with variants has fixed them.
struct way_t {
  std::size_t end = 0;
  int suffixes = -1;  // into `undo_match_t::suffix_lists`; -1 while not fixed
  auto operator<=>(const way_t&) const = default;
};

// The search over every way at once, sorted, each once. Several ways stay
// open where a variant of one section also looks like the next section kept,
// as after a run with other settings.
struct undo_match_t {
  std::string_view file;
  std::string made;  // a section's text as written, when it had to be made
  std::vector<way_t> ways{way_t{}};
  std::vector<way_t> next;
  std::vector<std::vector<std::string_view>> suffix_lists;  // each list once
};

// The number of `suffixes` in the lists of fixed suffixes, added when new.
int suffix_list_number(undo_match_t& match, const std::vector<std::string_view>& suffixes) {
  auto found = std::find(match.suffix_lists.begin(), match.suffix_lists.end(), suffixes);
  if (found == match.suffix_lists.end())
    found = match.suffix_lists.insert(match.suffix_lists.end(), suffixes);
  return static_cast<int>(found - match.suffix_lists.begin());
}

// Adds every way that `chunk`'s output can continue `way` with: left out,
// when it may be; as it was; or as it was followed by its variants.
void add_ways_after(undo_match_t& match, const chunk_t& chunk, std::string_view text,
                    bool droppable, way_t way) {
  if (droppable) match.next.push_back(way);
  std::size_t pos = way.end;
  if (!match_written(match.file, pos, text)) return;
  match.next.push_back({pos, way.suffixes});
  // No store name holds a line break: such a section never gets variants.
  if (chunk.name.find('\n') != std::string::npos) return;
  if (!text.ends_with('\n')) {
    if (match.file.substr(pos, 2) != "\r\n") return;
    pos += 2;
  }
  const std::vector<std::string_view>* fixed =
      way.suffixes < 0 ? nullptr : &match.suffix_lists[static_cast<std::size_t>(way.suffixes)];
  std::vector<std::string_view> suffixes;
  std::string_view suffix;
  while ((pos = match_written_variant(match.file, pos, chunk.name, suffix)) !=
         std::string_view::npos) {
    suffixes.push_back(suffix);
    if (fixed == nullptr) {
      match.next.push_back({pos, suffix_list_number(match, suffixes)});
      continue;
    }
    if (suffixes.size() > fixed->size() || suffix != (*fixed)[suffixes.size() - 1]) return;
    if (suffixes.size() == fixed->size()) match.next.push_back({pos, way.suffixes});
  }
}

// Takes the next section of the backup; false once no way is left.
bool match_section(undo_match_t& match, const chunk_t& chunk) {
  std::string_view text = crlf_text(chunk.raw, match.made);
  bool droppable = is_dropped_variant_shape(chunk, text);
  match.next.clear();
  for (way_t way : match.ways) add_ways_after(match, chunk, text, droppable, way);
  std::sort(match.next.begin(), match.next.end());
  match.next.erase(std::unique(match.next.begin(), match.next.end()), match.next.end());
  match.ways.swap(match.next);
  return !match.ways.empty();
}

}  // namespace

bool check_rewrite_of(std::string_view backup, std::string_view file) {
  undo_match_t match;
  match.file = file;
  walk_sections(
      backup,
      [&](std::string_view before) {
        std::string made;
        if (!match_written(file, match.ways.front().end, crlf_text(before, made)))
          match.ways.clear();
      },
      [&](const chunk_t& chunk) { return !match.ways.empty() && match_section(match, chunk); });
  return std::any_of(match.ways.begin(), match.ways.end(),
                     [&](const way_t& way) { return way.end == file.size(); });
}

namespace {

// What the undo of one file found.
enum class undo_found {
  restorable,
  // The backup is a second name of the file itself, as a killed run leaves
  // it: the file holds its old text, and only the backup's name must go.
  same_file,
  // The file is gone and its backup is there, as a run killed between its
  // two renames (without hard links) leaves it: the backup holds the old
  // text whole.
  only_backup,
  no_backup,
  changed,
  failed,
};

// Compares the file with its backup. A failure to read either one is
// reported, but for a file that does not exist beside its backup (only "no
// such file" counts: another error may hide a file that is there).
undo_found compare_with_backup(const std::string& path, const std::string& backup) {
  os_bytes_t bytes;
  os_file_stamp_t stamp;
  switch (os_read_file(path, bytes, stamp)) {
    case os_read_result::open_failed:
    case os_read_result::not_regular:
      if (errno == ENOENT && os_exists(backup)) return undo_found::only_backup;
      report_os_error("Error opening file %s", path.c_str());
      return undo_found::failed;
    case os_read_result::read_failed:
      report_os_error("Error reading %s", path.c_str());
      return undo_found::failed;
    case os_read_result::ok:
      break;
  }
  if (!os_exists(backup)) return undo_found::no_backup;
  os_bytes_t old;
  os_file_stamp_t old_stamp;
  switch (os_read_file(backup, old, old_stamp)) {
    case os_read_result::open_failed:
    case os_read_result::not_regular:
      report_os_error("Error opening file %s", backup.c_str());
      return undo_found::failed;
    case os_read_result::read_failed:
      report_os_error("Error reading %s", backup.c_str());
      return undo_found::failed;
    case os_read_result::ok:
      break;
  }
  if (stamp.id == old_stamp.id) return undo_found::same_file;
  return check_rewrite_of(text_data(old.view()), bytes.view()) ? undo_found::restorable
                                                               : undo_found::changed;
}

// Prints that the file is restored, before the next file is begun, so that
// a stop's line never follows a restored file that was not named.
void report_restored(const std::string& path) {
  std::printf("%s restored\n", path.c_str());
  std::fflush(stdout);
}

// Removes the backup's name of a file that is its own backup.
int drop_backup_name(const std::string& path, const std::string& backup, rewrite_mode mode) {
  if (mode == rewrite_mode::real) {
    os_result_t removed = os_without_stop([&] { return os_result(os_remove(backup)); });
    if (removed.failed()) {
      report_os_result(removed, "Error removing %s", backup.c_str());
      return 1;
    }
  }
  report_restored(path);
  return 0;
}

// Gives the backup of a file that is gone its name back, never replacing a
// file that has taken the name since, then removes the temporary file of the
// killed run beside it: it can only hold that run's new text.
int move_backup_back(const std::string& path, const std::string& backup, rewrite_mode mode) {
  if (mode == rewrite_mode::dry_run) {
    report_restored(path);
    return 0;
  }
  std::string temp = rewrite_names_of(path).temp;
  os_result_t removed;
  os_result_t moved = os_without_stop([&] {
    os_result_t r = os_result(os_rename_noreplace(backup, path));
    if (!r.failed() && os_exists(temp)) removed = os_result(os_remove(temp));
    return r;
  });
  if (moved.failed()) {
    report_os_result(moved, "Error renaming %s to %s", backup.c_str(), path.c_str());
    return 1;
  }
  note_renamed_folder(path);
  if (removed.failed()) {
    report_os_result(removed, "Error removing %s", temp.c_str());
    return 1;
  }
  report_restored(path);
  return 0;
}

}  // namespace

int undo_file(const std::string& path, rewrite_mode mode) {
  std::string backup = rewrite_names_of(path).backup;
  undo_found found = compare_with_backup(path, backup);
  // A stop that came while the files were read is taken before anything
  // moves; the caller prints its line.
  if (os_stop_requested()) return 1;
  switch (found) {
    case undo_found::restorable:
      break;
    case undo_found::same_file:
      return drop_backup_name(path, backup, mode);
    case undo_found::only_backup:
      return move_backup_back(path, backup, mode);
    case undo_found::no_backup:
      std::printf("%s has no backup\n", path.c_str());
      return 0;
    case undo_found::changed:
      std::printf("ERROR: %s was changed after the run; not restored\n", path.c_str());
      return 1;
    case undo_found::failed:
      return 1;
  }
  if (mode == rewrite_mode::real) {
    os_result_t moved = os_without_stop([&] { return os_result(os_replace(backup, path)); });
    if (moved.failed()) {
      report_os_result(moved, "Error renaming %s to %s", backup.c_str(), path.c_str());
      return 1;
    }
    note_renamed_folder(path);
  }
  report_restored(path);
  return 0;
}

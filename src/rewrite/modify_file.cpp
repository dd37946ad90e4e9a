// Rewrite of one file in place, behind a backup (protocol in rewrite.h).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "rewrite/rewrite.h"
#include "text/chars.h"

namespace {

// The most memory one rewrite recorded ahead may take, its new text and its
// entries: a few of them are held at a time, on other threads, and a file
// with many variants may grow far beyond its old size.
constexpr std::size_t most_recorded = std::size_t{4} << 20;

// A new file is held in memory, unwritten, until a section changes it, or up
// to this size: a file that stays unchanged is then never written, nor
// flushed. Beyond it, the new text is written as it comes, so that memory
// stays bounded.
constexpr std::size_t held_output_limit = std::size_t{1} << 20;

// Streams the old text into the new file, section by section. `ended` means
// a write failed. Once the file is `changed`, what `out` held is written.
// The marks let a recording `out` be given to a real new file later
// (replay_rewrite) with the same writes, messages and stops.
walk_result stream_sections(os_reader_t& in, os_writer_t& out, const ltx_data_t& data,
                            variant_settings_t& settings, bool& changed) {
  auto written = [&] {
    if (changed) os_release_held(out);
    os_tape_mark(out, changed ? rewrite_mark_changed : rewrite_mark_unchanged);
    return !out.failed;
  };
  return walk_sections(
      in,
      [&](std::string_view text) {
        os_tape_mark(out, rewrite_mark_step);
        os_write_crlf(out, text);
        return written();
      },
      [&](const chunk_t& chunk) {
        os_tape_mark(out, rewrite_mark_step);
        process_chunk(chunk, data, settings, out, changed);
        return written();
      });
}

// Where a replay of a recorded rewrite stands: the settings' messages of a
// run that has read them already are skipped.
struct replay_state_t {
  bool skipping = false;
};

// Does what the mark `mark` of `recorded` stands for; how the walk ends
// there, if it does.
std::optional<walk_result> replay_mark(int mark, const rewrite_tape_t& recorded, os_writer_t& out,
                                       variant_settings_t& settings, bool& changed,
                                       replay_state_t& state) {
  switch (mark) {
    case rewrite_mark_step:
      if (os_stop_requested()) return walk_result::stopped;
      break;
    case rewrite_mark_changed:
    case rewrite_mark_unchanged:
      if (mark == rewrite_mark_changed) changed = true;
      if (changed) os_release_held(out);
      if (out.failed) return walk_result::ended;
      break;
    case rewrite_mark_settings_begin:
      state.skipping = settings.read;
      break;
    default:  // the settings read, or not
      if (!state.skipping && mark == rewrite_mark_settings_read) settings = recorded.settings;
      state.skipping = false;
      break;
  }
  return std::nullopt;
}

// Gives `out` what a rewrite recorded ahead wrote and printed, as
// stream_sections would have given it: the walk's stops are looked for at
// the same steps, a failed write ends it after the same text or section,
// and the settings' messages are printed only where the run reads them.
walk_result replay_rewrite(const rewrite_tape_t& recorded, os_writer_t& out,
                           variant_settings_t& settings, bool& changed) {
  using kind_t = os_tape_entry_t::kind_t;
  replay_state_t state;
  for (const os_tape_entry_t& entry : recorded.tape.entries) {
    std::string_view bytes(recorded.tape.bytes.data() + entry.at, entry.size);
    if (entry.kind == kind_t::mark) {
      std::optional<walk_result> ended =
          replay_mark(entry.mark, recorded, out, settings, changed, state);
      if (ended) return *ended;
    } else if (state.skipping) {
      continue;
    } else if (entry.kind == kind_t::text) {
      os_write_text(out, bytes);
    } else if (entry.kind == kind_t::crlf) {
      os_write_crlf(out, bytes);
    } else {
      os_print(out, bytes);
    }
  }
  if (os_stop_requested()) return walk_result::stopped;
  return walk_result::done;
}

// What streaming and closing both files came to.
struct copy_result_t {
  walk_result stream = walk_result::done;
  os_result_t read;   // the cause of a read failure
  os_result_t write;  // the first cause of a write, sync or close failure
};

// Streams `in` into `out` and closes both; `undo` runs before a running-out
// of memory is passed on, with both files closed.
template <typename Undo>
copy_result_t copy_and_close(os_reader_ptr in, os_writer_ptr out, const ltx_data_t& data,
                             variant_settings_t& settings, bool& changed, Undo undo,
                             const rewrite_tape_t* tape = nullptr) {
  copy_result_t result;
  try {
    result.stream = tape != nullptr ? replay_rewrite(*tape, *out, settings, changed)
                                    : stream_sections(*in, *out, data, settings, changed);
  } catch (const std::bad_alloc&) {
    in.reset();
    out.reset();
    undo();
    throw;
  }
  result.read = os_result(os_close_reader(std::move(in)));
  // An unchanged file is undone: when nothing of it was written, there is
  // nothing to flush.
  bool never_written = !changed && os_drop_held(*out);
  if (never_written) {
    result.write = os_result(os_close_writer(std::move(out)));
  } else {
    result.write = os_result(os_close_writer_synced(std::move(out)));
  }
  return result;
}

// Reports why a copy of the file `path` failed (nothing when it did not);
// true when it failed. A read failure names the file too, whichever of its
// two names was read: the backup link is gone once the failure is undone.
// A stop is told by the stop line, after the undo.
bool report_copy_failure(const copy_result_t& copy, const std::string& path) {
  if (copy.stream == walk_result::stopped) return true;
  if (copy.read.failed()) {
    report_os_result(copy.read, "Error reading %s", path.c_str());
    return true;
  }
  if (copy.write.failed()) {
    report_os_result(copy.write, "Error writing %s", path.c_str());
    return true;
  }
  return false;
}

// Streams the old text into the new file and settles how the rewrite ends:
// a failure or a stop is undone with `undo` (which returns false when a step
// of it failed), a changed file is kept with `keep`, and an unchanged one is
// undone and reported.
template <typename Undo, typename Keep>
int finish_rewrite(const rewrite_names_t& names, os_reader_ptr in, os_writer_ptr out,
                   const ltx_data_t& data, variant_settings_t& settings, const rewrite_tape_t* tape,
                   Undo undo, Keep keep) {
  bool changed = false;
  copy_result_t copy = copy_and_close(
      std::move(in), std::move(out), data, settings, changed, [&] { undo(); }, tape);
  if (report_copy_failure(copy, names.path) || os_stop_requested()) {
    bool undone = undo();
    if (os_stop_requested()) os_report_stop(names.path, undone);
    return 1;
  }
  if (changed) return keep();
  if (!undo()) return 1;
  std::printf("%s unchanged\n", names.path.c_str());
  return 0;
}

// Writes the new text, read from `read_path`, to the temporary file and ends
// the rewrite as `finish_rewrite` does. `plan` is what a stop undoes once the
// temporary file exists; `undo(temp_made)` undoes a failure or a stop. The
// rewrite recorded ahead, `tape`, stands in for reading the file only when
// the file opened is the one it read.
template <typename Undo, typename Keep>
int rewrite_through_temp(const rewrite_names_t& names, const std::string& read_path,
                         const os_undo_plan_t& plan, const ltx_data_t& data,
                         variant_settings_t& settings, const rewrite_tape_t* tape, Undo undo,
                         Keep keep) {
  os_reader_ptr in = os_open_read(read_path);
  if (!in) {
    // Named as the file: its old text is under its own name too.
    report_os_result(os_result(1), "Error opening file %s", names.path.c_str());
    undo(false);
    return 1;
  }
  os_file_stamp_t stamp;
  if (tape != nullptr && (os_file_stamp(*in, stamp) != 0 || stamp != tape->stamp)) tape = nullptr;
  os_writer_ptr out = os_without_stop([&] {
    os_writer_ptr w = os_create_like(names.temp, *in, true);
    if (w) {
      os_set_undo_plan(&plan);
      os_hold_output(*w, held_output_limit);
    }
    return w;
  });
  if (!out) {
    // Named as the file whose new text could not be begun.
    report_os_result(os_result(1), "Error opening file %s", names.path.c_str());
    in.reset();
    undo(false);
    return 1;
  }
  return finish_rewrite(
      names, std::move(in), std::move(out), data, settings, tape, [&] { return undo(true); }, keep);
}

// --- Folders to flush ------------------------------------------------------------

// The folders in which this run renamed a file, each once, in the order of
// their first rename. A run names few folders: a list is enough.
std::vector<std::string> renamed_folders;

}  // namespace

// Folders are told apart by the path's own directory text; without one it is
// the current folder (a drive alone, "C:w.ltx", is only a drive on Windows,
// which flushes no folder).
void note_renamed_folder(const std::string& path) {
  os_path_parts_t parts = os_split_path(path);
  std::string folder = parts.dir.empty() ? "." : parts.drive + parts.dir;
  if (std::find(renamed_folders.begin(), renamed_folders.end(), folder) == renamed_folders.end())
    renamed_folders.push_back(std::move(folder));
}

namespace {

// --- The file keeps its name: backup link and temporary file -------------------

// What a stop must undo once the backup link exists.
os_undo_plan_t linked_plan(const rewrite_names_t& names) {
  return {names.path, {names.temp, names.backup}, ""};
}

// Drops the temporary file (when it was made) and the backup link, so the
// file is as it was and no backup is left. Returns false when a removal failed;
// each failure is reported.
bool undo_linked(const rewrite_names_t& names, bool temp_made) {
  struct removed_t {
    os_result_t temp, backup;
  };
  removed_t removed = os_without_stop([&] {
    removed_t r;
    if (temp_made) r.temp = os_result(os_remove(names.temp));
    r.backup = os_result(os_remove(names.backup));
    os_set_undo_plan(nullptr);
    return r;
  });
  if (removed.temp.failed())
    report_os_result(removed.temp, "Error removing %s", names.temp.c_str());
  if (removed.backup.failed())
    report_os_result(removed.backup, "Error removing %s", names.backup.c_str());
  return !removed.temp.failed() && !removed.backup.failed();
}

// The new text takes the file's name; the backup link keeps the old text.
int keep_linked(const rewrite_names_t& names) {
  os_result_t replaced = os_without_stop([&] {
    os_result_t r = os_result(os_replace(names.temp, names.path));
    if (!r.failed()) os_set_undo_plan(nullptr);
    return r;
  });
  if (!replaced.failed()) {
    note_renamed_folder(names.path);
    return 0;
  }
  report_os_result(replaced, "Error renaming %s to %s", names.temp.c_str(), names.path.c_str());
  undo_linked(names, true);
  return 1;
}

// Rewrites the file once its backup link exists, reading the old text
// through the link.
int rewrite_linked(const rewrite_names_t& names, const ltx_data_t& data,
                   variant_settings_t& settings, const rewrite_tape_t* tape) {
  return rewrite_through_temp(
      names, names.backup, linked_plan(names), data, settings, tape,
      [&](bool temp_made) { return undo_linked(names, temp_made); },
      [&] { return keep_linked(names); });
}

// --- Without hard links: two renames once the new text is complete -------------

// Puts the old text back under the file's name: the backup, when the file was
// already `moved` to it, is renamed back, and the temporary file (when it was
// made) is deleted. The old text then stays under the backup name only if
// the rename back fails. Returns false when a step failed; each failure is
// reported.
bool undo_moved(const rewrite_names_t& names, bool temp_made, bool moved) {
  struct undone_t {
    os_result_t renamed, removed;
  };
  undone_t undone = os_without_stop([&] {
    undone_t r;
    if (moved) r.renamed = os_result(os_rename_noreplace(names.backup, names.path));
    if (temp_made) r.removed = os_result(os_remove(names.temp));
    os_set_undo_plan(nullptr);
    return r;
  });
  if (undone.renamed.failed())
    report_os_result(undone.renamed, "Error renaming %s to %s", names.backup.c_str(),
                     names.path.c_str());
  if (undone.removed.failed())
    report_os_result(undone.removed, "Error removing %s", names.temp.c_str());
  return !undone.renamed.failed() && !undone.removed.failed();
}

// Renames the file to its backup name, then the complete temporary file to
// the file's name. Between the two, a stop renames the backup back.
int keep_moved(const rewrite_names_t& names) {
  os_undo_plan_t between{names.path, {names.temp, ""}, names.backup};
  os_result_t moved = os_without_stop([&] {
    os_result_t r = os_result(os_rename_noreplace(names.path, names.backup));
    if (!r.failed()) os_set_undo_plan(&between);
    return r;
  });
  if (moved.failed()) {
    report_os_result(moved, "Error renaming %s to %s", names.path.c_str(), names.backup.c_str());
    undo_moved(names, true, false);
    return 1;
  }
  note_renamed_folder(names.path);
  os_result_t renamed = os_without_stop([&] {
    os_result_t r = os_result(os_rename_noreplace(names.temp, names.path));
    if (!r.failed()) os_set_undo_plan(nullptr);
    return r;
  });
  if (!renamed.failed()) return 0;
  report_os_result(renamed, "Error renaming %s to %s", names.temp.c_str(), names.path.c_str());
  undo_moved(names, true, true);
  return 1;
}

// Rewrites the file the way that needs no hard link: the file itself is read
// and keeps its name until the temporary file is complete.
int rewrite_moved(const rewrite_names_t& names, const ltx_data_t& data,
                  variant_settings_t& settings, const rewrite_tape_t* tape) {
  // Found only at the first rename otherwise, after the whole file is written.
  if (os_exists(names.backup)) {
    report_os_result({EEXIST}, "Error renaming %s to %s", names.path.c_str(), names.backup.c_str());
    return 1;
  }
  return rewrite_through_temp(
      names, names.path, {names.path, {names.temp, ""}, ""}, data, settings, tape,
      [&](bool temp_made) { return undo_moved(names, temp_made, false); },
      [&] { return keep_moved(names); });
}

// --- A dry run ---------------------------------------------------------------

// Goes through the file as a rewrite would, writing nothing anywhere, and
// meets what the rewrite would meet with its messages: the backup link's
// failures first (in the order the link finds them), then the reading of
// the old text, named as the file as the rewrite names it.
int dry_run_file(const rewrite_names_t& names, const ltx_data_t& data,
                 variant_settings_t& settings) {
  os_result_t source = os_result(os_check_link_source(names.path));
  if (source.failed() || os_exists(names.backup)) {
    report_os_result(source.failed() ? source : os_result_t{EEXIST}, "Error renaming %s to %s",
                     names.path.c_str(), names.backup.c_str());
    return 1;
  }
  os_reader_ptr in = os_open_read(names.path);
  if (!in) {
    report_os_result(os_result(1), "Error opening file %s", names.path.c_str());
    return 1;
  }
  bool changed = false;
  copy_result_t copy =
      copy_and_close(std::move(in), os_open_discard(), data, settings, changed, [] {});
  if (copy.stream == walk_result::stopped) {
    os_report_stop("", true);
    return 1;
  }
  if (report_copy_failure(copy, names.path)) return 1;
  if (!changed) std::printf("%s unchanged\n", names.path.c_str());
  return 0;
}

}  // namespace

std::unique_ptr<rewrite_tape_t> record_rewrite(const std::string& path, const ltx_data_t& data,
                                               os_read_buffer_t& buffer) {
  os_reader_ptr in = os_open_read_regular(path, buffer);
  if (!in) return nullptr;
  auto recorded = std::make_unique<rewrite_tape_t>();
  if (os_file_stamp(*in, recorded->stamp) != 0) return nullptr;
  // A new text the record cannot hold is left to the rewrite, which
  // streams it; room for the rest at once, as growing it would leave freed
  // blocks of every size behind in the thread's memory.
  recorded->tape.most = most_recorded;
  recorded->tape.bytes.reserve(
      std::min<std::size_t>(static_cast<std::size_t>(recorded->stamp.size) + 4096, most_recorded));
  os_writer_ptr out = os_open_tape(recorded->tape);
  bool changed = false;
  walk_result walked = stream_sections(*in, *out, data, recorded->settings, changed);
  // A file that fails to read is left to the rewrite, which reports it.
  if (os_close_reader(std::move(in)) != 0 || walked != walk_result::done) return nullptr;
  return recorded;
}

rewrite_names_t rewrite_names_of(const std::string& path) {
  return {path, path + ".bak", path + ".velkinor.tmp"};
}

int modify_file(const std::string& path, const ltx_data_t& data, variant_settings_t& settings,
                rewrite_mode mode, const rewrite_tape_t* tape) {
  rewrite_names_t names = rewrite_names_of(path);
  if (mode == rewrite_mode::dry_run) return dry_run_file(names, data, settings);
  os_undo_plan_t plan = linked_plan(names);
  os_result_t linked = os_without_stop([&] {
    os_result_t r = os_result(os_link_noreplace(path, names.backup));
    if (!r.failed()) os_set_undo_plan(&plan);
    return r;
  });
  if (!linked.failed()) return rewrite_linked(names, data, settings, tape);
  if (os_link_unsupported(linked.error)) return rewrite_moved(names, data, settings, tape);
  // The same words as the move that this link stands in for.
  report_os_result(linked, "Error renaming %s to %s", path.c_str(), names.backup.c_str());
  return 1;
}

int flush_rewritten_folders() {
  int status = 0;
  for (const std::string& folder : renamed_folders) {
    if (os_sync_folder(folder) != 0) {
      report_os_result(os_result(1), "Error flushing folder %s", folder.c_str());
      status = 1;
    }
  }
  renamed_folders.clear();
  return status;
}

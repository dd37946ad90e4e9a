// Rewrite of one file in place: rendered in memory, then committed behind a
// backup (protocol in rewrite.h).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/os_console.h"
#include "platform/os_rewrite.h"
#include "platform/os_stop.h"
#include "rewrite/rewrite.h"
#include "text/text_mode.h"

namespace {

// The new text goes to the disk in writes of this size, with a look for a
// stop between them: a stop that the main thread handles (Windows) is taken
// while the file is still being written.
constexpr std::size_t write_block = std::size_t{1} << 16;

// True when `path` still names the file of stamp `was`.
bool is_unchanged(const std::string& path, const os_file_stamp_t& was) {
  os_file_stamp_t now;
  return os_stamp_of(path, now) == 0 && now == was;
}

// --- The old text -----------------------------------------------------------

// The text a file is rendered from, and the stamp of the file it is.
struct old_text_t {
  std::string_view bytes;  // the whole file, as on the disk
  std::string_view text;   // what is rendered from: the bytes before a 0x1A
  os_file_stamp_t stamp;
  os_bytes_t read_again;  // the bytes, when the file had to be read again
};

// The bytes of the file `path`: those the load read while the file is
// still the one loaded, else the file read again. False, after the
// message, when it cannot be read.
bool read_old_text(const std::string& path, const ltx_file_t* loaded, old_text_t& old) {
  if (loaded != nullptr && is_unchanged(path, loaded->stamp)) {
    old.bytes = loaded->bytes.view();
    old.text = loaded->text;
    old.stamp = loaded->stamp;
    return true;
  }
  os_read_result read = os_read_file(path, old.read_again, old.stamp);
  if (read != os_read_result::ok) {
    report_read_failure(read, path);
    return false;
  }
  old.bytes = old.read_again.view();
  old.text = text_data(old.bytes);
  return true;
}

// --- Writing the new text -----------------------------------------------------

// Names the temporary file that a killed run left beside the file, which the
// new one replaces: it only ever holds a part of a new text.
void warn_of_killed_runs_temp(const rewrite_names_t& names) {
  if (os_exists(names.temp))
    std::printf("WARNING: %s, left by a run that was killed, is replaced\n", names.temp.c_str());
}

// How writing the temporary file ended.
enum class written_t { done, not_made, failed, stopped };

// Creates the temporary file with the permissions of `original`, making
// `plan` what a stop undoes once it exists, then writes `text` to it and
// flushes it. Reports a failure: of the temporary file, which is what could
// not be made (in a folder without room or rights, say), or of the writes.
written_t write_temp(const rewrite_names_t& names, const std::string& original,
                     const os_undo_plan_t& plan, std::string_view text) {
  warn_of_killed_runs_temp(names);
  std::fflush(stdout);
  os_new_file_ptr file = os_without_stop([&] {
    os_new_file_ptr made = os_create_like(names.temp, original, true);
    if (made) os_set_undo_plan(&plan);
    return made;
  });
  if (!file) {
    report_os_error("Error creating %s", names.temp.c_str());
    return written_t::not_made;
  }
  for (std::size_t at = 0; at < text.size(); at += write_block) {
    if (os_stop_requested()) return written_t::stopped;
    if (os_write_new_file(*file, text.substr(at, write_block)) != 0) {
      report_os_error("Error writing %s", names.path.c_str());
      return written_t::failed;
    }
  }
  if (os_close_new_file(std::move(file), true) != 0) {
    report_os_error("Error writing %s", names.path.c_str());
    return written_t::failed;
  }
  // A stop that came while the bytes went to the disk is taken before the
  // new text takes the file's name.
  return os_stop_requested() ? written_t::stopped : written_t::done;
}

// Reports that the file behind the name is no longer the one the new text
// was rendered from.
void report_changed_meanwhile(const std::string& path) {
  std::printf("%s changed during the run; it is left as it is\n", path.c_str());
}

// --- Folders to flush ------------------------------------------------------------

// The folders in which this run renamed a file, each once, in the order of
// their first rename. A run names few folders: a list is enough.
std::vector<std::string> renamed_folders;

}  // namespace

// Folders are told apart by the path's own folder text; without one it is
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

// The complete new text takes the file's name in one rename; when that
// fails, `undo` puts things back.
template <typename Undo>
int take_the_name(const rewrite_names_t& names, Undo undo) {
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
  undo();
  return 1;
}

// The new text takes the file's name; the backup link keeps the old text.
int keep_linked(const rewrite_names_t& names) {
  return take_the_name(names, [&] { undo_linked(names, true); });
}

// Ends a commit whose temporary file was being written: undone after a
// failure or a stop (`undo(temp_made)` returns false when a step of it
// failed), kept with `keep` otherwise.
template <typename Undo, typename Keep>
int finish_commit(const rewrite_names_t& names, written_t written, Undo undo, Keep keep) {
  if (written == written_t::done) return keep();
  bool undone = undo(written != written_t::not_made);
  if (written == written_t::stopped) os_report_stop(names.path, undone);
  return 1;
}

// Commits the new text once the backup link exists.
int commit_linked(const rewrite_names_t& names, std::string_view text,
                  const os_file_stamp_t& from) {
  if (!is_unchanged(names.backup, from)) {
    report_changed_meanwhile(names.path);
    undo_linked(names, false);
    return 1;
  }
  written_t written = write_temp(names, names.backup, linked_plan(names), text);
  return finish_commit(
      names, written, [&](bool temp_made) { return undo_linked(names, temp_made); },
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

// Commits the new text the way that needs no hard link: the file keeps its
// name until the temporary file is complete.
int commit_moved(const rewrite_names_t& names, std::string_view text, const os_file_stamp_t& from) {
  // Found only at the first rename otherwise, after the whole file is written.
  if (os_exists(names.backup)) {
    report_os_result({EEXIST}, "Error renaming %s to %s", names.path.c_str(), names.backup.c_str());
    return 1;
  }
  if (!is_unchanged(names.path, from)) {
    report_changed_meanwhile(names.path);
    return 1;
  }
  written_t written = write_temp(names, names.path, {names.path, {names.temp, ""}, ""}, text);
  return finish_commit(
      names, written, [&](bool temp_made) { return undo_moved(names, temp_made, false); },
      [&] { return keep_moved(names); });
}

// Puts the new text `text`, rendered from the file of stamp `from`, in the
// place of the file's old text, keeping that in the backup.
int commit_rewrite(const rewrite_names_t& names, std::string_view text,
                   const os_file_stamp_t& from) {
  os_undo_plan_t plan = linked_plan(names);
  os_result_t linked = os_without_stop([&] {
    os_result_t r = os_result(os_link_noreplace(names.path, names.backup));
    if (!r.failed()) os_set_undo_plan(&plan);
    return r;
  });
  if (!linked.failed()) return commit_linked(names, text, from);
  if (os_link_unsupported(linked.error)) return commit_moved(names, text, from);
  // The same words as the move that this link stands in for.
  report_os_result(linked, "Error renaming %s to %s", names.path.c_str(), names.backup.c_str());
  return 1;
}

// What a commit would meet first, changing nothing: the backup link's
// failures, in the order the link finds them.
int check_commit(const rewrite_names_t& names) {
  os_result_t source = os_result(os_check_link_source(names.path));
  if (!source.failed() && !os_exists(names.backup)) {
    warn_of_killed_runs_temp(names);
    return 0;
  }
  report_os_result(source.failed() ? source : os_result_t{EEXIST}, "Error renaming %s to %s",
                   names.path.c_str(), names.backup.c_str());
  return 1;
}

// Prints what the rewrite of a file prints: the settings, once a run has
// met its first section, then the file's own messages; the problems alone
// without progress.
void print_messages(const rendered_file_t& rendered, rewrite_run_t& run) {
  bool progress = shows_progress(run);
  if (progress && rendered.has_sections && !run.settings_told) {
    os_print(settings_line(run.settings));
    run.settings_told = true;
  }
  os_print(messages_of(rendered, !progress));
}

// "w.ltx unchanged", as progress.
void report_unchanged(const std::string& path, const rewrite_run_t& run) {
  if (shows_progress(run)) std::printf("%s unchanged\n", path.c_str());
}

// Counts a file that a run rewrites, or would rewrite.
void count_rewritten(const rendered_file_t& rendered, rewrite_counts_t& counts) {
  ++counts.rewritten;
  counts.weapons += rendered.weapons;
  counts.variants += rendered.variants;
}

// Tells that a rewrite leaves out what follows a byte 0x1A, where text
// mode stops reading: but for one such byte at the very end, the old mark of
// a file's end, which holds nothing.
void warn_of_dropped_tail(const std::string& path, std::string_view bytes, std::string_view text,
                          rendered_file_t& rendered) {
  std::size_t after = bytes.size() - text.size();
  if (!rendered.changed || after <= 1) return;
  std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  rendered.messages.push_back(
      {true, "WARNING: " + path + ": a byte 0x1A on line " + std::to_string(line) +
                 " ends the text a rewrite keeps; the " + std::to_string(after - 1) +
                 " bytes after it are left out\n"});
}

// A look at what a run would make of the file, whose bytes are `before`:
// `after`, and the diff between them from `diff`. Nothing is written.
template <typename Diff>
int preview_file(const std::string& path, std::string_view before, std::string_view after,
                 rewrite_run_t& run, Diff diff) {
  const rendered_file_t& rendered = run.render.rendered;
  print_messages(rendered, run);
  if (after == before) {
    ++run.counts.unchanged;
    return 0;
  }
  count_rewritten(rendered, run.counts);
  if (run.mode == rewrite_mode::check) {
    std::printf("%s would be rewritten\n", path.c_str());
    return 0;
  }
  std::fflush(stdout);
  if (os_print_output(diff()) != 0) {
    report_os_error("Error writing the diff of %s", path.c_str());
    return 1;
  }
  return 0;
}

// --- Made again from the backup -------------------------------------------------

// Commits `text` over the file that a run made from its backup, which stays
// as it is: the file keeps its name until the new text is complete, and
// must still be the file of stamp `checked`.
int commit_again(const rewrite_names_t& names, std::string_view text,
                 const os_file_stamp_t& checked) {
  os_undo_plan_t plan{names.path, {names.temp, ""}, ""};
  written_t written = write_temp(names, names.path, plan, text);
  auto undo = [&](bool temp_made) {
    os_result_t removed = os_without_stop([&] {
      os_result_t r = temp_made ? os_result(os_remove(names.temp)) : os_result_t{};
      os_set_undo_plan(nullptr);
      return r;
    });
    if (removed.failed()) report_os_result(removed, "Error removing %s", names.temp.c_str());
    return !removed.failed();
  };
  auto keep = [&] {
    if (!is_unchanged(names.path, checked)) {
      report_changed_meanwhile(names.path);
      undo(true);
      return 1;
    }
    return take_the_name(names, [&] { undo(true); });
  };
  return finish_commit(names, written, undo, keep);
}

// Gives the file its backup's text back, as a run over the backup leaves a
// file in which no section gets variants: the backup takes the file's name.
int put_backup_back(const rewrite_names_t& names, const rewrite_run_t& run) {
  if (shows_progress(run))
    std::printf("%s unchanged: no section gets variants now; %s takes its name back\n",
                names.path.c_str(), names.backup.c_str());
  if (run.mode != rewrite_mode::real) return 0;
  std::fflush(stdout);
  os_result_t moved =
      os_without_stop([&] { return os_result(os_replace(names.backup, names.path)); });
  if (moved.failed()) {
    report_os_result(moved, "Error renaming %s to %s", names.backup.c_str(), names.path.c_str());
    return 1;
  }
  note_renamed_folder(names.path);
  return 0;
}

}  // namespace

rewrite_names_t rewrite_names_of(const std::string& path) {
  return {path, path + ".bak", path + ".velkinor.tmp"};
}

void report_read_failure(os_read_result result, const std::string& path) {
  report_os_error(
      result == os_read_result::read_failed ? "Error reading %s" : "Error opening file %s",
      path.c_str());
}

void render_rewrite(std::string_view text, const ltx_data_t& data,
                    const variant_settings_t& settings, rewrite_render_t& out) {
  out.rendered = render_file(text, data, settings);
  out.new_text.clear();
  if (out.rendered.changed) make_rendered_text(out.rendered, out.new_text);
}

int modify_file(const std::string& path, const ltx_file_t* loaded, const ltx_data_t& data,
                rewrite_run_t& run) {
  old_text_t old;
  if (!read_old_text(path, loaded, old)) return 1;
  render_rewrite(old.text, data, run.settings, run.render);
  warn_of_dropped_tail(path, old.bytes, old.text, run.render.rendered);
  if (is_look(run.mode)) {
    std::string_view after = run.render.rendered.changed ? run.render.new_text : old.bytes;
    return preview_file(path, old.bytes, after, run, [&] {
      return unified_diff(path, old.bytes, run.render.rendered, run.render.new_text, run.colour);
    });
  }
  const rendered_file_t& rendered = run.render.rendered;
  print_messages(rendered, run);
  if (!rendered.changed) {
    report_unchanged(path, run);
    ++run.counts.unchanged;
    return 0;
  }
  rewrite_names_t names = rewrite_names_of(path);
  int status = 0;
  if (run.mode == rewrite_mode::dry_run) {
    status = check_commit(names);
  } else {
    std::fflush(stdout);
    status = commit_rewrite(names, run.render.new_text, old.stamp);
  }
  if (status == 0) count_rewritten(rendered, run.counts);
  return status;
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

int modify_file_again(const std::string& path, const rewrite_again_t& again, const ltx_data_t& data,
                      rewrite_run_t& run) {
  rewrite_names_t names = rewrite_names_of(path);
  const ltx_file_t& backup = *again.backup;
  if (!is_unchanged(names.backup, backup.stamp)) {
    report_changed_meanwhile(names.backup);
    return 1;
  }
  if (!is_unchanged(path, again.checked)) {
    report_changed_meanwhile(path);
    return 1;
  }
  std::string_view current = again.file.view();
  render_rewrite(backup.text, data, run.settings, run.render);
  const rendered_file_t& rendered = run.render.rendered;
  // What a run over the backup leaves under the file's name. (What follows
  // a byte 0x1A in the backup was left out, and told, by the run that made
  // the file: no warning again.)
  std::string_view after = rendered.changed ? run.render.new_text : backup.bytes.view();
  if (is_look(run.mode)) {
    return preview_file(path, current, after, run, [&] {
      return unified_diff_again(path, backup.text, render_file(backup.text, data, again.earlier),
                                current, rendered, after, run.colour);
    });
  }
  print_messages(rendered, run);
  if (!rendered.changed) {
    ++run.counts.unchanged;
    return put_backup_back(names, run);
  }
  int status = 0;
  if (after == current) {
    // Already what the run makes: nothing to write.
  } else if (run.mode == rewrite_mode::real) {
    std::fflush(stdout);
    status = commit_again(names, after, again.checked);
  } else {
    warn_of_killed_runs_temp(names);
  }
  if (status == 0) count_rewritten(rendered, run.counts);
  return status;
}

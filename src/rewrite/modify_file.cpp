// Rewrite of one file in place, behind a backup (protocol in rewrite.h).
#include <cerrno>
#include <cstdio>
#include <new>
#include <optional>

#include "rewrite/rewrite.h"
#include "text/chars.h"

namespace {

// Moves the backup back to the file's own name after a failed rewrite.
void restore_backup(const std::string& backup, const std::string& path) {
  if (os_rename_noreplace(backup, path) != 0) {
    report_os_error("Error renaming %s to %s", backup.c_str(), path.c_str());
  }
}

// Deletes the partial new file, then restores the backup; `errno` is kept
// for the message that follows.
void undo_rewrite(const std::string& backup, const std::string& path) {
  int saved = errno;
  if (os_remove(path) != 0) {
    report_os_error("Error removing %s", path.c_str());
  } else {
    restore_backup(backup, path);
  }
  errno = saved;
}

// The section name when `piece` is a section header line, as read.
std::optional<std::string_view> header_name(std::string_view piece) {
  std::optional<ltx_header_t> header = ltx_header_name(skip_space(piece));
  if (!header) return std::nullopt;
  return header->name;
}

// What went wrong while streaming the backup into the new file.
enum class stream_result { ok, read_failed, write_failed };

// Streams the backup into the new file, section by section.
stream_result stream_sections(os_reader_t& in, os_writer_t& out, const ltx_data_t& data,
                              variant_settings_t& settings, bool& changed) {
  std::optional<chunk_t> chunk;
  std::string_view line;
  while (!out.failed && os_read_piece(in, line)) {
    if (std::optional<std::string_view> name = header_name(line)) {
      if (chunk) {
        process_chunk(*chunk, data, settings, out, changed);
        reset_chunk(*chunk, *name);
      } else {
        chunk = create_chunk(*name);
      }
    }
    if (chunk) {
      add_line_to_chunk(*chunk, line);
    } else {
      os_write_text(out, line);
    }
  }
  if (chunk && !out.failed && !os_reader_failed(in)) {
    process_chunk(*chunk, data, settings, out, changed);
  }
  if (out.failed) return stream_result::write_failed;
  return os_reader_failed(in) ? stream_result::read_failed : stream_result::ok;
}

// Streams and closes both files, undoing the rewrite on any failure.
int rewrite_from_backup(os_reader_ptr in, os_writer_ptr out, const std::string& path,
                        const std::string& backup, const ltx_data_t& data,
                        variant_settings_t& settings, bool& changed) {
  stream_result result = stream_result::ok;
  try {
    result = stream_sections(*in, *out, data, settings, changed);
  } catch (const std::bad_alloc&) {
    in.reset();
    out.reset();
    undo_rewrite(backup, path);
    throw;
  }
  int read_error = result == stream_result::read_failed ? errno : 0;
  os_close_reader(std::move(in));
  bool write_failed = os_close_writer(std::move(out)) != 0;
  if (result == stream_result::read_failed) {
    errno = read_error;
    undo_rewrite(backup, path);
    report_os_error("Error reading %s", backup.c_str());
    return 1;
  }
  if (write_failed) {
    undo_rewrite(backup, path);
    report_os_error("Error writing %s", path.c_str());
    return 1;
  }
  return 0;
}

// Puts the old file back when no weapon got variants.
int restore_unchanged(const std::string& path, const std::string& backup) {
  if (os_remove(path) != 0) {
    report_os_error("Error removing %s", path.c_str());
    return 1;
  }
  if (os_rename_noreplace(backup, path) != 0) {
    report_os_error("Error renaming %s to %s", backup.c_str(), path.c_str());
    return 1;
  }
  std::printf("%s unchanged\n", path.c_str());
  return 0;
}

}  // namespace

int modify_file(const std::string& path, const ltx_data_t& data, variant_settings_t& settings) {
  std::string backup = path + ".bak";
  if (os_rename_noreplace(path, backup) != 0) {
    report_os_error("Error renaming %s to %s", path.c_str(), backup.c_str());
    return 1;
  }
  os_reader_ptr in = os_open_read(backup);
  if (!in) {
    report_os_error("Error opening file %s", backup.c_str());
    restore_backup(backup, path);
    return 1;
  }
  os_writer_ptr out = os_open_write(path);
  if (!out) {
    report_os_error("Error opening file %s", path.c_str());
    in.reset();
    restore_backup(backup, path);
    return 1;
  }
  bool changed = false;
  if (rewrite_from_backup(std::move(in), std::move(out), path, backup, data, settings, changed) !=
      0)
    return 1;
  if (changed) return 0;
  return restore_unchanged(path, backup);
}

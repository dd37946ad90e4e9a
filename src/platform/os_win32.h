// What the Windows files of the operating-system layer share: the one place
// where a path of the tool (UTF-8) becomes a path of the system (UTF-16),
// the conversions of text, and Win32 errors as `errno` values.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// The UTF-16 form of `text`, read in `code_page`.
std::wstring os_wide_text(std::string_view text, UINT code_page);

// The UTF-8 form of `wide`.
std::string os_utf8_text(std::wstring_view wide);

// The system's form of the tool's `path`: its UTF-16 form, or the
// extended-length form of its full path when the path is too long for the
// ordinary form (os_long_path_form).
std::wstring os_wide_path(const std::string& path);

// False, with `errno` set to ENAMETOOLONG, when `path` is longer than any
// path of the system (32,767 UTF-16 units, even in the extended form), so
// that every system says so the same way (Wine cuts such a path and then
// finds no such folder).
bool os_fits_the_system(const std::wstring& path);

// The errno value for a Win32 error of opening, listing, renaming or deleting.
int os_errno_from_win32(DWORD code);

// Sets `errno` from the calling thread's last Win32 error; returns 1, the
// result of a failed call of this layer.
int os_fail_with_last_error();

// The second try of `os_replace` when `to` (of the attributes `attributes`)
// is read-only, as Windows never replaces such a file: the attribute is
// lifted from the old file for the move and put back on it afterwards,
// moved or not, so that the old file keeps it under its other name (the
// backup) and the new file under `to` does not get it. Returns 0, or 1 with
// `errno` set. Apart for tests, as Wine replaces a read-only file at once.
int os_replace_read_only(const std::wstring& from, const std::wstring& to, DWORD attributes);

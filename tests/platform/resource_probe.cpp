// Shows the resources of a Windows program as the system reads them, for the
// command-line tests of what Explorer's Properties show and of the manifest:
//
//   resource_probe PROGRAM.exe
//
// prints, one a line, "file version A.B.C.D" and "product version A.B.C.D"
// (the fixed fields), "NAME: TEXT" for each string of the version resource
// (or "NAME missing"), "manifest resources: ID ..." (the ids of its
// RT_MANIFEST resources) and then, after a line "manifest 1:", the text of
// manifest 1 as it is stored. Its output is UTF-8 with LF line ends.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8_text(const wchar_t* wide) {
  int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
  text.pop_back();  // the terminating NUL
  return text;
}

void print_version(const char* label, DWORD high, DWORD low) {
  std::printf("%s %u.%u.%u.%u\n", label, HIWORD(high), LOWORD(high), HIWORD(low), LOWORD(low));
}

void print_version_resource(const std::wstring& program) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  if (size == 0) {
    std::printf("no version resource (error %lu)\n", GetLastError());
    return;
  }
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(program.c_str(), 0, size, block.data())) {
    std::printf("no version resource (error %lu)\n", GetLastError());
    return;
  }
  void* value = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    if (fixed->dwSignature != VS_FFI_SIGNATURE)
      std::printf("fixed fields with a wrong signature\n");
    print_version("file version", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    print_version("product version", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  } else {
    std::printf("no fixed fields\n");
  }
  // The strings are under the first language and code page the resource names.
  char table[16] = "040904B0";
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) &&
      length >= 2 * sizeof(WORD)) {
    const auto* translation = static_cast<const WORD*>(value);
    std::snprintf(table, sizeof table, "%04X%04X", translation[0], translation[1]);
  } else {
    std::printf("no translation\n");
  }
  for (const wchar_t* name : {L"FileVersion", L"ProductVersion", L"ProductName", L"FileDescription",
                              L"LegalCopyright", L"OriginalFilename", L"InternalName"}) {
    std::wstring query = L"\\StringFileInfo\\";
    for (const char* c = table; *c != '\0'; ++c) query += static_cast<wchar_t>(*c);
    query += std::wstring(L"\\") + name;
    if (VerQueryValueW(block.data(), query.c_str(), &value, &length) && length > 0) {
      std::printf("%s: %s\n", utf8_text(name).c_str(),
                  utf8_text(static_cast<const wchar_t*>(value)).c_str());
    } else {
      std::printf("%s missing\n", utf8_text(name).c_str());
    }
  }
}

constexpr WORD manifest_type = 24;  // RT_MANIFEST

BOOL CALLBACK print_manifest_id(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR) {
  if (IS_INTRESOURCE(name)) {
    std::printf(" %u", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name)));
  } else {
    std::printf(" %s", utf8_text(name).c_str());
  }
  return TRUE;
}

void print_manifest(const std::wstring& program) {
  HMODULE module = LoadLibraryExW(program.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) {
    std::printf("cannot load the program's resources (error %lu)\n", GetLastError());
    return;
  }
  std::printf("manifest resources:");
  EnumResourceNamesW(module, MAKEINTRESOURCEW(manifest_type), print_manifest_id, 0);
  std::printf("\n");
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(manifest_type));
  HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  const void* text = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (text == nullptr) {
    std::printf("no manifest 1\n");
  } else {
    std::printf("manifest 1:\n");
    std::fwrite(text, 1, SizeofResource(module, found), stdout);
  }
  FreeLibrary(module);
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count != 2) {
    std::fprintf(stderr, "usage: resource_probe PROGRAM.exe\n");
    return 2;
  }
  std::wstring program = args[1];
  LocalFree(args);
  if (GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr, "no such file: %s\n", utf8_text(program.c_str()).c_str());
    return 2;
  }
  print_version_resource(program);
  print_manifest(program);
  std::fflush(stdout);
  return 0;
}

#include <cstdio>
#include <string>
#include <vector>

#include "ltx/ltx.h"
#include "platform/os.h"
#include "rewrite/rewrite.h"
#include "velkinor/velkinor.h"

namespace {

constexpr std::string_view include_prefix = "--include=";

struct argument_t {
  std::string path;
  bool is_include = false;
};

std::vector<argument_t> read_arguments(const std::vector<std::string>& args) {
  std::vector<argument_t> arguments;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view text = args[i];
    bool is_include = text.substr(0, include_prefix.size()) == include_prefix;
    if (is_include) text.remove_prefix(include_prefix.size());
    arguments.push_back({std::string(text), is_include});
  }
  return arguments;
}

int load_all(ltx_data_t& data, const std::string& settings,
             const std::vector<argument_t>& arguments) {
  if (ltx_load_file(data, settings) != 0) {
    std::printf("Error loading %s\n", settings.c_str());
    return 1;
  }
  for (const argument_t& argument : arguments) {
    if (ltx_load_file(data, argument.path) != 0) {
      std::printf("Error loading %s\n", argument.path.c_str());
      return 1;
    }
  }
  return 0;
}

int rewrite_all(const ltx_data_t& data, const std::vector<argument_t>& arguments) {
  variant_settings_t settings;
  for (const argument_t& argument : arguments) {
    if (argument.is_include) continue;
    std::printf("Modifying %s\n", get_fname(argument.path).c_str());
    if (modify_file(argument.path, data, settings) != 0) {
      std::printf("Error adjusting %s\n", argument.path.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

std::string get_fname(std::string_view path) {
  return os_split_path(path).name;
}

std::string settings_path(std::string_view tool_path) {
  os_path_parts_t parts = os_split_path(tool_path);
  return parts.drive + parts.dir + parts.name + ".ltx";
}

int velkinor_run(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    std::printf("USAGE: %s file1 [file2 ...]\n",
                get_fname(args.empty() ? "velkinor" : args[0]).c_str());
    return 1;
  }
  std::vector<argument_t> arguments = read_arguments(args);
  ltx_data_t data;
  ltx_init_data(data);
  int status = load_all(data, settings_path(args[0]), arguments);
  if (status == 0) {
    ltx_complete_data(data);
    status = rewrite_all(data, arguments);
  }
  ltx_clear_data(data);
  return status;
}

// Buffered files, paths and the machine's settings.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace devkit::os {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

inline File open_file(const std::string& path, const char* mode) {
  return File(std::fopen(path.c_str(), mode));
}

// `path` as seen from the current folder; unchanged if that cannot be told.
std::string absolute_path(const std::string& path);

// Absolute, with a separator at its end.
std::string current_folder();

// A string value under the registry's local-machine root. POSIX has no registry, so none there.
std::optional<std::string> registry_string(const char* key, const char* name);

}  // namespace devkit::os

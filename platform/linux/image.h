// Executable images: how flash holds one, and how one is loaded.
//
// In flash an image follows a header of 16 bytes: "RKIM", then its length and its CRC-32 as
// little-endian words, then a zero word. tools/make_image.py writes this form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/unique_fd.h"

namespace platform::host {

inline uint32_t le32(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Nothing unless the partition holds a whole image.
std::optional<std::vector<uint8_t>> read_flash_image(const char* partition);

// A shared object that runs from a copy in memory, so that an update may rewrite its origin.
class LoadedImage {
 public:
  LoadedImage(const char* name, std::span<const uint8_t> content);
  // From the file itself, where a debugger finds it.
  explicit LoadedImage(const std::filesystem::path& file);
  ~LoadedImage();
  LoadedImage(const LoadedImage&) = delete;
  LoadedImage& operator=(const LoadedImage&) = delete;

  // Null when the image did not load or does not export the name; error() then says why.
  void* symbol(const char* name);
  const std::string& error() const { return error_; }

 private:
  void open(const std::string& path);

  // The loader knows an image by its path, so the descriptor must not be reused while it is loaded.
  UniqueFd memory_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace platform::host

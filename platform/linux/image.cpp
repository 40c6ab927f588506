/*
 * Gets executable images out of flash and into the process. read_flash_image reads the header,
 * uses its length to read the rest, and returns the content only if the checksum matches.
 * LoadedImage hands such content to the dynamic loader through a file in memory, or loads a file
 * from disk, and keeps the reason for a failure as text.
 */
#include "platform/linux/image.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/flash.h"

namespace platform::host {
namespace {

constexpr std::string_view kMagic = "RKIM";
constexpr size_t kLengthOffset = 4;
constexpr size_t kChecksumOffset = 8;
constexpr size_t kHeaderSize = 16;

// Appends whole pages until `content` has at least `size` bytes.
bool read_up_to(flash::Partition& partition, size_t size, std::vector<uint8_t>& content) {
  while (content.size() < size) {
    // The content grows by whole pages from page 0, so its size also tells which page comes next.
    const auto page = static_cast<uint32_t>(content.size() / flash::kPageSize);
    content.resize(content.size() + flash::kPageSize);
    // Taken after the resize, which may move the storage.
    const auto room = std::span(content).last(flash::kPageSize);
    if (partition.read_page(page, room) != flash::Status::kOk) return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> read_flash_image(const char* partition_name) {
  flash::Partition partition(partition_name);
  std::vector<uint8_t> content;
  if (!read_up_to(partition, kHeaderSize, content)) return std::nullopt;
  if (!std::equal(kMagic.begin(), kMagic.end(), content.begin())) return std::nullopt;

  const uint32_t length = le32(&content[kLengthOffset]);
  const uint32_t checksum = le32(&content[kChecksumOffset]);
  // Stops a damaged length before it asks for pages beyond the partition. In a partition of 1 MiB
  // the limit is 1048560 bytes. The first page has been read by now, so the subtraction cannot
  // wrap.
  if (length > partition.geometry().size() - kHeaderSize) return std::nullopt;
  if (!read_up_to(partition, kHeaderSize + length, content)) return std::nullopt;

  content.erase(content.begin(), content.begin() + kHeaderSize);
  // Drops the rest of the last page, which the checksum does not cover.
  content.resize(length);
  if (crc32(0, content.data(), length) != checksum) return std::nullopt;
  return content;
}

LoadedImage::LoadedImage(const char* name, std::span<const uint8_t> content)
    : memory_(memfd_create(name, MFD_CLOEXEC)) {
  if (write(memory_.get(), content.data(), content.size()) == std::ssize(content)) {
    // By process id rather than "self", so that a debugger or a symbolizer can open it too.
    open("/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(memory_.get()));
  } else {
    error_ = std::strerror(errno);
  }
}

LoadedImage::LoadedImage(const std::filesystem::path& file) {
  // dlopen searches the library paths for a name without a slash; an absolute path is opened as
  // given.
  open(std::filesystem::absolute(file));
}

LoadedImage::~LoadedImage() {
  // Runs before memory_ is destroyed, so the descriptor outlives the loaded image.
  if (handle_ != nullptr) dlclose(handle_);
}

void LoadedImage::open(const std::string& path) {
  // RTLD_NOW makes an unresolved function fail here and not at its first call. RTLD_LOCAL keeps
  // the image's symbols from resolving those of others.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) error_ = dlerror();
}

void* LoadedImage::symbol(const char* name) {
  // Leaves error_ with the reason from the failed load.
  if (handle_ == nullptr) return nullptr;
  void* address = dlsym(handle_, name);
  if (address == nullptr) error_ = std::string("it does not export ") + name;
  return address;
}

}  // namespace platform::host

// Reads the whole image and computes its checksum, so each call costs as much as fetching the
// image.
bool platform::flash::holds_whole_image(const char* partition) {
  return host::read_flash_image(partition).has_value();
}

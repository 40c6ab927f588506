#include "fota/factory/saved_files.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "fota/factory/early_read.h"
#include "fota/factory/ico_layout.h"
#include "kvax/fs.h"
#include "kvax/os/heap.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("ico_kq_items", KVAX_TRACE_MODULE_GENERAL);

namespace fota::ico {
namespace {

constexpr uint32_t kCrcPolynomial = 0xEDB88320;
// A read that never crosses a page: the section's data start on a boundary of it.
constexpr uint32_t kReadPiece = 512;
constexpr int32_t kRewrite = KVAX_O_RDWR | KVAX_O_CREAT | KVAX_O_TRUNC;
constexpr uint16_t kFileMode = 0660;

constexpr const char* kPersonalisationFiles[] = {
    "/SDA/kq_perso_data.ini",
    "/SDA/TSD/1",
    "/SDA/TSD/2",
    "/SDA/TSD/3",
};
constexpr size_t kFileCount = std::size(kPersonalisationFiles);

// The section's data, of the size its header gives.
bool read_saved_area(kvax::Buffer& area) {
  std::array<uint8_t, kSavedFilesHeaderSize> head;
  if (!read_early(kPartition, kSavedFilesOffset, head)) return false;
  const auto saved = parse_saved_files(head);
  if (!saved || saved->count != kFileCount || !area.allocate(saved->data_size)) return false;
  for (uint32_t at = 0; at < saved->data_size; at += kReadPiece) {
    const uint32_t piece = std::min(kReadPiece, saved->data_size - at);
    if (!read_early(kPartition, kSavedFilesDataOffset + at, area.span().subspan(at, piece))) {
      return false;
    }
  }
  return true;
}

// The file holds exactly the saved content.
bool is_intact(const SavedFile& saved) {
  kvax::Buffer content;
  // One byte more than expected tells a longer file.
  if (!content.allocate(saved.content.size() + 1)) return false;
  const int32_t file = kvax_fs_open(saved.path, KVAX_O_RDONLY);
  if (file < 0) return false;
  const int32_t count = kvax_fs_read(file, content.data(), content.size());
  kvax_fs_close(file);
  return count == static_cast<int32_t>(saved.content.size()) &&
         saved_file_check_value(content.span().first(saved.content.size())) == saved.check_value;
}

bool write_back(const SavedFile& saved) {
  const int32_t file = kvax_fs_open(saved.path, kRewrite, kFileMode);
  if (file < 0) return false;
  const int32_t count = kvax_fs_write(file, saved.content.data(), saved.content.size());
  const bool closed = kvax_fs_close(file) == 0;
  return count == static_cast<int32_t>(saved.content.size()) && closed && is_intact(saved);
}

}  // namespace

uint32_t saved_file_check_value(util::Bytes content) {
  uint32_t crc = ~0u;
  for (const uint8_t byte : content) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (kCrcPolynomial & (0u - (crc & 1)));
  }
  return ~crc;
}

}  // namespace fota::ico

int32_t ico_kq_items_restore() {
  using namespace fota::ico;
  kvax::Buffer area;
  if (!read_saved_area(area)) return 0;
  util::ByteReader entries(area.span());
  SavedFile files[kFileCount];
  for (size_t i = 0; i < kFileCount; ++i) {
    const auto file = parse_saved_file(entries);
    // A copy that is itself damaged would only spread the damage.
    if (!file || std::strcmp(file->path, kPersonalisationFiles[i]) != 0 ||
        saved_file_check_value(file->content) != file->check_value) {
      return 0;
    }
    files[i] = *file;
  }
  if (std::all_of(std::begin(files), std::end(files), is_intact)) return 1;
  KVAX_TRACE_LOG("personalisation files differ from the factory copy: writing them back");
  return std::all_of(std::begin(files), std::end(files), write_back) ? 1 : 0;
}

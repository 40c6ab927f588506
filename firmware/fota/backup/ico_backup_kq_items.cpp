#include "fota/backup/ico_backup_kq_items.h"

#include <array>
#include <cstring>
#include <optional>

#include "fota/factory/ico_layout.h"
#include "fota/flash/kvax_fota_base.h"
#include "kvax/fs.h"
#include "kvax/fs/file.h"
#include "kvax/trace/trace.h"
#include "util/crc32_msb.h"

KVAX_TRACE_SOURCE("ico_backup_kq_items", KVAX_TRACE_MODULE_BACKUP);

namespace fota::backup {
namespace {

constexpr std::array<const char*, 4> kItems = {"/SDA/kq_perso_data.ini", "/SDA/TSD/1", "/SDA/TSD/2",
                                               "/SDA/TSD/3"};
constexpr uint32_t kCheckValueSeed = 0;
constexpr uint32_t kBitsPerByte = 8;

using SavedItems = std::array<ico::SavedFile, kItems.size()>;

// The saved copies, each bounded by the section and in the order of kItems; nothing otherwise.
std::optional<SavedItems> parse_items(util::Bytes header, util::Bytes data) {
  const auto saved = ico::parse_saved_files(header);
  if (!saved || saved->count != kItems.size()) {
    KVAX_TRACE_ERROR("saved personalisation: %u files", saved ? saved->count : 0u);
    return std::nullopt;
  }
  util::ByteReader entries(data.first(std::min<size_t>(saved->data_size, data.size())));
  SavedItems items;
  for (size_t index = 0; index < kItems.size(); ++index) {
    const auto item = ico::parse_saved_file(entries);
    if (!item || std::strcmp(item->path, kItems[index]) != 0) {
      KVAX_TRACE_ERROR("saved personalisation: entry %d is not %s", static_cast<int>(index),
                       kItems[index]);
      return std::nullopt;
    }
    items[index] = *item;
  }
  return items;
}

bool holds_its_check_value(const ico::SavedFile& item) {
  return kq_item_check_value(item.content.data(), static_cast<uint32_t>(item.content.size())) ==
         item.check_value;
}

ItemCheck ico_kq_item_file_check(const ico::SavedFile& item) {
  KVAX_FS_STAT status{};
  const int32_t found = kvax_fs_stat(item.path, &status);
  KVAX_TRACE_DEBUG("kvax_fs_stat(%s, tempStat) returns: %d", item.path, static_cast<int>(found));
  if (found != 0) {
    KVAX_TRACE_LOG("file does not exist");
    return ItemCheck::kMissing;
  }
  KVAX_TRACE_DEBUG("file exists st_size: %d", static_cast<int>(status.size));
  if (status.size != item.content.size()) return ItemCheck::kSizeDiffers;
  kvax::Buffer content;
  if (!content.allocate(status.size)) return ItemCheck::kNoMemory;
  kvax::fs::File file(item.path);
  if (!file) return ItemCheck::kNotOpened;
  if (!file.read_exactly(content)) return ItemCheck::kShortRead;
  return kq_item_check_value(content.data(), status.size) == item.check_value
             ? ItemCheck::kEqual
             : ItemCheck::kCheckValueDiffers;
}

bool all_equal(const SavedItems& items) {
  bool equal = true;
  for (const auto& item : items) equal = ico_kq_item_file_check(item) == ItemCheck::kEqual && equal;
  return equal;
}

bool rewrite(const ico::SavedFile& item) {
  return kvax::fs::write_file(item.path, item.content) &&
         ico_kq_item_file_check(item) == ItemCheck::kEqual;
}

}  // namespace

uint32_t kq_item_check_value(const uint8_t* content, uint32_t size) {
  const auto bits = static_cast<uint16_t>(size * kBitsPerByte);
  return util::crc32_msb_bits(kCheckValueSeed, {content, size}, bits);
}

int32_t ico_kq_items_restore() {
  uint8_t header[ico::kSavedFilesHeaderSize];
  kvax::Buffer data;
  if (!kvax_fota_base_partition_data_read(KVAX_FOTA_PARTITION_ICO, ico::kSavedFilesOffset, header,
                                          sizeof header) ||
      !data.allocate(ico::kSavedFilesMaxSize) ||
      !kvax_fota_base_partition_data_read(KVAX_FOTA_PARTITION_ICO, ico::kSavedFilesDataOffset,
                                          data.data(), ico::kSavedFilesMaxSize)) {
    return 0;
  }
  const auto items = parse_items(header, data);
  if (!items) return 0;
  if (all_equal(*items)) return 1;
  // The copies are judged before any file is touched.
  for (const auto& item : *items) {
    if (!holds_its_check_value(item)) {
      KVAX_TRACE_ERROR("saved copy of %s is damaged", item.path);
      return 0;
    }
  }
  for (const auto& item : *items) {
    if (!rewrite(item)) {
      KVAX_TRACE_ERROR("%s not restored", item.path);
      return 0;
    }
  }
  return 1;
}

}  // namespace fota::backup

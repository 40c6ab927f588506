// The layout of "0:ICO": what the factory wrote for this one module, and what customisation adds.
// Offsets are within the partition and integers are little-endian.
#pragma once

#include <cstdint>
#include <optional>

#include "util/bytes.h"

namespace fota::ico {

inline constexpr char kPartition[] = "0:ICO";

// Section 0, the factory record.
inline constexpr uint32_t kRecordSize = 992;
inline constexpr uint16_t kRecordMagic = 0xFEDC;

// Section 1, restore control: magic, stamp, restore bytes A and B, a flag byte.
inline constexpr uint32_t kRestoreOffset = 992;
inline constexpr uint32_t kRestoreSize = 32;
inline constexpr uint32_t kRestoreMagic = 0xDEADBEEF;
inline constexpr uint32_t kRestoreByteAOffset = 1000;
inline constexpr uint32_t kRestoreByteBOffset = 1001;
inline constexpr uint8_t kMaxRestoreByte = 4;

// Section 2, customisation: magic, stamp, then the slots. Each slot: magic, length, a reserved
// word, and data padded with 0xFF.
inline constexpr uint32_t kCustomisationOffset = 1024;
inline constexpr uint32_t kCustomisationHeaderSize = 8;
inline constexpr uint32_t kCustomisationMagic = 0xBACCBEEF;
inline constexpr uint32_t kSlotCount = 5;
inline constexpr uint32_t kSlotSize = 30720;
inline constexpr uint32_t kSlotHeaderSize = 12;
inline constexpr uint32_t kSlotDataSize = kSlotSize - kSlotHeaderSize;
inline constexpr uint32_t kSlotMagic = 0xC5C5BEEF;
inline constexpr uint32_t kSlotLengthOffset = 4;  // after the magic

constexpr uint32_t slot_offset(uint32_t slot) {
  return kCustomisationOffset + kCustomisationHeaderSize + slot * kSlotSize;
}
constexpr uint32_t slot_data_offset(uint32_t slot) { return slot_offset(slot) + kSlotHeaderSize; }

// Section 6, the large customisation area: magic, length, a reserved word.
inline constexpr uint32_t kLargeAreaOffset = 0x40000;
inline constexpr uint32_t kLargeAreaHeaderSize = 12;
inline constexpr uint32_t kLargeAreaMagic = 0xCEF5BEEF;
inline constexpr uint32_t kLargeAreaDataOffset = 0x40200;
inline constexpr uint32_t kLargeAreaDataSize = 785920;

// Section 7, saved personalisation files: magic, stamp, file count, data size, a reserved word.
inline constexpr uint32_t kSavedFilesOffset = 0x100000;
inline constexpr uint32_t kSavedFilesHeaderSize = 20;
inline constexpr uint32_t kSavedFilesMagic = 0xA5A5BEEF;
inline constexpr uint32_t kSavedFilesDataOffset = 0x100200;
inline constexpr uint32_t kSavedFilesMaxSize = 0x20000;

// Each takes the bytes from its section's start.
bool is_valid_record(util::Bytes section);
bool is_valid_restore_control(util::Bytes section);
bool is_valid_customisation(util::Bytes section);
bool is_valid_large_area(util::Bytes section);

struct SavedFiles {
  uint32_t count;
  uint32_t data_size;
};
std::optional<SavedFiles> parse_saved_files(util::Bytes section);

// An entry of section 7: header length, data length, padding length, check value, then its path.
struct SavedFile {
  const char* path;
  util::Bytes content;
  uint32_t check_value;
};
// Takes the next entry; nothing when it is malformed or reaches beyond `entries`.
std::optional<SavedFile> parse_saved_file(util::ByteReader& entries);

// The number of slots in use from slot 0 on; nothing when a section is unreadable or not valid.
std::optional<uint32_t> count_customisation_elements();

}  // namespace fota::ico

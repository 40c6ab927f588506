#include "fota/factory/ico_layout.h"

#include <algorithm>
#include <array>

#include "fota/factory/early_read.h"

namespace fota::ico {
namespace {

constexpr uint32_t kSavedFileFieldsSize = 16;

// A magic, then a stamp that is neither cleared nor erased.
bool take_header(util::ByteReader& in, uint32_t magic) {
  if (in.le32() != magic) return false;
  const uint32_t stamp = in.le32().value_or(0);
  return stamp != 0 && stamp != UINT32_MAX;
}

template <typename T>
bool at_most(std::optional<T> value, uint32_t limit) {
  return value && *value <= limit;
}

bool holds_element(util::Bytes slot) { return util::ByteReader(slot).le32() == kSlotMagic; }

// Reads the head of a section and judges it; nothing when it cannot be read.
std::optional<bool> check(uint32_t offset, bool (*is_valid)(util::Bytes)) {
  std::array<uint8_t, kRestoreSize> head;
  if (!read_early(kPartition, offset, head)) return std::nullopt;
  return is_valid(head);
}

}  // namespace

bool is_valid_record(util::Bytes section) {
  util::ByteReader in(section);
  return in.le16() == kRecordMagic && static_cast<int8_t>(in.u8().value_or(0)) >= 1;
}

bool is_valid_restore_control(util::Bytes section) {
  util::ByteReader in(section);
  return take_header(in, kRestoreMagic) && at_most(in.u8(), kMaxRestoreByte) &&
         at_most(in.u8(), kMaxRestoreByte) && at_most(in.u8(), 1);
}

bool is_valid_customisation(util::Bytes section) {
  util::ByteReader in(section);
  return take_header(in, kCustomisationMagic);
}

bool is_valid_large_area(util::Bytes section) {
  util::ByteReader in(section);
  return in.le32() == kLargeAreaMagic && at_most(in.le32(), kLargeAreaDataSize);
}

std::optional<SavedFiles> parse_saved_files(util::Bytes section) {
  util::ByteReader in(section);
  if (!take_header(in, kSavedFilesMagic)) return std::nullopt;
  const auto count = in.le32();
  const auto data_size = in.le32();
  if (!at_most(data_size, kSavedFilesMaxSize)) return std::nullopt;
  return SavedFiles{*count, *data_size};
}

std::optional<SavedFile> parse_saved_file(util::ByteReader& entries) {
  const auto header_size = entries.le32();
  const auto content_size = entries.le32();
  const auto padding_size = entries.le32();
  const auto check_value = entries.le32();
  if (!check_value || *header_size < kSavedFileFieldsSize) return std::nullopt;
  const auto path = entries.take(*header_size - kSavedFileFieldsSize);
  const auto content = entries.take(*content_size);
  if (!path || !content || util::field_text(*path).size() == path->size()) return std::nullopt;
  // The last entry's padding may lie beyond the section's data.
  entries.skip(std::min<size_t>(*padding_size, entries.remaining()));
  return SavedFile{util::as_text(*path).data(), *content, *check_value};
}

std::optional<uint32_t> count_customisation_elements() {
  constexpr std::pair<uint32_t, bool (*)(util::Bytes)> kSections[] = {
      {0, is_valid_record},
      {kRestoreOffset, is_valid_restore_control},
      {kCustomisationOffset, is_valid_customisation},
      {kLargeAreaOffset, is_valid_large_area},
  };
  for (const auto& [offset, is_valid] : kSections) {
    if (check(offset, is_valid) != true) return std::nullopt;
  }
  for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
    const auto in_use = check(slot_offset(slot), holds_element);
    if (!in_use) return std::nullopt;
    if (!*in_use) return slot;
  }
  return kSlotCount;
}

}  // namespace fota::ico

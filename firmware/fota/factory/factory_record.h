// The factory record of "0:ICO": the module's identity items and its hardware variant.
// It is read once and kept. All of this works before OsHeap exists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fota/factory/ico_layout.h"

using IcoRecord = std::array<uint8_t, fota::ico::kRecordSize>;

// The items that the firmware knows the meaning of; the numbers run from 0 to 12.
enum IcoItem : unsigned {
  ICO_ITEM_MAGIC = 0,
  ICO_ITEM_VERSION = 1,  // A signed byte, so erased flash reads as an old version.
  ICO_ITEM_FACTORY_ID = 3,
  ICO_ITEM_HARDWARE = 7,
  ICO_ITEM_TERMINAL_ID = 11,     // From version 4 on.
  ICO_ITEM_SCRAMBLED_IMEI = 12,  // From version 3 on.
};

enum IcoResult : int { ICO_OK = 0, ICO_FAILED = 1, ICO_NO_SUCH_ITEM = 3 };

// 1 with the kept record. 0 with a cleared one when it cannot be read; the next call tries again.
int ico_read_record(const IcoRecord** record);

// `size` must be the item's size.
IcoResult ico_item_get(unsigned item, void* buffer, size_t size);

// A buffer of the item's size, from the platform's heap; null for an unknown item.
void* ico_item_alloc(unsigned item, size_t* size);
IcoResult ico_item_free(void* buffer);

inline constexpr uint8_t ICO_VARIANT_UNKNOWN = 0xFF;
enum IcoVariantPart : unsigned { ICO_VARIANT_BOARD = 0, ICO_VARIANT_BIT_RATE = 1 };

// The hardware-variant byte; ICO_VARIANT_UNKNOWN while the record is not programmed.
uint8_t ico_hw_variant_read();
// Its low nibble (the board) or its bits 4 to 6 (the default bit rate); 255 for another selector.
uint8_t ico_hw_variant_get(unsigned selector);

namespace fota::ico {

template <size_t Size>
std::optional<std::array<uint8_t, Size>> item(IcoItem number) {
  std::array<uint8_t, Size> value;
  if (ico_item_get(number, value.data(), Size) != ICO_OK) return std::nullopt;
  return value;
}

using Identifier = std::array<uint8_t, 8>;
inline std::optional<Identifier> identifier(IcoItem number) {
  return item<sizeof(Identifier)>(number);
}

std::optional<int8_t> record_version();

}  // namespace fota::ico

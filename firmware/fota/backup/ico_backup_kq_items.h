// The four personalisation files of the secure storage, checked against the copies that the
// factory saved in section 7 of "0:ICO", and written back from there when any is missing or
// differs.
#pragma once

#include <cstdint>

namespace fota::backup {

// What a check of one file found.
enum class ItemCheck : int32_t {
  kEqual = 0,
  kMissing = -1,
  kSizeDiffers = -2,
  kNoMemory = -3,
  kNotOpened = -4,
  kShortRead = -5,
  kCheckValueDiffers = -6,
};

// 1 when nothing had to be written, or all four were written and checked; 0 otherwise. A copy whose
// own check value does not hold is never written.
int32_t ico_kq_items_restore();

// The check value of a file's content: the platform's CRC, which counts the length in 16 bits of
// bits, from seed 0.
uint32_t kq_item_check_value(const uint8_t* content, uint32_t size);

}  // namespace fota::backup

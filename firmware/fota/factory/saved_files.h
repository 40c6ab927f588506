// The factory's copy of the personalisation files in "0:ICO", put back when a file is lost or
// damaged.
#pragma once

#include <cstdint>

#include "util/bytes.h"

namespace fota::ico {

// The check value of a saved file: CRC-32 (reflected polynomial 0xEDB88320, as zlib's).
uint32_t saved_file_check_value(util::Bytes content);

}  // namespace fota::ico

// Compares the four personalisation files with the factory's copy and, when any differs, writes
// all four again. 1 when the copy was read and nothing failed; 0 when the copy is unreadable, does
// not hold exactly those files in their order, or a file cannot be written back.
int32_t ico_kq_items_restore();

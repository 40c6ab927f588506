// Flash reads that work from the first moment of a start, before OsHeap exists.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "util/bytes.h"

namespace fota {

// The range must lie within one page.
bool read_early(std::string_view partition, uint32_t offset, util::MutableBytes out);

// The update state record of "0:T_FOTA_STAT", as stored.
using StoredStateRecord = std::array<uint8_t, 248>;

// It has its magic, and its state is followed by the complement.
bool is_valid_state_record(const StoredStateRecord& record);

}  // namespace fota

// The state record as this start found it: later changes do not show. Null when it is not valid.
const fota::StoredStateRecord* fota_stat_record_read();

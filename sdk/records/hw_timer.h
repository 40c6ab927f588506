// The records of the hwTmr family.
#pragma once

#include "records/record.h"

namespace kvax::rm::hw_timer {

// What a timer's handle value points to, in the program's memory.
struct ProgramTimer {
  static constexpr uint8_t kLongPeriod = 0x01;

  uint32_t tag;
  uint8_t reserved[17];
  uint8_t periodic;
  uint8_t auto_start;
  uint8_t flags;
};
static_assert(offsetof(ProgramTimer, periodic) == 21 && offsetof(ProgramTimer, flags) == 23);

struct Init {
  // Older libraries leave `version` 0, and give the two options in the ProgramTimer.
  static constexpr uint32_t kHasOptions = 1;

  uint16_t size;
  HandleValue handle;
  uint32_t period_us;
  uint8_t reserved;
  uint8_t periodic;
  uint8_t auto_start;
  uint32_t version;
  uint32_t period_us_high;
};
KVAX_RECORD(Init, 24, handle, 4, period_us, 8, periodic, 13, auto_start, 14, version, 16,
            period_us_high, 20);

struct SetItem {
  uint16_t size;
  HandleValue handle;
  uint32_t period;
  uint8_t periodic;
  uint32_t item;
  uint32_t reserved;
};
KVAX_RECORD(SetItem, 24, handle, 4, period, 8, periodic, 12, item, 16);

struct TimeGet {
  uint16_t size;
  uint32_t reserved;
  uint32_t low;
  uint32_t high;
};
KVAX_RECORD(TimeGet, 16, low, 8, high, 12);

template <typename Request>
using Op = Operation<KVAX_RM_FAMILY_HWTMR, Request, Response<int32_t, 12>>;

inline constexpr Op<Init> kInit{0};
inline constexpr Op<HandleRequest> kDeinit{1};
inline constexpr Op<HandleRequest> kStart{2};
inline constexpr Op<HandleRequest> kStop{3};
inline constexpr Op<SetItem> kSetItem{4};
inline constexpr Op<TimeGet> kTimeGet{5};
inline constexpr Op<BlankRequest<16>> kUnused{6};

}  // namespace kvax::rm::hw_timer

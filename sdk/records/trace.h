// The records of the trace family.
#pragma once

#include "records/record.h"

namespace kvax::rm::trace {

// The record counts 3 bytes, size at 0 and module at 2, although alignment rounds sizeof(Switch)
// up to 4.
struct Switch {
  uint16_t size;
  uint8_t module;
};
KVAX_RECORD(Switch, 3, module, 2);

struct Print {
  uint16_t size;
  uint8_t module;
  uint8_t level;
  uint32_t reserved;
  const char* file;
  uint32_t line;
  const char* text;
};
// Offsets 8, 12, 16 and the total of 20 leave four bytes for each pointer.
KVAX_RECORD(Print, 20, module, 2, level, 3, file, 8, line, 12, text, 16);

template <typename Request>
using Op = Operation<KVAX_RM_FAMILY_TRACE, Request>;

inline constexpr Op<Switch> kEnableAll{0};
inline constexpr Op<Switch> kEnable{1};
inline constexpr Op<Switch> kDisable{2};
inline constexpr Op<Print> kPrint{3};

}  // namespace kvax::rm::trace

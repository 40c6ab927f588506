// The records of the info family.
#pragma once

#include "records/record.h"

namespace kvax::rm::info {

struct Get {
  uint16_t size;
  HandleValue handle;
  uint8_t type;
  const char** text;
};
KVAX_RECORD(Get, 16, handle, 4, type, 8, text, 12);

template <typename Request>
using Op = Operation<KVAX_RM_FAMILY_INFO, Request>;

inline constexpr Op<HandleRequest> kInit{0};
inline constexpr Op<HandleRequest> kDeinit{1};
inline constexpr Op<Get> kGet{2};

}  // namespace kvax::rm::info

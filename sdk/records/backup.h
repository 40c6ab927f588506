// The records of the backup family.
#pragma once

#include "records/record.h"

namespace kvax::rm::backup {

struct GetEnable {
  uint16_t size;
  HandleValue handle;
  uint8_t* enable;
};
KVAX_RECORD(GetEnable, 12, handle, 4, enable, 8);

// The request carries the new setting behind a pointer, as the library has always sent it.
struct Enable {
  uint16_t size;
  HandleValue handle;
  const uint8_t* enable;
};
KVAX_RECORD(Enable, 12, handle, 4, enable, 8);

template <typename Request>
using Op = Operation<KVAX_RM_FAMILY_BACKUP, Request>;

inline constexpr Op<HandleRequest> kInit{0};
inline constexpr Op<HandleRequest> kDeinit{1};
inline constexpr Op<GetEnable> kGetEnable{2};
inline constexpr Op<Enable> kEnable{3};

}  // namespace kvax::rm::backup

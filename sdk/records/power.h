// The records of the power family.
#pragma once

#include "kvax/power.h"
#include "records/record.h"

namespace kvax::rm::power {

enum : uint8_t { kReboot = 0, kShutdown = 1 };

struct Action {
  uint16_t size;
  HandleValue handle;
  uint8_t action;
};
KVAX_RECORD(Action, 9, handle, 4, action, 8);

template <typename Request>
using Op = Operation<KVAX_RM_FAMILY_POWER, Request>;

inline constexpr Op<HandleRequest> kInit{0};
inline constexpr Op<HandleRequest> kDeinit{1};
inline constexpr Op<Action> kAct{2};

}  // namespace kvax::rm::power

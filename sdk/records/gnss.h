// The records of the gnss family.
#pragma once

#include "kvax/gnss.h"
#include "records/record.h"

namespace kvax::rm::gnss {

struct Service {
  uint16_t size;
  HandleValue handle;
  uint8_t service;
};
KVAX_RECORD(Service, 9, handle, 4, service, 8);

template <typename Request>
using Op = Operation<KVAX_RM_FAMILY_GNSS, Request>;

inline constexpr Op<HandleRequest> kInit{0};
inline constexpr Op<HandleRequest> kDeinit{1};
inline constexpr Op<Service> kEnable{2};
inline constexpr Op<Service> kDisable{3};
inline constexpr Op<HandleRequest> kStart{4};
inline constexpr Op<HandleRequest> kStop{5};

}  // namespace kvax::rm::gnss

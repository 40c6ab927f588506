// The records of the i2c family.
#pragma once

#include "kvax/i2c.h"
#include "records/record.h"

namespace kvax::rm::i2c {

struct Ioctl {
  uint16_t size;
  HandleValue handle;
  int32_t request;
  uint32_t reserved;
  KVAX_I2C_CFG* config;
};
KVAX_RECORD(Ioctl, 20, handle, 4, request, 8, config, 16);

template <typename Request>
using Op = Operation<KVAX_RM_FAMILY_I2C, Request, WordResponse>;

inline constexpr Op<DeviceOpen> kOpen{0};
inline constexpr Op<HandleRequest> kClose{1};
inline constexpr Op<Ioctl> kIoctl{2};
inline constexpr Op<DeviceRead> kRead{3};
inline constexpr Op<DeviceWrite> kWrite{4};

}  // namespace kvax::rm::i2c

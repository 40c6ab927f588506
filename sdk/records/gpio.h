// The records of the gpio family.
#pragma once

#include "kvax/gpio.h"
#include "records/record.h"

namespace kvax::rm::gpio {

struct Ioctl {
  uint16_t size;
  HandleValue handle;
  int32_t request;
  uintptr_t reserved;
  uintptr_t value;  // Or a pointer.
  uintptr_t reserved_2;
};
KVAX_RECORD(Ioctl, 24, handle, 4, request, 8, value, 16);

struct Read {
  uint16_t size;
  HandleValue handle;
  uint32_t* value;
};
KVAX_RECORD(Read, 12, handle, 4, value, 8);

struct Write {
  uint16_t size;
  HandleValue handle;
  uint32_t value;
};
KVAX_RECORD(Write, 12, handle, 4, value, 8);

template <typename Request>
using Op = Operation<KVAX_RM_FAMILY_GPIO, Request, WordResponse>;

inline constexpr Op<DeviceOpen> kOpen{0};
inline constexpr Op<HandleRequest> kClose{1};
inline constexpr Op<Ioctl> kIoctl{2};
inline constexpr Op<Read> kRead{3};
inline constexpr Op<Write> kWrite{4};

}  // namespace kvax::rm::gpio

// The records of the spi family.
#pragma once

#include "kvax/spi.h"
#include "records/record.h"

namespace kvax::rm::spi {

struct Ioctl {
  uint16_t size;
  HandleValue handle;
  int32_t request;
  uint32_t reserved;
  void* value;
};
KVAX_RECORD(Ioctl, 20, handle, 4, request, 8, value, 16);

struct WriteRead {
  uint16_t size;
  HandleValue handle;
  uint32_t length;
  const void* data;
  void* buffer;
};
KVAX_RECORD(WriteRead, 20, handle, 4, length, 8, data, 12, buffer, 16);

template <typename Request>
using Op = Operation<KVAX_RM_FAMILY_SPI, Request, WordResponse>;

inline constexpr Op<DeviceOpen> kOpen{0};
inline constexpr Op<HandleRequest> kClose{1};
inline constexpr Op<Ioctl> kIoctl{2};
inline constexpr Op<DeviceRead> kRead{3};
inline constexpr Op<DeviceWrite> kWrite{4};
inline constexpr Op<WriteRead> kWriteRead{5};

}  // namespace kvax::rm::spi

// The records of the uart and usb families.
#pragma once

#include "kvax/uart.h"
#include "kvax/usb.h"
#include "records/record.h"

namespace kvax::rm::serial {

// A pointer for the requests that take one, a value for the others.
struct Ioctl {
  uint16_t size;
  HandleValue handle;
  int32_t request;
  uint32_t reserved;
  void* pointer;
  uintptr_t value;
};
KVAX_RECORD(Ioctl, 24, handle, 4, request, 8, pointer, 16, value, 20);

// The usb family's, which has no value.
struct UsbIoctl {
  uint16_t size;
  HandleValue handle;
  int32_t request;
  uint32_t reserved;
  void* pointer;
};
KVAX_RECORD(UsbIoctl, 20, handle, 4, request, 8, pointer, 16);

template <KVAX_RM_FAMILY_E Family, typename Request>
using Op = Operation<Family, Request, WordResponse>;

namespace uart {
inline constexpr Op<KVAX_RM_FAMILY_UART, DeviceOpen> kOpen{0};
inline constexpr Op<KVAX_RM_FAMILY_UART, HandleRequest> kClose{1};
inline constexpr Op<KVAX_RM_FAMILY_UART, Ioctl> kIoctl{2};
inline constexpr Op<KVAX_RM_FAMILY_UART, DeviceRead> kRead{3};
inline constexpr Op<KVAX_RM_FAMILY_UART, DeviceWrite> kWrite{4};
}  // namespace uart

namespace usb {
inline constexpr Op<KVAX_RM_FAMILY_USB, DeviceOpen> kOpen{0};
inline constexpr Op<KVAX_RM_FAMILY_USB, HandleRequest> kClose{1};
inline constexpr Op<KVAX_RM_FAMILY_USB, UsbIoctl> kIoctl{2};
inline constexpr Op<KVAX_RM_FAMILY_USB, DeviceRead> kRead{3};
inline constexpr Op<KVAX_RM_FAMILY_USB, DeviceWrite> kWrite{4};
}  // namespace usb

}  // namespace kvax::rm::serial

// The uart and usb families. A program's callback never reaches the driver: the family's poster
// stands in for it, and the event goes to the program through a support task.
#include "records/serial.h"

#include "pondrix/families/families.h"
#include "pondrix/rm/event.h"

namespace pondrix {
namespace {

using namespace kvax::rm::serial;

constexpr KVAX_UART_CALLBACK kUartPoster = post_event<KVAX_RM_FAMILY_UART, int32_t>;
constexpr KVAX_USB_CALLBACK kUsbPoster = post_event<KVAX_RM_FAMILY_USB, int32_t>;

// Requests from this number on are the callback's, which the program keeps for itself.
constexpr int32_t kFirstProgramsOwn = KVAX_UART_IOCTL_GET_CB_FN;

int32_t uart_callback(int32_t port, Call& call, bool wanted) {
  if (!wanted) return kvax_uart_ioctl(port, KVAX_UART_IOCTL_SET_CB_FN, nullptr);
  return kvax_uart_ioctl(port, KVAX_UART_IOCTL_SET_CB_USERDATA, call.context()) |
         kvax_uart_ioctl(port, KVAX_UART_IOCTL_SET_CB_FN, kUartPoster);
}

std::optional<int32_t> uart_control(Call& call, Ioctl& request) {
  const auto port = call.object<int32_t>(request.handle);
  const int32_t number = request.request;
  if (number < 0 || number >= kFirstProgramsOwn) {
    call.status = KVAX_REQIND_ERROR_NOT_SERVED;
    return std::nullopt;
  }
  if (number == KVAX_UART_IOCTL_SET_CFG) {
    auto* config = static_cast<KVAX_UART_CFG*>(request.pointer);
    if (!config) return -1;
    KVAX_UART_CFG settings = *config;
    settings.callback = nullptr;
    settings.user = nullptr;
    const int32_t result = kvax_uart_ioctl(port, number, &settings);
    return result != 0 ? result : uart_callback(port, call, config->callback != nullptr);
  }
  if (number == KVAX_UART_IOCTL_SET_CB_FN) return uart_callback(port, call, request.pointer);
  // A GET takes a pointer, any other SET its value.
  if (number % 2 == 1) {
    if (!request.pointer) return -1;
    return kvax_uart_ioctl(port, number, request.pointer);
  }
  return kvax_uart_ioctl(port, number, request.value);
}

int32_t usb_control(Call& call, UsbIoctl& request) {
  const auto port = call.object<int32_t>(request.handle);
  switch (request.request) {
    case KVAX_USB_IOCTL_SET_CFG: {
      const auto* config = static_cast<const KVAX_USB_CFG*>(request.pointer);
      const bool wanted = config && config->callback;
      const KVAX_USB_CFG settings{wanted ? kUsbPoster : nullptr, wanted ? call.context() : nullptr};
      return kvax_usb_ioctl(port, KVAX_USB_IOCTL_SET_CFG, &settings);
    }
    case KVAX_USB_IOCTL_SET_CB_FN:
      if (!request.pointer) return kvax_usb_ioctl(port, KVAX_USB_IOCTL_SET_CB_FN, nullptr);
      kvax_usb_ioctl(port, KVAX_USB_IOCTL_SET_CB_USERDATA, call.context());
      return kvax_usb_ioctl(port, KVAX_USB_IOCTL_SET_CB_FN, kUsbPoster);
    default:
      return 0;  // The others are the program's own.
  }
}

template <auto Function, typename Transfer>
int32_t transfer(Call& call, Transfer& request) {
  if (!request.data) return -1;
  return Function(call.object<int32_t>(request.handle), request.data, request.length);
}

constexpr Subfamily kvax_uart_dispatcher_req_priv[] = {
    open_device<kvax_uart_open, kvax_uart_close>(uart::kOpen),
    close_device<kvax_uart_close>(uart::kClose),
    serve<uart_control>(uart::kIoctl),
    serve<transfer<kvax_uart_read, DeviceRead>>(uart::kRead),
    serve<transfer<kvax_uart_write, DeviceWrite>>(uart::kWrite),
};

constexpr Subfamily kvax_usb_dispatcher_req_priv[] = {
    open_device<kvax_usb_open, kvax_usb_close>(usb::kOpen),
    close_device<kvax_usb_close>(usb::kClose),
    serve<usb_control>(usb::kIoctl),
    serve<transfer<kvax_usb_read, DeviceRead>>(usb::kRead),
    serve<transfer<kvax_usb_write, DeviceWrite>>(usb::kWrite),
};

}  // namespace

constexpr Family kUartFamily{KVAX_RM_FAMILY_UART, kvax_uart_dispatcher_req_priv};
constexpr Family kUsbFamily{KVAX_RM_FAMILY_USB, kvax_usb_dispatcher_req_priv};

}  // namespace pondrix

// The uart and usb families. A port's callback and its user value stay in the program: the
// firmware only learns whether there is a callback, and sends its events here.
#include <cstdarg>

#include "kvax/uart.h"
#include "kvax/usb.h"
#include "library/call.h"
#include "records/serial.h"

using namespace kvax::rm;
using namespace kvax::rm::serial;

namespace {

constexpr int32_t kFailed = -1;
constexpr int32_t kDone = 0;

// Both families' callbacks have this form.
using PortCallback = void (*)(int32_t handle, uint32_t event, uint32_t size, void* data,
                              void* user);

void deliver(const Listener& listener, const KVAX_RM_REQUEST& record) {
  const auto& indication = *static_cast<const GeneralIndication*>(record.request);
  if (!listener.callback) return;
  from_word<PortCallback>(listener.callback)(from_word<int32_t>(indication.handle),
                                             record.subfamily, indication.response_size,
                                             indication.response, listener.context);
}

Listener listener_for(int32_t handle) {
  return listener_of(to_word(handle)).value_or(Listener{deliver});
}

bool set_callback(int32_t handle, PortCallback callback) {
  Listener listener = listener_for(handle);
  listener.callback = to_word(callback);
  return listen(to_word(handle), listener);
}

bool set_user(int32_t handle, void* user) {
  Listener listener = listener_for(handle);
  listener.context = user;
  return listen(to_word(handle), listener);
}

template <typename Callback>
int32_t get_callback(int32_t handle, Callback* out) {
  if (!out) return kFailed;
  *out = from_word<Callback>(listener_for(handle).callback);
  return kDone;
}

int32_t get_user(int32_t handle, void** out) {
  if (!out) return kFailed;
  *out = listener_for(handle).context;
  return kDone;
}

int32_t uart_control(int32_t handle, int32_t request, va_list arguments) {
  Ioctl record{.handle = to_word(handle), .request = request};
  switch (request) {
    case KVAX_UART_IOCTL_SET_CFG: {
      auto* config = va_arg(arguments, KVAX_UART_CFG*);
      if (!config || !set_callback(handle, config->callback) || !set_user(handle, config->user)) {
        return kFailed;
      }
      record.pointer = config;
      return call(uart::kIoctl, record);
    }
    case KVAX_UART_IOCTL_GET_CFG: {
      auto* config = va_arg(arguments, KVAX_UART_CFG*);
      record.pointer = config;
      const int32_t result = call(uart::kIoctl, record);
      if (result == kDone && config) {
        config->callback = from_word<KVAX_UART_CALLBACK>(listener_for(handle).callback);
        config->user = listener_for(handle).context;
      }
      return result;
    }
    case KVAX_UART_IOCTL_SET_CB_FN: {
      const auto callback = va_arg(arguments, KVAX_UART_CALLBACK);
      if (!set_callback(handle, callback)) return kFailed;
      record.pointer = reinterpret_cast<void*>(callback);
      return call(uart::kIoctl, record);
    }
    case KVAX_UART_IOCTL_GET_CB_FN:
      return get_callback(handle, va_arg(arguments, KVAX_UART_CALLBACK*));
    case KVAX_UART_IOCTL_SET_CB_USERDATA:
      return set_user(handle, va_arg(arguments, void*)) ? kDone : kFailed;
    case KVAX_UART_IOCTL_GET_CB_USERDATA:
      return get_user(handle, va_arg(arguments, void**));
    default:
      if (request < KVAX_UART_IOCTL_SET_CFG || request > KVAX_UART_IOCTL_GET_RX_TIMEOUT) {
        return kFailed;
      }
      if (request % 2 == 1) {
        record.pointer = va_arg(arguments, void*);
      } else {
        record.value = va_arg(arguments, unsigned);
      }
      return call(uart::kIoctl, record);
  }
}

int32_t usb_control(int32_t handle, int32_t request, va_list arguments) {
  UsbIoctl record{.handle = to_word(handle), .request = request};
  switch (request) {
    case KVAX_USB_IOCTL_SET_CFG: {
      const auto* config = va_arg(arguments, const KVAX_USB_CFG*);
      if (!config || !set_callback(handle, config->callback) || !set_user(handle, config->user)) {
        return kFailed;
      }
      record.pointer = const_cast<KVAX_USB_CFG*>(config);
      return call(usb::kIoctl, record);
    }
    case KVAX_USB_IOCTL_GET_CFG: {
      auto* config = va_arg(arguments, KVAX_USB_CFG*);
      if (!config) return kFailed;
      config->callback = from_word<KVAX_USB_CALLBACK>(listener_for(handle).callback);
      config->user = listener_for(handle).context;
      return kDone;
    }
    case KVAX_USB_IOCTL_SET_CB_FN: {
      const auto callback = va_arg(arguments, KVAX_USB_CALLBACK);
      if (!set_callback(handle, callback)) return kFailed;
      record.pointer = reinterpret_cast<void*>(callback);
      return call(usb::kIoctl, record);
    }
    case KVAX_USB_IOCTL_GET_CB_FN:
      return get_callback(handle, va_arg(arguments, KVAX_USB_CALLBACK*));
    case KVAX_USB_IOCTL_SET_CB_USERDATA:
      return set_user(handle, va_arg(arguments, void*)) ? kDone : kFailed;
    case KVAX_USB_IOCTL_GET_CB_USERDATA:
      return get_user(handle, va_arg(arguments, void**));
    default:
      return kFailed;
  }
}

}  // namespace

int32_t kvax_uart_open(const char* path, int32_t flags, ...) {
  return open_device(uart::kOpen, {.path = path, .flags = flags});
}

int32_t kvax_uart_close(int32_t handle) { return close_device(uart::kClose, handle); }

int32_t kvax_uart_ioctl(int32_t handle, int32_t request, ...) {
  va_list arguments;
  va_start(arguments, request);
  const int32_t result = uart_control(handle, request, arguments);
  va_end(arguments);
  return result;
}

int32_t kvax_uart_read(int32_t handle, void* buffer, size_t size) {
  return call(uart::kRead,
              {.handle = to_word(handle), .length = static_cast<uint32_t>(size), .data = buffer});
}

int32_t kvax_uart_write(int32_t handle, const void* data, size_t size) {
  return call(uart::kWrite,
              {.handle = to_word(handle), .length = static_cast<uint32_t>(size), .data = data});
}

int32_t kvax_usb_open(const char* path, int32_t flags, ...) {
  return open_device(usb::kOpen, {.path = path, .flags = flags});
}

int32_t kvax_usb_close(int32_t handle) { return close_device(usb::kClose, handle); }

int32_t kvax_usb_ioctl(int32_t handle, int32_t request, ...) {
  va_list arguments;
  va_start(arguments, request);
  const int32_t result = usb_control(handle, request, arguments);
  va_end(arguments);
  return result;
}

int32_t kvax_usb_read(int32_t handle, void* buffer, size_t size) {
  return call(usb::kRead,
              {.handle = to_word(handle), .length = static_cast<uint32_t>(size), .data = buffer});
}

int32_t kvax_usb_write(int32_t handle, const void* data, size_t size) {
  return call(usb::kWrite,
              {.handle = to_word(handle), .length = static_cast<uint32_t>(size), .data = data});
}

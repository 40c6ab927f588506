// A line's callback and its argument stay in the program; the firmware only signals the line.
#include "kvax/gpio.h"

#include <cstdarg>

#include "library/call.h"
#include "records/gpio.h"

using namespace kvax::rm;
using namespace kvax::rm::gpio;

namespace {

void on_interrupt(const Listener& listener, const KVAX_RM_REQUEST& record) {
  const auto& indication = *static_cast<const ExpiryIndication*>(record.request);
  if (listener.callback) {
    from_word<KVAX_GPIO_INTR_CB>(listener.callback)(from_word<int32_t>(indication.handle),
                                                    listener.context);
  }
}

Listener line_listener(int32_t handle) {
  return listener_of(to_word(handle)).value_or(Listener{.deliver = on_interrupt});
}

int32_t ask(int32_t handle, int32_t request, uintptr_t value) {
  return call(kIoctl, {.handle = to_word(handle), .request = request, .value = value});
}

// Keeps the callback and the argument here once the firmware has taken the request.
int32_t keep(int32_t handle, int32_t request, uintptr_t value, Listener listener) {
  const int32_t result = ask(handle, request, value);
  if (result == 0 && !listen(to_word(handle), listener)) return -1;
  return result;
}

template <typename T>
int32_t give(T* out, T value) {
  if (!out) return -1;
  *out = value;
  return 0;
}

int32_t serve(int32_t handle, int32_t request, va_list values) {
  Listener listener = line_listener(handle);
  switch (request) {
    case KVAX_GPIO_IOCTL_SET_INTR_CB:
      listener.callback = va_arg(values, uintptr_t);
      return keep(handle, request, listener.callback, listener);
    case KVAX_GPIO_IOCTL_SET_INTR_ARG:
    case KVAX_GPIO_IOCTL_INIT_INTR: {
      void* argument = va_arg(values, void*);
      if (argument) listener.context = argument;
      return keep(handle, request, to_word(argument), listener);
    }
    case KVAX_GPIO_IOCTL_GET_INTR_CB:
      return give(va_arg(values, KVAX_GPIO_INTR_CB*),
                  from_word<KVAX_GPIO_INTR_CB>(listener.callback));
    case KVAX_GPIO_IOCTL_GET_INTR_ARG:
      return give(va_arg(values, void**), listener.context);
    case KVAX_GPIO_IOCTL_GET_CFG: {
      auto* config = va_arg(values, KVAX_GPIO_CFG*);
      const int32_t result = ask(handle, request, to_word(config));
      if (result == 0) {
        config->callback = from_word<KVAX_GPIO_INTR_CB>(listener.callback);
        config->argument = listener.context;
      }
      return result;
    }
    case KVAX_GPIO_IOCTL_SET_CFG: {
      const auto* config = va_arg(values, const KVAX_GPIO_CFG*);
      if (!config) return -1;
      listener.callback = to_word(config->callback);
      listener.context = config->argument;
      return keep(handle, request, to_word(config), listener);
    }
    default:
      return ask(handle, request, va_arg(values, uintptr_t));
  }
}

}  // namespace

int32_t kvax_gpio_open(const char* name, int32_t flags, ...) {
  return open_device(kOpen, {.path = name, .flags = flags});
}

int32_t kvax_gpio_close(int32_t handle) { return close_device(kClose, handle); }

int32_t kvax_gpio_ioctl(int32_t handle, int32_t request, ...) {
  va_list values;
  va_start(values, request);
  const int32_t result = serve(handle, request, values);
  va_end(values);
  return result;
}

int32_t kvax_gpio_read(int32_t handle, uint32_t* value) {
  return call(kRead, {.handle = to_word(handle), .value = value});
}

int32_t kvax_gpio_write(int32_t handle, uint32_t value) {
  return call(kWrite, {.handle = to_word(handle), .value = value});
}

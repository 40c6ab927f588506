#include "records/gpio.h"

#include "kvax/gpio/gpio.h"
#include "pondrix/families/families.h"
#include "pondrix/rm/event.h"

namespace pondrix {
namespace {

using namespace kvax::rm::gpio;

// A program's callback never runs in the firmware: the line calls this, which sends the program
// an indication, and the owner's handle stands in for the program's argument.
constexpr KVAX_GPIO_INTR_CB kInterruptPoster = post_expiry<KVAX_RM_FAMILY_GPIO, int32_t>;

int32_t control(Call& call, Ioctl& request) {
  const auto line = call.object<int32_t>(request.handle);
  auto* config = reinterpret_cast<KVAX_GPIO_CFG*>(request.value);
  switch (request.request) {
    case KVAX_GPIO_IOCTL_SET_INTR_CB:
      return kvax_gpio_ioctl(line, request.request, kInterruptPoster);
    case KVAX_GPIO_IOCTL_INIT_INTR:
    case KVAX_GPIO_IOCTL_SET_INTR_ARG:
      return kvax_gpio_ioctl(line, request.request, call.context());
    case KVAX_GPIO_IOCTL_GET_CFG:
      return config ? kvax_gpio_get_cfg(line, config) : -1;
    case KVAX_GPIO_IOCTL_SET_CFG: {
      if (!config) return -1;
      KVAX_GPIO_CFG wanted = *config;
      wanted.callback = kInterruptPoster;
      wanted.argument = call.context();
      return kvax_gpio_set_cfg(line, &wanted);
    }
    default:
      return kvax_gpio_ioctl(line, request.request, request.value);
  }
}

constexpr Subfamily kvax_gpio_dispatcher_req_priv[] = {
    open_device<kvax_gpio_open, kvax_gpio_close>(kOpen),
    close_device<kvax_gpio_close>(kClose),
    serve<control>(kIoctl),
    on_handle<kvax_gpio_read, &Read::value>(kRead),
    on_handle<kvax_gpio_write, &Write::value>(kWrite),
};

}  // namespace

constexpr Family kGpioFamily{KVAX_RM_FAMILY_GPIO, kvax_gpio_dispatcher_req_priv};

}  // namespace pondrix

// Control command: `usb` gives "VENDOR:PRODUCT class=C packet=N
// MANUFACTURER/PRODUCT/CONFIGURATION", as a host would find them; `usb platform-name` first sets
// the product-string option.
#include "platform/usb_device.h"

#include <cstdio>

#include "platform/linux/control.h"

namespace platform::usb {
namespace {

Composition composition = {.product_id = 0x0520, .class_byte = 0, .product_option = nullptr};
void (*device_info_hook)(unsigned, DeviceInfo&) = nullptr;

std::optional<host::Reply> enumerate(host::Arguments& arguments) {
  if (!arguments.empty()) {
    if (arguments.rest() != "platform-name") return std::nullopt;
    composition.product_option = "Gobi CDMA Tech";
  }
  if (!device_info_hook) return host::Reply{false, "the USB stack has not started"};
  DeviceInfo info;
  device_info_hook(0, info);
  char text[256];
  std::snprintf(text, sizeof text, "%04x:%04x class=%u packet=%u %s/%s/%s", info.vendor_id,
                info.product_id, info.device_class, info.max_packet_size, info.manufacturer,
                info.product, info.configuration);
  return host::Reply{true, text};
}

const host::ControlCommand kEnumerate("usb", "[platform-name]", enumerate);

}  // namespace

std::optional<Composition> current_composition() { return composition; }

void set_device_info_hook(void (*hook)(unsigned, DeviceInfo&)) { device_info_hook = hook; }

}  // namespace platform::usb

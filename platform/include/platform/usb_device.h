// How the USB stack learns what to tell the host about the device.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::usb {

// The set of interfaces that the device offers.
struct Composition {
  uint16_t product_id;
  uint8_t class_byte;
  const char* product_option;  // The platform's own product string, while that option is set.
};

std::optional<Composition> current_composition();

struct DeviceInfo {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t release = 0;
  uint8_t device_class = 0;
  uint8_t subclass = 0;
  uint8_t protocol = 0;
  const char* product = "";
  const char* manufacturer = "";
  const char* configuration = "";
  uint16_t max_packet_size = 0;
};

// Called whenever a host asks for the descriptors.
void set_device_info_hook(void (*hook)(unsigned core, DeviceInfo& info));

}  // namespace platform::usb

/*
 * Looks up properties by device and name in a fixed table, with separate calls for texts and for
 * numbers that each refuse the other kind.
 */
#include "platform/device_config.h"

namespace platform {
namespace {

struct Property {
  DeviceId device;
  std::string_view name;
  const char* text;  // Null for a number.
  uint32_t number;
};

// Pin configurations of a UART's lines: the UART function, as an output or as an input.
constexpr uint32_t kUartOutput = 0x12;
constexpr uint32_t kUartInput = 0x02;

// The second UART has no CTS or RFR rows, so a question about those lines finds nothing.
constexpr Property kProperties[] = {
    {kFirstUartDevice, "GpioTxDataName", "uart1_tx"},
    {kFirstUartDevice, "GpioRxDataName", "uart1_rx"},
    {kFirstUartDevice, "GpioCtsDataName", "uart1_cts"},
    {kFirstUartDevice, "GpioRfrDataName", "uart1_rfr"},
    {kFirstUartDevice, "GpioTxConfig", nullptr, kUartOutput},
    {kFirstUartDevice, "GpioRxConfig", nullptr, kUartInput},
    {kFirstUartDevice, "GpioCtsConfig", nullptr, kUartInput},
    {kFirstUartDevice, "GpioRfrConfig", nullptr, kUartOutput},
    {kSecondUartDevice, "GpioTxDataName", "uart2_tx"},
    {kSecondUartDevice, "GpioRxDataName", "uart2_rx"},
    {kSecondUartDevice, "GpioTxConfig", nullptr, kUartOutput},
    {kSecondUartDevice, "GpioRxConfig", nullptr, kUartInput},
    {kPowerSavingDevice, "PowerOnTriggers", nullptr, 1},
    {kPowerSavingDevice, "GpioName", "power_saving"},
};

// Both device and name must match exactly. The first matching row wins, so a duplicate further
// down would have no effect.
const Property* find_property(DeviceId device, std::string_view name) {
  for (const Property& property : kProperties) {
    if (property.device == device && property.name == name) return &property;
  }
  return nullptr;
}

}  // namespace

const char* text_property(DeviceId device, std::string_view name) {
  const Property* property = find_property(device, name);
  // Null means either that there is no such property or that it is a number.
  return property ? property->text : nullptr;
}

std::optional<uint32_t> number_property(DeviceId device, std::string_view name) {
  const Property* property = find_property(device, name);
  // A row with a text is refused here; its `number` is merely zero-filled. The optional keeps a
  // real 0 apart from a missing property.
  if (!property || property->text) return std::nullopt;
  return property->number;
}

}  // namespace platform

#include "fota/factory/uart_gpio.h"

#include "fota/factory/factory_record.h"

namespace fota {
namespace {

struct LineProperties {
  const char* name;
  const char* config;
};

constexpr LineProperties kLineProperties[UartGpio::kLineCount] = {
    {"GpioTxDataName", "GpioTxConfig"},
    {"GpioRxDataName", "GpioRxConfig"},
    {"GpioCtsDataName", "GpioCtsConfig"},
    {"GpioRfrDataName", "GpioRfrConfig"},
};

std::optional<UartLine> find_line(platform::DeviceId device, const LineProperties& properties) {
  const char* name = platform::text_property(device, properties.name);
  if (!name) return UartLine{};
  const auto config = platform::number_property(device, properties.config);
  const auto pin = platform::gpio::find_pin(name);
  if (!config || !pin) return std::nullopt;
  return UartLine{name, *config, *pin};
}

}  // namespace

bool uart_lacks_flow_lines(platform::DeviceId device) {
  if (device != platform::kFirstUartDevice) return false;
  const uint8_t board = ico_hw_variant_get(ICO_VARIANT_BOARD);
  return board == 1 || board == 2;
}

int uart_gpio_open(platform::DeviceId device, UartGpio* gpio) {
  UartGpio found{device};
  const size_t line_count = uart_lacks_flow_lines(device) ? UartGpio::kCts : UartGpio::kLineCount;
  for (size_t index = 0; index < line_count; ++index) {
    const auto line = find_line(device, kLineProperties[index]);
    if (!line) return -1;
    found.lines[index] = *line;
  }
  *gpio = found;
  return 0;
}

}  // namespace fota

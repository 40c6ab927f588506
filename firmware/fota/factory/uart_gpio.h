// Which pins a UART takes. Some boards use the first UART's flow-control lines for other things.
#pragma once

#include <array>
#include <cstdint>

#include "platform/device_config.h"
#include "platform/gpio.h"

namespace fota {

struct UartLine {
  const char* name = nullptr;  // Null for a line that the UART does not have.
  uint32_t config = 0;
  platform::gpio::Pin pin = 0;
};

struct UartGpio {
  enum { kTx, kRx, kCts, kRfr, kLineCount };

  platform::DeviceId device = 0;
  std::array<UartLine, kLineCount> lines;
};

// Whether the board takes the CTS and RFR lines away from this UART's driver.
bool uart_lacks_flow_lines(platform::DeviceId device);

// The GPIO step of opening a UART: 0 with the record, or -1 with the record untouched.
int uart_gpio_open(platform::DeviceId device, UartGpio* gpio);

}  // namespace fota

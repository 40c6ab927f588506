#include "atp/hooks/hooks.h"
#include "atp/modem/qmi_at_client.h"
#include "fota/factory/uart_gpio.h"
#include "platform/diag.h"
#include "platform/gpio.h"
#include "platform/uart.h"

namespace {

namespace gpio = platform::gpio;
namespace uart = platform::uart;

// ---- The first UART's flow-control lines, on boards that wire them to plain pins

constexpr gpio::Pin kReadyPin = 2;
constexpr gpio::Pin kCtsPin = 3;  // Low while the host takes data.

struct Functionality {
  uint32_t level = 0;
  bool dtr_off = false;
};

// As the modem last reported it.
constinit Functionality functionality;

void report_cts(gpio::Pin = kCtsPin) {
  if (const auto high = gpio::read(kCtsPin)) {
    uart::report_clear_to_send(platform::kFirstUartDevice, !*high);
  }
}

void watch_cts(bool on) {
  gpio::enable_interrupt(kCtsPin, on);
  if (on && functionality.level == 0) report_cts();
}

void DalUart_line_hook_init(platform::DeviceId device) {
  uart::set_line_hook(device, {});
  if (!fota::uart_lacks_flow_lines(device)) return;
  functionality = {};
  if (!gpio::configure(kReadyPin, {.direction = gpio::Direction::kOutput}) ||
      !gpio::configure(kCtsPin, {}) ||
      !gpio::register_interrupt(kCtsPin, gpio::Trigger::kBothEdges, report_cts)) {
    return;
  }
  gpio::enable_interrupt(kCtsPin, false);
  m2m_qmi_at_set_cfun_cb([](uint32_t level, bool dtr_off) { functionality = {level, dtr_off}; });
  uart::set_line_hook(device, {watch_cts});
}

// ---- USB

constexpr uint8_t kCommunicationsClass = 2;
constexpr uint16_t kMaxPacketSize = 512;

}  // namespace

bool open_uart_lines(platform::DeviceId device) {
  fota::UartGpio lines;
  if (fota::uart_gpio_open(device, &lines) != 0) return false;
  DalUart_line_hook_init(device);
  return true;
}

void build_device_info_struct(unsigned core, platform::usb::DeviceInfo& info) {
  const auto composition = platform::usb::current_composition();
  if (core != 0 || !composition) platform::fatal_error("no USB device to describe");
  info = {
      .vendor_id = RK_USB_VENDOR_ID,
      .product_id = composition->product_id,
      .device_class = composition->class_byte == 1 ? kCommunicationsClass : uint8_t{0},
      .product = composition->product_option ? composition->product_option : "Varlo RK520",
      .manufacturer = "Varlo",
      .configuration = "Varlo Configuration",
      .max_packet_size = kMaxPacketSize,
  };
}

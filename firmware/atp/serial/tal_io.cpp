#include "atp/serial/tal_io.h"

#include "kvax/trace/trace.h"
#include "kvax/uart.h"
#include "kvax/uart/port_users.h"
#include "kvax/usb.h"

KVAX_TRACE_SOURCE("tal_asc", KVAX_TRACE_MODULE_GENERAL);

namespace atp {
namespace {

constexpr const char* kPaths[] = {"no_path", "/dev/tty0", "/dev/tty1", "/dev/USB0", "/dev/USB1"};

struct Rate {
  uint8_t code;
  uint32_t bits_per_second;
};

constexpr uint32_t kDefaultRate = 115200;
constexpr Rate kRates[] = {
    {2, 300},   {3, 600},    {4, 1200},    {5, 2400},    {6, 4800},    {7, 9600},     {8, 19200},
    {9, 38400}, {10, 57600}, {12, 230400}, {13, 460800}, {14, 921600}, {15, 3000000}, {16, 6000000},
};

struct Format {
  uint8_t code;
  uint8_t character_bits;
  uint8_t parity;
  uint8_t stop_bits;
};

constexpr Format kDefaultFormat = {0, 3, 0, 1};
constexpr Format kFormats[] = {
    {2, 2, 2, 1}, {3, 2, 1, 1}, {4, 2, 0, 3}, {5, 3, 0, 3},
    {6, 3, 1, 1}, {7, 3, 2, 1}, {9, 2, 0, 1}, {10, 3, 2, 3},
};

template <typename Row, size_t N>
Row row_of(uint8_t code, const Row (&rows)[N], const Row& otherwise) {
  for (const Row& row : rows) {
    if (row.code == code) return row;
  }
  return otherwise;
}

size_t bytes_moved(int32_t result) { return static_cast<size_t>(std::max(result, 0)); }

}  // namespace

bool TalIo::TalIoOpen(Callback callback) {
  callback_ = callback;
  const auto open_device = is_uart() ? kvax_uart_open : kvax_usb_open;
  handle_ = open_device(kPaths[channel_], kvax::kOpenedByChannel);
  if (!is_open()) return false;
  TalIoSetCbFn();
  return true;
}

// The user data comes first, so that no event finds the callback without it.
void TalIo::TalIoSetCbFn() {
  void* const self = this;
  if (is_uart()) {
    kvax_uart_ioctl(handle_, KVAX_UART_IOCTL_SET_CB_USERDATA, self);
    kvax_uart_ioctl(handle_, KVAX_UART_IOCTL_SET_CB_FN, HW_ASC_UartCallback);
    return;
  }
  KVAX_USB_CFG config{};
  kvax_usb_ioctl(handle_, KVAX_USB_IOCTL_GET_CFG, &config);
  config.user = self;
  config.callback = HW_ASC_UsbCallback;
  kvax_usb_ioctl(handle_, KVAX_USB_IOCTL_SET_CFG, &config);
}

void TalIo::HW_ASC_UartCallback(int32_t, uint32_t event, uint32_t, void*, void* self) {
  static_cast<const TalIo*>(self)->on_event(event, KVAX_UART_RX_EVENT, KVAX_UART_TX_EVENT);
}

void TalIo::HW_ASC_UsbCallback(int32_t, uint32_t event, uint32_t, void*, void* self) {
  static_cast<const TalIo*>(self)->on_event(event, KVAX_USB_RX_EVENT, KVAX_USB_TX_EVENT);
}

void TalIo::on_event(uint32_t event, uint32_t received, uint32_t sent) const {
  if (event == received) return callback_(channel_, Event::kReceived);
  if (event == sent) return callback_(channel_, Event::kSent);
  if (event == kvax::kTakenEvent) return callback_(channel_, Event::kTaken);
  KVAX_TRACE_ERROR("Bad HW_ASC_Callback event");
}

size_t TalIo::TalIoRead(util::MutableBytes buffer) const {
  const auto read_device = is_uart() ? kvax_uart_read : kvax_usb_read;
  return bytes_moved(read_device(handle_, buffer.data(), buffer.size()));
}

size_t TalIo::TalIoWrite(util::Bytes bytes) const {
  if (!is_uart()) return bytes_moved(kvax_usb_write(handle_, bytes.data(), bytes.size()));
  return kvax_uart_write(handle_, bytes.data(), bytes.size()) < 0 ? 0 : bytes.size();
}

int32_t TalIo::control(int32_t request, void* argument) const {
  return (is_uart() ? kvax_uart_ioctl : kvax_usb_ioctl)(handle_, request, argument);
}

void* TalIo::platform_handle() const {
  void* handle = nullptr;
  if (control(is_uart() ? +KVAX_UART_IOCTL_GET_DEV_HANDLE : +KVAX_USB_IOCTL_GET_DEV_HANDLE,
              &handle) != 0) {
    KVAX_TRACE_ERROR("HW_ASC_GetDevHandle [%d] Failed!", channel_);
  }
  return handle;
}

bool TalIo::set_flow_control(bool on) const {
  return !is_uart() || kvax_uart_ioctl(handle_, KVAX_UART_IOCTL_SET_FCTL, uint32_t{on}) == 0;
}

bool TalIo::set_rate_code(uint8_t code) const {
  const Rate rate = row_of(code, kRates, {code, kDefaultRate});
  return !is_uart() ||
         kvax_uart_ioctl(handle_, KVAX_UART_IOCTL_SET_SPEED, rate.bits_per_second) == 0;
}

bool TalIo::set_format_code(uint8_t code) const {
  if (!is_uart()) return true;
  KVAX_UART_CFG config;
  if (control(KVAX_UART_IOCTL_GET_CFG, &config) != 0) return false;
  const Format format = row_of(code, kFormats, kDefaultFormat);
  config.character_bits = format.character_bits;
  config.parity = format.parity;
  config.stop_bits = format.stop_bits;
  return control(KVAX_UART_IOCTL_SET_CFG, &config) == 0;
}

}  // namespace atp

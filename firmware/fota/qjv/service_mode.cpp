#include "fota/qjv/service_mode.h"

#include <array>
#include <cstring>
#include <utility>

#include "fota/factory/boot_mode.h"
#include "fota/qjv/diag_entry.h"
#include "fota/qjv/qjv.h"
#include "kvax/os/sync.h"
#include "kvax/os/task.h"
#include "kvax/trace/trace.h"
#include "kvax/uart.h"
#include "platform/diag_hooks.h"

KVAX_TRACE_SOURCE("diag_qjv", KVAX_TRACE_MODULE_FOTA);

namespace fota::qjv {
namespace {

constexpr char kLogUart[] = "/dev/tty1";
constexpr char kServiceUart[] = "/dev/tty0";
constexpr uint32_t kRate = 115200;
constexpr uint32_t kFastRate = 230400;
constexpr char kBanner[] = "QJVlog\n\r";
constexpr uint32_t kReceivedFlag = 2;
constexpr uint32_t kSleepStepMs = 10000;
constexpr uint32_t kOpenSettleMs = 2000;
constexpr uint32_t kDrainPauseMs = 200;
constexpr uint32_t kQuietMs = 10000;
// A read that finds nothing yet is tried again after this, so that other tasks run meanwhile.
constexpr uint32_t kReadRetryMs = 1;
constexpr uint8_t kEntryByte = 0x55;
constexpr int kEntryBytes = 3;

struct ServiceMode {
  int32_t log_uart = -1;
  int32_t service_uart = -1;
  kvax::EventFlags received;
  uint32_t reported = 0;  // Bytes of the last reception.
};

ServiceMode service;

// Both UARTs run 8N1 without flow control or time-outs.
bool configure(int32_t handle, uint32_t rate, KVAX_UART_CALLBACK callback) {
  KVAX_UART_CFG config{};
  if (kvax_uart_ioctl(handle, KVAX_UART_IOCTL_GET_CFG, &config) != 0) return false;
  config = {.rate = rate,
            .flow_control = 0,
            .parity = 0,
            .stop_bits = 1,
            .character_bits = 3,
            .loopback = 0,
            .spare = 0,
            .tx_timeout_ms = 0,
            .rx_timeout_ms = 0,
            .reserved = 0,
            .callback = callback,
            .user = nullptr};
  return kvax_uart_ioctl(handle, KVAX_UART_IOCTL_SET_CFG, &config) == 0;
}

void uart_log_text(const uint8_t (&record)[kStatusRecordBytes]) {
  if (service.log_uart >= 0) kvax_uart_write(service.log_uart, record, sizeof record);
}

int32_t uart_log_open() {
  const int32_t handle = kvax_uart_open(kLogUart, 0);
  if (handle < 0) return -1;
  if (!configure(handle, kRate, nullptr)) {
    kvax_uart_close(handle);
    return -1;
  }
  kvax_uart_write(handle, kBanner, sizeof kBanner - 1);
  return handle;
}

void uart_service_write_byte(uint8_t byte) { kvax_uart_write(service.service_uart, &byte, 1); }

// The event comes with the number of bytes.
void uart_service_rx_callback(int32_t, uint32_t event, uint32_t size, void* data, void*) {
  if (event != KVAX_UART_RX_EVENT || data == nullptr || size != sizeof(uint32_t)) return;
  std::memcpy(&service.reported, data, sizeof service.reported);
  service.received.set(kReceivedFlag);
}

// Waits for the next reception and gives its size.
uint32_t wait_for_reception() {
  service.received.wait(kReceivedFlag);
  return service.reported;
}

uint8_t read_byte() {
  uint8_t byte = 0;
  while (kvax_uart_read(service.service_uart, &byte, 1) != 1) kvax::sleep_ms(kReadRetryMs);
  return byte;
}

bool open_service_uart(BootMode mode) {
  if (!service.received.create("rxUartEvent")) return false;
  service.service_uart = kvax_uart_open(kServiceUart, 0);
  if (service.service_uart < 0) return false;
  kvax::sleep_ms(kOpenSettleMs);
  const uint32_t rate = mode == BootMode::kFastUart ? kFastRate : kRate;
  if (configure(service.service_uart, rate, uart_service_rx_callback)) {
    KVAX_TRACE_LOG("service UART ready");
    return true;
  }
  kvax_uart_close(std::exchange(service.service_uart, -1));
  return false;
}

// The host says it is there with three single 0x55 bytes; longer receptions are noise.
void wait_for_entry_bytes() {
  int bytes = 0;
  for (int seen = 0; seen < kEntryBytes;) {
    const uint32_t count = wait_for_reception();
    for (uint32_t index = 0; index < count; ++index) {
      const uint8_t byte = read_byte();
      KVAX_TRACE_LOG("service byte %d", ++bytes);
      if (count == 1 && byte == kEntryByte) ++seen;
    }
  }
}

// Whatever was on the line before the host takes over is dropped.
void drain_and_wait() {
  uint8_t byte = 0;
  while (kvax_uart_read(service.service_uart, &byte, 1) == 1) kvax::sleep_ms(kDrainPauseMs);
  kvax::sleep_ms(kQuietMs);
}

[[noreturn]] void serve_uart() {
  for (;;) {
    const uint32_t count = wait_for_reception();
    for (uint32_t index = 0; index < count; ++index) qjv_push_byte(read_byte());
    platform::diag::raise_receive_signal();
  }
}

[[noreturn]] void sleep_for_ever() {
  for (;;) kvax::sleep_ms(kSleepStepMs);
}

}  // namespace

void uart_service_mode() {
  const auto mode = boot_mode();
  attach_to_diag(mode ? static_cast<uint8_t>(*mode) : 0);
  if (!mode) return;
  KVAX_TRACE_LOG("service mode %x", static_cast<unsigned>(*mode));
  service.log_uart = uart_log_open();
  qjv_set_text_sink(uart_log_text);
  // On the diagnostic port the protocol runs on the diag task; the boot goes no further.
  if (*mode == BootMode::kDiagPort) sleep_for_ever();
  if (!open_service_uart(*mode)) return;
  if (*mode == BootMode::kUartAfterBurst) {
    wait_for_entry_bytes();
  } else {
    drain_and_wait();
  }
  uart_service_write_byte(kReplyOk);
  qjv_set_response_hook(uart_service_write_byte);
  qjv_parse(ParseRequest::kStart);
  serve_uart();
}

}  // namespace fota::qjv

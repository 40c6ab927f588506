#include "fota/qjv/diag_entry.h"

#include "fota/factory/boot_mode.h"
#include "fota/qjv/qjv.h"
#include "kvax/trace/trace.h"
#include "platform/diag_hooks.h"

KVAX_TRACE_SOURCE("diag_qjv", KVAX_TRACE_MODULE_FOTA);

namespace fota::qjv {
namespace {

constexpr uint8_t kEntryByte = 0x55;
// The eleventh single entry byte in a row switches the port.
constexpr int32_t kEntryBurst = 10;

struct DiagSide {
  uint8_t boot_mode = 0;
  int32_t entry_bytes = 0;
  bool normal_diag_seen = false;
};

DiagSide side;

bool on_uart(uint8_t mode) {
  return mode == static_cast<uint8_t>(BootMode::kUartAfterBurst) ||
         mode == static_cast<uint8_t>(BootMode::kUart) ||
         mode == static_cast<uint8_t>(BootMode::kFastUart);
}

void count_entry_byte() {
  KVAX_TRACE_LOG("entry byte %d", static_cast<int>(side.entry_bytes + 1));
  if (++side.entry_bytes <= kEntryBurst) return;
  side.entry_bytes = 0;
  qjv_parse(ParseRequest::kStart);
  qjv_mode_set(true);
}

bool on_raw_input(platform::diag::Bytes bytes) {
  // The service UART has the protocol; the diagnostic port's input is discarded.
  if (side.boot_mode == static_cast<uint8_t>(BootMode::kUartAfterBurst)) return true;
  if (side.normal_diag_seen) return false;
  if (!qjv_mode_get()) {
    if (bytes.size() == 1 && bytes[0] == kEntryByte) count_entry_byte();
    return false;
  }
  KVAX_TRACE_LOG("%u bytes in", static_cast<unsigned>(bytes.size()));
  qjv_push_block(bytes);
  qjv_parse(ParseRequest::kLook);
  return true;
}

// One valid request ends the watch for this boot.
void on_request_seen() {
  if (!qjv_mode_get()) side.normal_diag_seen = true;
}

void on_local_reply(platform::diag::Bytes reply) {
  if (qjv_mode_get()) qjv_apps_response(reply);
}

bool on_modem_packet(platform::diag::Bytes packet) {
  if (!qjv_mode_get()) return false;
  qjv_event(ModemEvent::kReply, packet);
  return true;
}

void on_receive_signal() {
  if (qjv_mode_get() && on_uart(side.boot_mode)) qjv_parse(ParseRequest::kLook);
}

}  // namespace

void attach_to_diag(uint8_t boot_mode) {
  side = {.boot_mode = boot_mode};
  // The 0x55 entry works without a cookie as well, and it needs the modem's lock.
  qjv_create_mutex();
  platform::diag::set_hooks({.raw_input = on_raw_input,
                             .request_seen = on_request_seen,
                             .local_reply = on_local_reply,
                             .modem_packet = on_modem_packet,
                             .receive_signal = on_receive_signal});
}

}  // namespace fota::qjv

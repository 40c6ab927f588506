#include "devkit/tusb.h"

#include "devkit/os/clock.h"

namespace devkit {
namespace {

constexpr char kOpenTag[] = "TUsb::TUsb";
constexpr uint32_t kQueueSize = 0x8000;
constexpr uint32_t kTransferWaitMs = 5;
constexpr uint32_t kIdlePauseMs = 1;

}  // namespace

TUsb::TUsb(const std::string& path, std::unique_ptr<os::SerialPort> port)
    : TCommPort(DeviceKind::kUsb, std::move(port)) {
  Inited = open(path) && start_worker(
                             kOpenTag, [this] { cycle(); }, [this] { rest(); });
}

bool TUsb::open(const std::string& path) {
  if (!port().open(path, os::SerialPort::Access::kBackgroundUnbuffered)) {
    return fail(kOpenTag, "Cannot open USB Port");
  }
  const char* complaint = prepare(kQueueSize, [](os::PortState& state) {
    state.dtr_enabled = state.cts_flow = state.rts_handshake = false;
    state.xon_xoff = state.send_after_xoff = false;
    state.xon = kXon;
    state.xoff = kXoff;
  });
  if (!complaint) complaint = apply_defaults(/*flow=*/"");
  return !complaint || fail(kOpenTag, complaint);
}

int TUsb::SetSpeed(std::string_view speed) {
  constexpr char kTag[] = "TUsb::SetSpeed";
  if (!can_set(os::kSettableBaud)) return fail(kNotSupported, kTag, "SP_BAUD not configurable");
  return apply_speed(speed, {kTag, "Can not GetCommState -1", "Can not SetCommState -2"});
}

int TUsb::SetFormat(std::string_view format) {
  return apply_format(format,
                      {"TUsb::SetFormat", "Can not GetCommState -3", "Can not SetCommState -4"});
}

int TUsb::SetFlow(std::string_view flow) {
  const Flow wanted = parse_flow(flow);
  return apply_flow(wanted == Flow::kCtsOnly ? Flow::kNone : wanted,
                    {"TUsb::SetFlow", "Can not GetCommState -5", "Can not SetCommState -6"});
}

int TUsb::SetLines(uint32_t lines) {
  return can_set(os::kSettableHandshaking) ? TCommPort::SetLines(lines) : kNotSupported;
}

int TUsb::ClearLines(uint32_t lines) {
  return can_set(os::kSettableHandshaking) ? TCommPort::ClearLines(lines) : kNotSupported;
}

int TUsb::WaitTxEmpty(int32_t ms) {
  for (; ms > 0; ms -= kDrainPollMs) {
    if (output_drained()) return 0;
    os::sleep_ms(kDrainPollMs);
  }
  return -1;
}

void TUsb::cycle() {
  const Traffic traffic = pump();
  busy_ = traffic.received > 0 || traffic.sent > 0;
  if (device_gone()) retire_worker();
}

void TUsb::rest() {
  if (busy_) {
    os::sleep_ms(0);
  } else if (transfer_pending()) {
    port().wait_for_transfers(kTransferWaitMs);
  } else {
    os::sleep_ms(kIdlePauseMs);
  }
}

}  // namespace devkit

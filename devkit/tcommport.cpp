#include "devkit/tcommport.h"

#include "devkit/os/error.h"
#include "devkit/text.h"

namespace devkit {
namespace {

uint32_t within_limit(uint32_t wanted, uint32_t limit) {
  return limit != 0 ? std::min(wanted, limit) : wanted;
}

}  // namespace

const char* TCommPort::prepare(uint32_t queue_size, void (*adjust)(os::PortState&)) {
  const auto found = port_->properties();
  if (!found) return "Cannot get port properties";
  properties_ = *found;

  const uint32_t rx_queue = within_limit(queue_size, properties_.max_rx_queue);
  const uint32_t tx_queue = within_limit(queue_size, properties_.max_tx_queue);
  if (!port_->set_queue_sizes(rx_queue, tx_queue)) return "Cannot set port buffers";
  scratch_.resize(std::clamp(tx_queue, 1u, Ring::kCapacity));
  if (!port_->make_reads_immediate()) return "SetCommTimeouts LowLevelError";

  auto state = port_->state();
  if (!state) return "GetCommState LowLevelError";
  state->xon_limit = rx_queue / 2;
  state->xoff_limit = rx_queue / 8;
  adjust(*state);
  return port_->set_state(*state) ? nullptr : "SetCommState LowLevelError";
}

// Writing the state resets RTS and DTR, so a new speed or format drives them again.
int TCommPort::apply_speed(std::string_view speed, const StateErrors& errors) {
  const os::Guard guard(DeviceLock);
  const auto baud = static_cast<uint32_t>(to_number(speed));
  const int result = change_state(errors, [&](os::PortState& state) { state.baud = baud; });
  if (result != 0) return result;
  SetLines(Rings->LineWord);
  return store_speed(speed);
}

int TCommPort::apply_format(std::string_view format, const StateErrors& errors) {
  const os::Guard guard(DeviceLock);
  const int result =
      change_state(errors, [&](os::PortState& state) { state.format = parse_format(format); });
  if (result == 0) SetLines(Rings->LineWord);
  return result;
}

int TCommPort::apply_flow(Flow flow, const StateErrors& errors) {
  return change_state(errors, [flow](os::PortState& state) {
    state.cts_flow = flow == Flow::kHardware || flow == Flow::kCtsOnly;
    state.rts_handshake = flow == Flow::kHardware;
    state.xon_xoff = flow == Flow::kSoftware;
    if (state.xon_xoff) {
      state.xon = kXon;
      state.xoff = kXoff;
    }
  });
}

int TCommPort::change_state(const StateErrors& errors,
                            const std::function<void(os::PortState&)>& change) {
  const os::Guard guard(DeviceLock);
  auto state = port_->state();
  if (!state) return fail(-1, errors.tag, errors.cannot_read);
  change(*state);
  return port_->set_state(*state) ? 0 : fail(-2, errors.tag, errors.cannot_write);
}

int TCommPort::drive_lines(uint32_t lines, bool on) {
  const os::Guard guard(DeviceLock);
  Rings->set_lines(lines & kControlLines, on);
  if ((lines & kRts) && !port_->set_line(os::SerialPort::Line::kRts, on)) return -2;
  if ((lines & kDtr) && !port_->set_line(os::SerialPort::Line::kDtr, on)) return -3;
  return 0;
}

std::optional<os::PortStatus> TCommPort::query_status(const char* source, int32_t line) {
  const os::Guard guard(DeviceLock);
  const auto status = port_->status();
  if (status) {
    Rings->record_error(status->errors, source, line);
  } else {
    note_failure();
  }
  return status;
}

bool TCommPort::output_drained() {
  const auto status = query_status();
  return status && status->output == 0;
}

TCommPort::Traffic TCommPort::pump() { return {pump_input(), pump_output()}; }

uint32_t TCommPort::pump_input() {
  os::Transfer transfer;
  if (read_pending_) {
    transfer = port_->poll_read();
  } else {
    const auto status = query_status();
    const std::span<uint8_t> room = Rings->rx().writable();
    if (!status || status->input == 0 || room.empty()) return 0;
    transfer = port_->read(room.first(std::min<size_t>(room.size(), status->input)));
  }
  read_pending_ = still_pending(transfer);
  Rings->received(transfer.count);
  return transfer.count;
}

uint32_t TCommPort::pump_output() {
  if (!write_pending_ && Rings->tx().waiting() == 0) return 0;
  const os::Transfer transfer =
      write_pending_ ? port_->poll_write() : port_->write(Rings->begin_write(scratch_));
  write_pending_ = still_pending(transfer);
  if (!write_pending_) Rings->end_write(transfer.count);
  return transfer.count;
}

// A transfer that failed is over as well: the next cycle starts a new one.
bool TCommPort::still_pending(const os::Transfer& transfer) {
  if (transfer.state == os::Transfer::State::kFailed) {
    note_failure();
    query_status();
  }
  return transfer.state == os::Transfer::State::kPending;
}

void TCommPort::note_failure() {
  if (port_->error() == os::kErrorDeviceGone) device_gone_ = true;
}

}  // namespace devkit

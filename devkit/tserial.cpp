#include "devkit/tserial.h"

#include "devkit/os/error.h"
#include "devkit/text.h"

namespace devkit {
namespace {

constexpr char kOpenTag[] = "TSerial::TSerial";
constexpr uint32_t kIntervalMs = 8;
constexpr uint32_t kRateWindowMs = 125;

// Some drivers report every error at once for a port that was pulled.
constexpr uint32_t kEveryCommError = 0x1F;

bool means_port_gone(uint32_t error) {
  return error == os::kErrorNotFound || error == os::kErrorDeviceGone;
}

uint32_t per_second(uint32_t bytes, uint32_t ms) {
  return static_cast<uint32_t>(uint64_t{bytes} * 1000 / ms);
}

}  // namespace

TSerial::TSerial(const std::string& port_name, uint32_t queue_size, bool synchronous,
                 std::unique_ptr<os::SerialPort> port)
    : TCommPort(DeviceKind::kSerial, std::move(port)), synchronous_(synchronous) {
  Inited = open(port_name, queue_size) && start_worker(
                                              kOpenTag, [this] { cycle(); }, kIntervalMs);
}

bool TSerial::open(const std::string& port_name, uint32_t queue_size) {
  using Access = os::SerialPort::Access;
  if (!port().open(os::serial_port_path(port_name),
                   synchronous_ ? Access::kBlocking : Access::kBackground)) {
    return fail_to_open("Cannot open Communication Port");
  }
  const char* complaint = prepare(queue_size, [](os::PortState& state) {
    state.dtr_enabled = true;
    state.send_after_xoff = true;
  });
  if (complaint) return fail_to_open(complaint);

  port().abort_transfers();
  complaint = apply_defaults("H");
  return !complaint || fail_to_open(complaint);
}

bool TSerial::fail_to_open(const char* complaint) {
  return fail(kOpenTag, format("%s - dwError[0x%08X]", complaint, port().error()));
}

int TSerial::SetSpeed(std::string_view speed) {
  return apply_speed(speed,
                     {"TSerial::SetSpeed", "Can not GetCommState -4", "Can not SetCommState -5"});
}

int TSerial::SetFormat(std::string_view format) {
  return apply_format(format,
                      {"TSerial::SetFormat", "Can not GetCommState -8", "Can not SetCommState -9"});
}

int TSerial::SetFlow(std::string_view flow) {
  return apply_flow(parse_flow(flow),
                    {"TSerial::SetFlow", "Can not GetCommState -12", "Can not SetCommState -13"});
}

int TSerial::WaitTxEmpty(int32_t ms) {
  for (; ms > 0; ms -= kDrainPollMs) {
    if (output_drained()) return 0;
    os::sleep_ms(kDrainPollMs);
  }
  if (ms < 0) return -1;
  const auto status = query_status();
  return status ? static_cast<int>(status->output) : -1;
}

int32_t TSerial::synchTx(const void* bytes, int32_t count) {
  if (!synchronous_) return kNotSupported;
  if (count <= 0) return -1;

  const os::Guard guard(DeviceLock);
  const os::Transfer transfer =
      port().write({static_cast<const uint8_t*>(bytes), static_cast<size_t>(count)});
  const bool succeeded = transfer.state == os::Transfer::State::kDone;
  if (succeeded && transfer.count > 0) return static_cast<int32_t>(transfer.count);

  const uint32_t error = port().error();
  if (!succeeded && means_port_gone(error)) return -2;
  std::printf("%d - synchTx - dwError: 0x%08X\n", succeeded, error);
  std::printf("%d - synchTx - Errors: 0x%08X\n", succeeded, comm_errors());
  return succeeded ? 0 : -3;
}

int32_t TSerial::synchRx(void* buffer, int32_t count, int32_t) {
  if (!synchronous_) return kNotSupported;

  const os::Guard guard(DeviceLock);
  const auto status = port().status();
  if (!status) {
    if (!means_port_gone(port().error())) {
      std::printf("synchRx - probably port disappeared - Errors: 0x%08X - dwError: 0x%08X\n", 0,
                  port().error());
    }
    return -1;
  }
  if (status->errors != 0) {
    if (status->errors != kEveryCommError) Rings->record_error(status->errors);
    return -1;
  }
  if (!buffer && count == 0) return static_cast<int32_t>(status->input);
  if (!buffer || count <= 0 || status->input == 0) return 0;
  return read_directly({static_cast<uint8_t*>(buffer), std::min<size_t>(count, status->input)});
}

int32_t TSerial::read_directly(std::span<uint8_t> buffer) {
  const os::Transfer transfer = port().read(buffer);
  if (transfer.state == os::Transfer::State::kDone) return static_cast<int32_t>(transfer.count);
  if (means_port_gone(port().error())) return -1;

  std::printf("synchRx - dwError: 0x%08X\n", port().error());
  if (const uint32_t errors = comm_errors()) std::printf("synchRx - Errors: 0x%08X\n", errors);
  return -2;
}

uint32_t TSerial::comm_errors() { return query_status().value_or(os::PortStatus{}).errors; }

void TSerial::cycle() {
  mirror_status_lines();
  if (!synchronous_) measure_rates(pump());
}

void TSerial::mirror_status_lines() {
  const auto status = port().modem_status();
  if (!status) return;
  Rings->set_lines(kCts, status->cts);
  Rings->set_lines(kDsr, status->dsr);
  Rings->set_lines(kRi, status->ring);
  Rings->set_lines(kDcd, status->carrier);
}

// The rates are the mean of the last eight windows, about one second.
void TSerial::measure_rates(Traffic traffic) {
  window_bytes_.received += traffic.received;
  window_bytes_.sent += traffic.sent;
  const uint32_t elapsed = os::ms_since(window_start_);
  if (elapsed <= kRateWindowMs) return;

  window_rates_[window_] = {per_second(window_bytes_.received, elapsed),
                            per_second(window_bytes_.sent, elapsed)};
  window_ = (window_ + 1) % kRateWindows;
  window_bytes_ = {};
  window_start_ += elapsed;

  Traffic sum;
  for (const Traffic& rate : window_rates_) {
    sum.received += rate.received;
    sum.sent += rate.sent;
  }
  Rings->RxRate = static_cast<int32_t>(sum.received / kRateWindows);
  Rings->TxRate = static_cast<int32_t>(sum.sent / kRateWindows);
}

}  // namespace devkit

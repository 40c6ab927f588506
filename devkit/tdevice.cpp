#include "devkit/tdevice.h"

#include <system_error>

#include "devkit/os/clock.h"
#include "devkit/text.h"

namespace devkit {
namespace {

constexpr size_t kMaxErrorText = 127;
constexpr size_t kMaxSpeedText = 63;

os::Parity parse_parity(char letter) {
  switch (letter) {
    case 'E':
      return os::Parity::kEven;
    case 'M':
      return os::Parity::kMark;
    case 'O':
      return os::Parity::kOdd;
    default:
      return os::Parity::kNone;
  }
}

}  // namespace

os::CharacterFormat parse_format(std::string_view text) {
  constexpr size_t kLength = 3;
  if (text.size() < kLength) return {};
  return {parse_parity(text[0]), text[1] - '0', text[2] == '2'};
}

bool TDevice::fail(std::string_view tag, std::string_view message) {
  ErrorText = cut(std::string(tag).append(" - ").append(message), kMaxErrorText);
  return false;
}

int TDevice::fail(int code, std::string_view tag, std::string_view message) {
  fail(tag, message);
  return code;
}

const char* TDevice::apply_defaults(std::string_view flow) {
  if (SetSpeed(kDefaultSpeed) < 0) return "Can not set speed";
  if (SetFormat(kDefaultFormat) < 0) return "Can not set format";
  if (!flow.empty() && SetFlow(flow) < 0) return "Can not set flow";
  return nullptr;
}

int TDevice::change_lines(uint32_t lines, bool on) {
  const os::Guard guard(DeviceLock);
  Rings->set_lines(lines, on);
  return 0;
}

int TDevice::copy_lines(uint32_t& lines) {
  const os::Guard guard(DeviceLock);
  lines = Rings->LineWord;
  return 0;
}

int TDevice::copy_rates(int32_t& tx_rate, int32_t& rx_rate) {
  const os::Guard guard(DeviceLock);
  tx_rate = Rings->TxRate;
  rx_rate = Rings->RxRate;
  return 0;
}

int TDevice::store_speed(std::string_view speed) {
  SpeedText = cut(speed, kMaxSpeedText);
  return 0;
}

int TDevice::copy_speed(std::string& speed) const {
  speed = SpeedText;
  return 0;
}

bool TDevice::start_worker(std::string_view tag, std::function<void()> cycle,
                           std::function<void()> rest) {
  os::raise_timer_resolution();
  try {
    worker_ = os::Thread([this, cycle = std::move(cycle), rest = std::move(rest)] {
      while (run_cycle(cycle)) rest();
    });
  } catch (const std::bad_alloc&) {
    return fail(tag, "HeapAlloc LowLevelError");
  } catch (const std::system_error&) {
    return fail(tag, "CreateThread LowLevelError");
  }
  return true;
}

bool TDevice::start_worker(std::string_view tag, std::function<void()> cycle,
                           uint32_t interval_ms) {
  return start_worker(tag, std::move(cycle), [interval_ms] { os::sleep_ms(interval_ms); });
}

void TDevice::retire_worker() {
  const os::Guard guard(DeviceLock);
  stop_ = true;
}

void TDevice::stop_worker() {
  retire_worker();
  if (worker_.joinable()) worker_.join();
}

bool TDevice::run_cycle(const std::function<void()>& cycle) {
  const os::Guard guard(DeviceLock);
  if (!stop_) cycle();
  return !stop_;
}

}  // namespace devkit

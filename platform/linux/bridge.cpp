// Control command: `bridge PORT` gives "device=D rate=CODE flow=F idle=MS powered=P".
#include "platform/bridge.h"

#include <array>
#include <string>
#include <utility>

#include "platform/linux/control.h"

namespace platform::bridge {
namespace {

constexpr std::pair<uint32_t, uint32_t> kRateCodes[] = {
    {300, 6},      {600, 7},      {1200, 8},     {2400, 9},     {4800, 10},    {9600, 11},
    {14400, 12},   {19200, 13},   {38400, 14},   {57600, 15},   {115200, 17},  {230400, 18},
    {460800, 19},  {921600, 20},  {1000000, 21}, {1200000, 22}, {1209677, 23}, {1250000, 24},
    {1293103, 25}, {1339286, 26}, {1388889, 27}, {1442308, 28}, {1500000, 29}, {1562500, 30},
    {1630435, 31}, {1704545, 32}, {1785714, 33}, {2000000, 34}, {2900000, 35}, {3000000, 36},
    {3200000, 37}, {3686400, 38}, {4000000, 39},
};

constexpr uint32_t kDefaultRate = 115200;

struct Port {
  Device device = Device::kNone;
  uint32_t rate = rate_code(kDefaultRate);
  uint32_t flow_control = kFlowOff;
  uint32_t idle_delay_ms = 0;
  bool kept_powered = false;
};

std::array<Port, kPortCount> ports = {{{Device::kUart1}, {Device::kUart2}}};

std::optional<host::Reply> show_port(host::Arguments& arguments) {
  const auto index = arguments.number();
  if (!index || *index >= kPortCount) return std::nullopt;
  const Port& port = ports[*index];
  using std::to_string;
  return host::Reply{true, "device=" + to_string(static_cast<uint32_t>(port.device)) + " rate=" +
                               to_string(port.rate) + " flow=" + to_string(port.flow_control) +
                               " idle=" + to_string(port.idle_delay_ms) +
                               " powered=" + to_string(port.kept_powered)};
}

const host::ControlCommand kShowPort("bridge", "PORT", show_port);

}  // namespace

uint32_t rate_code(uint32_t bits_per_second) {
  for (const auto& [rate, code] : kRateCodes) {
    if (rate == bits_per_second) return code;
  }
  return 0;
}

Device device_of(unsigned port) { return port < kPortCount ? ports[port].device : Device::kNone; }

bool ioctl(unsigned port, Ioctl request, uint32_t& value) {
  if (device_of(port) == Device::kNone) return false;
  Port& settings = ports[port];
  switch (request) {
    case Ioctl::kSetFlowControl:
      settings.flow_control = value;
      return true;
    case Ioctl::kSetRate:
      settings.rate = value;
      return true;
    case Ioctl::kKeepPowered:
      settings.kept_powered = true;
      return true;
    case Ioctl::kSetIdleDelay:
      settings.idle_delay_ms = value;
      return true;
    case Ioctl::kGetRate:
      value = settings.rate;
      return true;
  }
  return false;
}

}  // namespace platform::bridge

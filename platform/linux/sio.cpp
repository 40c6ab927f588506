#include "platform/sio.h"

#include <map>
#include <utility>

#include "platform/linux/modem_channel.h"

namespace platform {
namespace {

using sio::Command;

constexpr std::pair<uint32_t, uint32_t> kRateCodes[] = {
    {300, 6},      {600, 7},      {1200, 8},     {2400, 9},     {4800, 10},    {9600, 11},
    {14400, 12},   {19200, 13},   {38400, 14},   {57600, 15},   {115200, 17},  {230400, 18},
    {460800, 19},  {921600, 20},  {1000000, 21}, {1200000, 22}, {1209677, 23}, {1250000, 24},
    {1293103, 25}, {1339286, 26}, {1388889, 27}, {1442308, 28}, {1500000, 29}, {1562500, 30},
    {1630435, 31}, {1704545, 32}, {1785714, 33}, {2000000, 34}, {2900000, 35}, {3000000, 36},
    {3200000, 37}, {3686400, 38}, {4000000, 39},
};

constexpr size_t kItemsPerPool = 16;

struct PhysicalPort {
  std::map<Command, uint32_t> settings = {{Command::kSetRate, sio::kDefaultRateCode},
                                          {Command::kSetFlowControl, sio::kFlowOff}};
  void* stream = nullptr;
  std::function<void(void*, Command, uint32_t&)> handler;
};

PhysicalPort& physical(sio::PortId port) {
  static auto& ports = *new std::map<sio::PortId, PhysicalPort>;
  return ports[port];
}

std::map<sio::PortId, const sio::Driver*> drivers;

struct PlatformPool {
  dsm::Item items[kItemsPerPool];
  dsm::Pool pool{items};
};

}  // namespace

dsm::Pool& dsm::pool(PoolId id) {
  static auto& pools = *new std::map<PoolId, PlatformPool>;
  return pools[id].pool;
}

uint32_t sio::rate_code(uint32_t bits_per_second) {
  for (const auto& [rate, code] : kRateCodes) {
    if (rate == bits_per_second) return code;
  }
  return 0;
}

uint32_t sio::rate_of(uint32_t wanted) {
  for (const auto& [rate, code] : kRateCodes) {
    if (code == wanted) return rate;
  }
  return 0;
}

bool sio::register_driver(PortId port, const Driver& driver) {
  return drivers.emplace(port, &driver).second;
}

const sio::Driver* sio::driver_of(PortId port) {
  const auto found = drivers.find(port);
  return found == drivers.end() ? nullptr : found->second;
}

void sio::bind_stream(PortId uart, void* stream) { physical(uart).stream = stream; }

bool sio::control(PortId id, Command command, uint32_t& value) {
  if (!is_uart(id) && !is_usb(id)) return false;
  PhysicalPort& port = physical(id);
  if (command == Command::kGetRate) {
    value = port.settings[Command::kSetRate];
  } else if (command == Command::kIsDtrAsserted) {
    value = 1;
  } else {
    port.settings[command == Command::kSetRateNow ? Command::kSetRate : command] = value;
  }
  if (port.handler) port.handler(port.stream, command, value);
  return true;
}

void host::on_port_control(sio::PortId port,
                           std::function<void(void*, Command, uint32_t&)> handler) {
  physical(port).handler = std::move(handler);
}

std::optional<uint32_t> host::last_port_control(sio::PortId port, Command command) {
  const auto& settings = physical(port).settings;
  const auto found = settings.find(command);
  return found == settings.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace platform

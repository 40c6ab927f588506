// Control command: `spi N` gives the bytes last sent on master N, in hexadecimal.
#include "platform/spi.h"

#include <array>
#include <string>
#include <vector>

#include "platform/linux/control.h"
#include "platform/linux/scheduling.h"

namespace platform::spi {

struct Master {
  bool powered = false;
  std::vector<uint8_t> last_sent;
};

namespace {

constexpr uint8_t kIdle = 0xFF;  // What a line that nobody drives reads as.

std::array<Master, kMasters>& masters() {
  static auto& table = *new std::array<Master, kMasters>;
  return table;
}

host::WorkQueue& completions() {
  static auto& queue = *new host::WorkQueue("spi", host::kDriverPriority);
  return queue;
}

std::optional<host::Reply> show_sent(host::Arguments& arguments) {
  const auto instance = arguments.number<unsigned>();
  if (!instance || *instance < 1 || *instance > kMasters) return std::nullopt;
  const auto& sent = masters()[*instance - 1].last_sent;
  return host::Reply{true, host::to_hex({reinterpret_cast<const char*>(sent.data()), sent.size()})};
}

const host::ControlCommand kShow("spi", "N", show_sent);

}  // namespace

Master* open(uint8_t instance) {
  if (instance < 1 || instance > kMasters) return nullptr;
  return &masters()[instance - 1];
}

bool power(Master* master, bool on) {
  if (!master) return false;
  master->powered = on;
  return true;
}

Status transfer(Master* master, const Config& config, const Descriptor& descriptor,
                Completion completion, void* context) {
  if (!master || descriptor.length == 0 || (!descriptor.send && !descriptor.receive) ||
      config.slave_index > kMaxSlave || config.clock_hz == 0) {
    return Status::kBadArgument;
  }
  if (!master->powered) return Status::kNotPowered;
  const uint32_t length = descriptor.length;
  if (descriptor.send) master->last_sent.assign(descriptor.send, descriptor.send + length);
  if (descriptor.receive) {
    for (uint32_t i = 0; i < length; ++i) {
      descriptor.receive[i] = config.loopback && descriptor.send ? descriptor.send[i] : kIdle;
    }
  }
  if (completion) completions().post([completion, context] { completion(Status::kDone, context); });
  return Status::kDone;
}

}  // namespace platform::spi

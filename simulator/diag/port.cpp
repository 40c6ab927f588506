#include "simulator/diag/port.h"

#include <poll.h>
#include <sys/ioctl.h>

#include "platform/linux/pty.h"
#include "platform/linux/scheduling.h"

namespace simulator::diag {
namespace {

namespace host = platform::host;

constexpr char kName[] = "diag";
constexpr size_t kReadSize = 4096;
constexpr platform::Micros kDrainPoll = 10 * platform::kMicrosPerMs;
constexpr int kDrainPolls = 500;

const host::Pty& pty() { return host::port(kName); }

// What the module wrote and the host has not yet read. The kernel hands a write on to the host's
// side later, from a worker of its own, and the count sees only what was handed on: an answer
// still on its way would count as read, and the port would vanish with it when a busy machine
// runs that worker late. Polling the host's side hands on what is pending first.
int unread() {
  pollfd host_end{pty().host_fd(), POLLIN, 0};
  poll(&host_end, 1, 0);
  int count = 0;
  return ioctl(pty().host_fd(), FIONREAD, &count) == 0 ? count : 0;
}

}  // namespace

bool Port::receive(Bytes& into, platform::Micros timeout) {
  if (!host::wait_for_fd(pty().fd(), POLLIN, timeout)) return false;
  char buffer[kReadSize];
  const size_t count = pty().read({reinterpret_cast<uint8_t*>(buffer), sizeof buffer});
  into.append(buffer, count);
  return count > 0;
}

int Port::descriptor() const { return pty().fd(); }

void Port::send(ByteView bytes) {
  while (!bytes.empty()) {
    const size_t sent = pty().write({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    bytes.remove_prefix(sent);
    if (!bytes.empty()) host::wait_for_fd(pty().fd(), POLLOUT);
  }
}

void Port::leave(host::PowerEvent next) {
  for (int poll = 0; poll < kDrainPolls && unread() > 0; ++poll) platform::sleep_us(kDrainPoll);
  host::end_power_on(next);
}

}  // namespace simulator::diag

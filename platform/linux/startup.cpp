#include "platform/linux/startup.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/diag.h"
#include "platform/linux/log.h"
#include "platform/linux/scheduling.h"

namespace platform {
namespace {

// Long enough for the command that asked to send its result.
constexpr Micros kShutdownDelay = 200 * kMicrosPerMs;

Semaphore handshake;
Semaphore shutdown_wanted;
std::optional<host::PowerEvent> shutdown_kind;

void request_shutdown(host::PowerEvent kind) {
  if (!shutdown_kind) shutdown_kind = kind;
  shutdown_wanted.put();
}

void start(const StartupEntry& entry) {
  switch (entry.kind) {
    case StartupEntry::Kind::kFunction:
      entry.run();
      break;
    case StartupEntry::Kind::kTask:
      host::spawn(entry.task_name, entry.priority, entry.run);
      handshake.get(kWaitForever);
      break;
    case StartupEntry::Kind::kAtShutdown:
      break;
  }
}

}  // namespace

void startup_handshake() { handshake.put(); }

void request_restart() { request_shutdown(host::PowerEvent::kRestart); }

void request_power_off() { request_shutdown(host::PowerEvent::kOff); }

void reset() {
  host::log("reset");
  host::end_power_on(host::PowerEvent::kRestart);
}

void random_bytes(std::span<uint8_t> out) {
  while (!out.empty()) {
    const ssize_t count = getrandom(out.data(), out.size(), 0);
    if (count < 0 && errno != EINTR) fatal_error("the host gives no random bytes");
    if (count > 0) out = out.subspan(static_cast<size_t>(count));
  }
}

std::optional<host::PowerEvent> host::requested_shutdown() { return shutdown_kind; }

void host::run_startup(std::span<const StartupEntry> entries) {
  std::vector<StartupEntry> in_order(entries.begin(), entries.end());
  std::stable_sort(in_order.begin(), in_order.end(),
                   [](const auto& a, const auto& b) { return a.group < b.group; });
  for (const StartupEntry& entry : in_order) start(entry);

  shutdown_wanted.get(kWaitForever);
  log("ssr:shutdown");
  sleep_us(kShutdownDelay);
  log("termgroups");
  for (const StartupEntry& entry : in_order) {
    if (entry.kind == StartupEntry::Kind::kAtShutdown) entry.run();
  }
  log("ssr:ack");
  end_power_on(*shutdown_kind);
}

}  // namespace platform

// The diag service's side of the firmware's hooks: the simulated service drains what the firmware
// queued and calls the hooks on its own task.
#pragma once

#include <optional>
#include <string>

#include "platform/diag_hooks.h"

namespace platform::host::diag {

enum class Work { kUnframed, kLocal, kModem, kReceiveSignal };

struct Item {
  Work work;
  std::string bytes;
};

const platform::diag::Hooks& hooks();
// A descriptor that becomes readable while work is queued.
int work_fd();
std::optional<Item> next_work();

}  // namespace platform::host::diag

#include "support/module.h"

#include <kvax/os.h>

#include "platform/diag.h"
#include "platform/linux/board.h"
#include "platform/linux/scheduling.h"
#include "simulator/modem/modem.h"
#include "support/isolation.h"

namespace support {
namespace {

struct Job {
  const std::function<void()>& body;
  platform::Semaphore done;
};

void power_on() {
  if (platform::host::folder().empty()) static const TemporaryFolder folder;
  kvax_os_memInitDefault();
  modem::start();
}

void run_as_task(const std::function<void()>& body) { TASK_BODY }

}  // namespace

void run_in_module(const std::function<void()>& body) {
  static bool powered = false;
  const auto launch = [&] {
    if (!std::exchange(powered, true)) power_on();
    run_as_task(body);
  };
  platform::host::run(launch, kTestPriority + 1);
}

}  // namespace support

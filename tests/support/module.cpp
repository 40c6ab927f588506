/*
 * Powers the module on once per process, then runs each body as a kvax task and blocks until it
 * ends, so callers see plain synchronous calls.
 */
#include "support/module.h"

#include <utility>

#include "kvax/os/task.h"
#include "platform/diag.h"
#include "platform/linux/board.h"
#include "platform/linux/scheduling.h"
#include "simulator/modem/modem.h"
#include "support/isolation.h"

namespace support {
namespace {

constexpr uint32_t kStackSize = 2048;

void power_on() {
  // Being static, the folder outlasts this call and is removed at normal process exit.
  if (platform::host::folder().empty()) static const TemporaryFolder folder;
  kvax_os_memInitDefault();
  modem::start();
}

void run_as_task(const std::function<void()>& body) {
  platform::Semaphore done;
  const auto entry = [&] {
    body();
    done.put();
  };
  uint8_t stack[kStackSize];  // Not from OsHeap, which a test may make anew.
  const kvax::TaskOptions options{
      .name = "test", .priority = kTestPriority, .stack_size = kStackSize, .stack = stack};
  kvax::Task task;
  if (!task.create(options, entry)) platform::fatal_error("no task for the test");
  // The task uses this frame's stack array, semaphore and captured references, so returning before
  // the body has ended would pull them away.
  done.get(platform::kWaitForever);
}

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

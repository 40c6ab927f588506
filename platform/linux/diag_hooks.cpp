/*
 * Passes work from the firmware to the simulated diag service through one bounded queue. The
 * firmware's calls copy their bytes into it and signal an eventfd; the service waits on that
 * descriptor and calls next_work until it returns nothing. The hooks to call are kept beside the
 * queue.
 */
#include "platform/diag_hooks.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <deque>
#include <mutex>

#include "platform/linux/diag_hooks.h"

namespace platform {
namespace {

// Past this the firmware is not draining what it queues, and the service has no more buffers.
constexpr size_t kMaxQueued = 64;

struct Queue {
  std::mutex mutex;
  std::deque<host::diag::Item> items;
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  diag::Hooks hooks;
};

Queue& queue() {
  static auto& shared = *new Queue;
  return shared;
}

bool post(host::diag::Work work, diag::Bytes bytes) {
  Queue& shared = queue();
  {
    const std::lock_guard lock(shared.mutex);
    if (shared.items.size() >= kMaxQueued) return false;
    shared.items.push_back({work, std::string(bytes.begin(), bytes.end())});
  }
  const uint64_t one = 1;
  // Signalled after the push, so a wake-up cannot come before its item. The service may already
  // have taken the item by then, and will wake once to an empty queue.
  [[maybe_unused]] const ssize_t written = write(shared.fd, &one, sizeof one);
  return true;
}

}  // namespace

void diag::set_hooks(const Hooks& hooks) {
  const std::lock_guard lock(queue().mutex);
  queue().hooks = hooks;
}

bool diag::send_unframed(Bytes bytes) { return post(host::diag::Work::kUnframed, bytes); }
bool diag::submit_local(Bytes request) { return post(host::diag::Work::kLocal, request); }
bool diag::send_to_modem(Bytes request) { return post(host::diag::Work::kModem, request); }
void diag::raise_receive_signal() { post(host::diag::Work::kReceiveSignal, {}); }

const diag::Hooks& host::diag::hooks() { return queue().hooks; }

int host::diag::work_fd() { return queue().fd; }

std::optional<host::diag::Item> host::diag::next_work() {
  Queue& shared = queue();
  const std::lock_guard lock(shared.mutex);
  // The counter is reset only when the queue is empty, and under the lock: an item pushed later
  // brings its own signal. The descriptor is non-blocking, so this read returns at once even with
  // nothing to reset.
  if (shared.items.empty()) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t taken = read(shared.fd, &count, sizeof count);
    return std::nullopt;
  }
  Item item = std::move(shared.items.front());
  shared.items.pop_front();
  return item;
}

}  // namespace platform

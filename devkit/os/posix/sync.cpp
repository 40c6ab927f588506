// An event is an eventfd: readable while it is set.
#include "devkit/os/sync.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "devkit/os/clock.h"

namespace devkit::os {
namespace {

int descriptor(void* handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }

}  // namespace

Event::Event(Reset reset)
    : reset_(reset),
      handle_(reinterpret_cast<void*>(intptr_t{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)})) {}

Event::~Event() {
  if (descriptor(handle_) >= 0) close(descriptor(handle_));
}

void Event::set(void* handle) { eventfd_write(descriptor(handle), 1); }

void Event::reset() const {
  eventfd_t count;
  eventfd_read(descriptor(handle_), &count);
}

Wait Event::wait(uint32_t ms) const { return wait_either(*this, *this, ms); }

Wait Event::wait_either(const Event& first, const Event& second, uint32_t ms) {
  pollfd events[] = {{descriptor(first.handle_), POLLIN}, {descriptor(second.handle_), POLLIN}};
  if (events[0].fd < 0 || events[1].fd < 0) return Wait::kFailed;

  const int limit = static_cast<int>(std::min<uint32_t>(wall_ms(ms), INT_MAX));
  const auto ready = TEMP_FAILURE_RETRY(poll(events, std::size(events), limit));
  if (ready <= 0) return ready == 0 ? Wait::kTimeout : Wait::kFailed;

  const Event& fired = events[0].revents ? first : second;
  if (fired.reset_ == Reset::kAutomatic) fired.reset();
  return Wait::kSignalled;
}

}  // namespace devkit::os

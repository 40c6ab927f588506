#include "devkit/os/sync.h"

#include <windows.h>

#include "devkit/os/clock.h"

namespace devkit::os {
namespace {

Wait outcome(DWORD result) {
  if (result == WAIT_FAILED) return Wait::kFailed;
  return result == WAIT_TIMEOUT ? Wait::kTimeout : Wait::kSignalled;
}

}  // namespace

Event::Event(Reset reset)
    : reset_(reset), handle_(CreateEventA(nullptr, reset_ == Reset::kManual, FALSE, nullptr)) {}

Event::~Event() {
  if (handle_) CloseHandle(handle_);
}

void Event::set(void* handle) { SetEvent(handle); }

void Event::reset() const { ResetEvent(handle_); }

Wait Event::wait(uint32_t ms) const { return outcome(WaitForSingleObject(handle_, wall_ms(ms))); }

Wait Event::wait_either(const Event& first, const Event& second, uint32_t ms) {
  const HANDLE events[] = {first.handle_, second.handle_};
  return outcome(WaitForMultipleObjects(std::size(events), events, FALSE, wall_ms(ms)));
}

}  // namespace devkit::os

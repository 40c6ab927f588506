#include "devkit/stand_ins/stand_in.h"

#include <algorithm>

#include "devkit/stand_ins/control.h"

namespace devkit::stand_in {

os::Lock lock;
std::map<std::string, int32_t> value;
Queue echo;

uint32_t Queue::put(const void* bytes, size_t count) {
  count = std::min(count, room());
  const auto* first = static_cast<const uint8_t*>(bytes);
  bytes_.insert(bytes_.end(), first, first + count);
  return static_cast<uint32_t>(count);
}

uint32_t Queue::take(void* buffer, size_t size) {
  const auto end = bytes_.begin() + static_cast<ptrdiff_t>(std::min(size, bytes_.size()));
  const auto count = static_cast<uint32_t>(end - bytes_.begin());
  std::copy(bytes_.begin(), end, static_cast<uint8_t*>(buffer));
  bytes_.erase(bytes_.begin(), end);
  return count;
}

}  // namespace devkit::stand_in

using namespace devkit;
using namespace devkit::stand_in;

void stand_in_reset() {
  const os::Guard guard(lock);
  value.clear();
  echo.clear();
}

void stand_in_set(const char* name, int32_t number) {
  {
    const os::Guard guard(lock);
    value[name] = number;
  }
  react(name, number);
}

int32_t stand_in_get(const char* name) {
  const os::Guard guard(lock);
  return value[name];
}

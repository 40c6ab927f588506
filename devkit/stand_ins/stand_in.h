// The inside of a stand-in. The device behind each of them sends back what it receives.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>

#include "devkit/os/sync.h"

namespace devkit::stand_in {

// A queue that takes only so much, so that a slow reader holds the writer up.
class Queue {
 public:
  static constexpr size_t kCapacity = 0x10000;

  size_t size() const { return bytes_.size(); }
  size_t room() const { return kCapacity - size(); }
  void clear() { bytes_.clear(); }

  // Both move as much as they can and give the count.
  uint32_t put(const void* bytes, size_t count);
  uint32_t take(void* buffer, size_t size);

 private:
  std::deque<uint8_t> bytes_;
};

// `lock` guards the others, and whatever else a stand-in keeps.
extern os::Lock lock;
extern std::map<std::string, int32_t> value;
extern Queue echo;

// Each stand-in's own: called, without the lock, after a test has set a value.
void react(std::string_view name, int32_t number);

}  // namespace devkit::stand_in

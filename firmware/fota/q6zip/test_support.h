// Stand-ins in plain memory for the codec's caller, for tests and the fuzz target.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "fota/q6zip/host.h"

namespace q6zip {

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t read(uint32_t position, std::span<uint8_t> buffer) override {
    if (position >= bytes_.size()) return 0;
    const size_t count = std::min(buffer.size(), bytes_.size() - position);
    std::copy_n(bytes_.begin() + position, count, buffer.begin());
    return count;
  }

 private:
  std::span<const uint8_t> bytes_;
};

struct MemorySink final : Sink {
  size_t write(uint32_t position, std::span<const uint8_t> data) override {
    const size_t end = position + data.size();
    if (end > capacity) return 0;
    bytes.resize(std::max(bytes.size(), end));
    std::copy(data.begin(), data.end(), bytes.begin() + position);
    return data.size();
  }

  std::vector<uint8_t> bytes;
  size_t capacity = std::numeric_limits<size_t>::max();
};

struct HeapHost final : Host {
  void* allocate(size_t size) override {
    if (allocations++ == failing_allocation) return nullptr;
    ++held;
    return std::malloc(size);
  }

  void release(void* memory) override {
    --held;
    std::free(memory);
  }

  void print(std::string_view text) override { console += text; }

  int failing_allocation = -1;
  int allocations = 0;
  int held = 0;
  std::string console;
};

}  // namespace q6zip

// What the tests of the OS layer and the lists share.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "kvax/os/heap.h"
#include "kvax/os/task.h"
#include "support/module.h"

namespace kvax::testing {

// Options for a task that outranks the test by `lead`, and so runs as soon as it can.
inline TaskOptions above_test(uint16_t lead = 10) {
  return {.name = "Helper",
          .priority = static_cast<uint16_t>(support::kTestPriority - lead),
          .stack_size = KVAX_OS_TASK_MIN_STACK_SIZE};
}

// Fails a test that does not give back all that it took from OsHeap.
class LeakCheckedTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(heap_usage().available, available_) << "OsHeap leaked"; }

 private:
  size_t available_ = heap_usage().available;
};

// Takes all of OsHeap but `spare` bytes in one piece, for as long as it lives.
class HeapHog {
 public:
  explicit HeapHog(size_t spare = 0) {
    Buffer kept;
    EXPECT_TRUE(kept.allocate(spare));
    for (size_t size = KVAX_OS_MEM_DEFAULT_SIZE; size > 0; size /= 2) {
      for (Buffer block; block.allocate(size); block = Buffer())
        blocks_.push_back(std::move(block));
    }
  }

 private:
  std::vector<Buffer> blocks_;
};

}  // namespace kvax::testing

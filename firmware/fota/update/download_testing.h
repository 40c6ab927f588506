// What the download tests share: repeatable package bytes, a look at the package partition, and a
// FOTA handle whose callback keeps the last event and its result.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "fota/flash/kvax_fota_base.h"
#include "fota/update/kvax_fota.h"
#include "kvax/os/testing.h"
#include "support/module_test.h"

namespace fota::update::testing {

// The same bytes for the same size, so that a failure repeats.
inline std::vector<uint8_t> random_bytes(size_t size) {
  std::mt19937 generator(static_cast<unsigned>(size));
  std::vector<uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(generator());
  return bytes;
}

// What the package partition holds at an offset.
inline std::vector<uint8_t> stored(uint32_t offset, uint32_t size) {
  std::vector<uint8_t> bytes(size);
  EXPECT_TRUE(
      kvax_fota_base_partition_data_read(KVAX_FOTA_PARTITION_PACKAGE, offset, bytes.data(), size));
  return bytes;
}

class DownloadTest : public kvax::testing::LeakCheckedTest {
 protected:
  static void on_result(KVAX_FOTA_HANDLE, uint32_t event, uint32_t size, const void* response,
                        void* context) {
    auto& test = *static_cast<DownloadTest*>(context);
    test.event_ = event;
    if (size == sizeof(int32_t)) test.result_ = *static_cast<const int32_t*>(response);
    test.done_ = true;
  }

  // The result of the download under way, once its event came; nothing after the patience.
  std::optional<int32_t> wait_for_result(uint32_t event, uint64_t patience_ms) {
    if (!support::eventually([this] { return done_.load(); }, patience_ms)) return std::nullopt;
    EXPECT_EQ(event_, event);
    return result_;
  }

  KVAX_FOTA_HANDLE handle_ = nullptr;
  std::atomic<bool> done_ = false;
  uint32_t event_ = 0;
  int32_t result_ = -1;
};

}  // namespace fota::update::testing

// What the download tests share: a FOTA handle whose callback keeps the last event and its result.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "fota/update/kvax_fota.h"
#include "kvax/os/testing.h"
#include "support/module_test.h"

namespace fota::update::testing {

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

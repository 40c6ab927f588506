#include "kvax/psm/psm.h"

#include <string>
#include <vector>

#include "kvax/os/testing.h"
#include "support/module_test.h"

namespace kvax::psm {
namespace {

using support::control;
using support::eventually;

class Psm : public testing::LeakCheckedTest {
 protected:
  void SetUp() override { ASSERT_EQ(kvax_psm_init(&handle_, note, this), KVAX_SUCCESS); }
  void TearDown() override {
    EXPECT_EQ(kvax_psm_deinit(handle_), KVAX_SUCCESS);
    LeakCheckedTest::TearDown();
  }

  static void note(void*, uint32_t event, uint32_t size, void* record, void* context) {
    const auto* bytes = static_cast<const uint8_t*>(record);
    std::string text = std::to_string(event);
    if (size == sizeof(KVAX_PSM_TIMER_REPORT)) {
      const auto& timer = *static_cast<const KVAX_PSM_TIMER_REPORT*>(record);
      text += ' ' + std::to_string(timer.result) + ' ' + std::to_string(timer.value);
    } else if (size != 0) {
      text += ' ' + std::to_string(bytes[0]) + ' ' + std::to_string(bytes[1]);
    }
    static_cast<Psm*>(context)->events_.push_back(text);
  }

  std::string answer(KVAX_RESULT_E sent) {
    EXPECT_EQ(sent, KVAX_SUCCESS);
    EXPECT_TRUE(eventually([this] { return !events_.empty(); }));
    return std::exchange(events_, {}).front();
  }

  KVAX_PSM_HANDLE handle_ = nullptr;
  std::vector<std::string> events_;
};

TEST_F(Psm, SettingsRoundTripThroughTheModem) {
  EXPECT_EQ(answer(kvax_psm_get_psm_enabled(handle_)), "1 0 0");
  EXPECT_EQ(answer(kvax_psm_set_psm_enabled(handle_, 1)), "2 0 1");
  EXPECT_EQ(answer(kvax_psm_get_psm_enabled(handle_)), "1 0 1");
  EXPECT_EQ(answer(kvax_psm_set_active_timer(handle_, 62)), "4 0 1");
  EXPECT_EQ(answer(kvax_psm_get_active_timer(handle_)), "3 0 62");
  EXPECT_EQ(answer(kvax_psm_set_periodic_timer(handle_, 86400)), "6 0 1");
  EXPECT_EQ(answer(kvax_psm_get_periodic_timer(handle_)), "5 0 86400");
  EXPECT_EQ(control("psm"), "enabled 1 active 62 periodic 86400");
}

TEST_F(Psm, MissingFieldsRefusalsAndBadArgumentsAreReported) {
  control("psm active=-");
  EXPECT_EQ(answer(kvax_psm_get_active_timer(handle_)), "3 1 0");
  control("fault modem refuse dms 0x66");
  EXPECT_EQ(answer(kvax_psm_set_periodic_timer(handle_, 5)), "6 2 0");
  control("fault modem refuse dms 0x60");
  EXPECT_EQ(answer(kvax_psm_get_periodic_timer(handle_)), "5 2 0");
  EXPECT_EQ(kvax_psm_set_psm_enabled(handle_, 2), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_psm_get_active_timer(nullptr), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_psm_init(nullptr, note, this), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_psm_deinit(nullptr), KVAX_BAD_ARGUMENT);
  int never_made = 0;
  EXPECT_EQ(kvax_psm_deinit(&never_made), KVAX_SUCCESS);
}

TEST(PsmModem, AHandleWithAnAnswerStillToComeEnds) {
  const auto ignore = [](void*, uint32_t, uint32_t, void*, void*) {};
  KVAX_PSM_HANDLE handle = nullptr;
  ASSERT_EQ(kvax_psm_init(&handle, ignore, nullptr), KVAX_SUCCESS);
  control("fault modem silent dms 0x60");
  EXPECT_EQ(kvax_psm_get_active_timer(handle), KVAX_SUCCESS);
  EXPECT_EQ(kvax_psm_deinit(handle), KVAX_SUCCESS);
}

}  // namespace
}  // namespace kvax::psm

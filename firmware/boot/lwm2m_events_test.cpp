#include "boot/lwm2m_events.h"

#include "atp/modem/qmi_at_client.h"
#include "kvax/os/heap.h"
#include "kvax/os/testing.h"
#include "support/module_test.h"

namespace boot {
namespace {

using LwM2mEventsTest = kvax::testing::LeakCheckedTest;

// The agent frees the value of a SET answer after every handle has had it: a callback that freed
// it too would free it twice.
TEST_F(LwM2mEventsTest, LeavesTheSetValueToTheAgent) {
  auto* value = static_cast<uint8_t*>(kvax_os_malloc(sizeof(int32_t)));
  ASSERT_NE(value, nullptr);
  const size_t before = kvax::heap_usage().available;
  KVAX_LWM2M_SET_EVENT answer{.result = 0, .data = value, .size = sizeof(int32_t)};
  lwm2mCbk(nullptr, KVAX_LWM2M_EVENT_SET, sizeof answer, &answer, nullptr);
  EXPECT_EQ(kvax::heap_usage().available, before);
  kvax_os_free(value);
}

TEST_F(LwM2mEventsTest, IgnoresEventsWithoutARecord) {
  for (const uint32_t event :
       {KVAX_LWM2M_EVENT_SET, KVAX_LWM2M_EVENT_RING, KVAX_LWM2M_EVENT_INFO}) {
    lwm2mCbk(nullptr, event, 0, nullptr, nullptr);
  }
  KVAX_LWM2M_INFO_EVENT no_data{.type = KVAX_LWM2M_INFO_EXEC, .data = nullptr, .length = 0};
  lwm2mCbk(nullptr, KVAX_LWM2M_EVENT_INFO, sizeof no_data, &no_data, nullptr);
}

// Only the modem's parser hears of rings and session ends; a type it has no name for is not sent.
TEST_F(LwM2mEventsTest, RingsAndSessionEndsGoToTheModemParser) {
  ASSERT_TRUE(m2m_qmi_at_clnt());
  for (uint8_t type = 0; type <= KVAX_LWM2M_RING_DEREGISTER + 1; ++type) {
    KVAX_LWM2M_RING_EVENT ring{.type = type, .apn_class = 1};
    lwm2mCbk(nullptr, KVAX_LWM2M_EVENT_RING, sizeof ring, &ring, nullptr);
  }
  KVAX_LWM2M_STATE_EVENT end{.result = 3, .state = 0};
  lwm2mCbk(nullptr, KVAX_LWM2M_EVENT_END_SESSION, sizeof end, &end, nullptr);
  EXPECT_EQ(support::control("at notices"),
            "14:BST 14:REG 14:REG 14:UPD 14:SMS 14:NOT 14:DRG 15:3");
}

}  // namespace
}  // namespace boot

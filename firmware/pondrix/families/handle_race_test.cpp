// A call that waits on a silent modem service while another task closes its handle: the close
// cuts the call short or waits for it, and the record is freed only once the call has left.
// Meant for the sanitize build as much as for the release build.
#include <functional>

#include "kvax/gnss.h"
#include "kvax/i2c.h"
#include "kvax/info.h"
#include "kvax/net.h"
#include "kvax/nv/nv.h"
#include "kvax/os/testing.h"
#include "kvax/rtc.h"
#include "kvax/sms.h"
#include "platform/kernel.h"
#include "support/module_test.h"

namespace {

using support::control;

constexpr uint32_t kCloseAfterMs = 300;
constexpr uint16_t kBelowCloser = 10;
// What the longest of these calls may take once its service is silent.
constexpr uint64_t kLongestCallMs = 12'000;

void ignore(void*, uint32_t, uint32_t, void*, void*) {}

struct Family {
  const char* name;
  const char* fault;
  std::function<intptr_t()> open;
  std::function<void(intptr_t)> call;
  std::function<bool(intptr_t)> close;
};

template <typename Handle>
intptr_t word(Handle handle) {
  return reinterpret_cast<intptr_t>(handle);
}
template <typename Handle>
Handle handle_of(intptr_t value) {
  return reinterpret_cast<Handle>(value);
}

const Family kFamilies[] = {
    {"rtc", "vendor 7", [] { return intptr_t{kvax_rtc_open("/dev/rtc0", 0)}; },
     [](intptr_t rtc) {
       KVAX_RTC_TIME time;
       kvax_rtc_ioctl(static_cast<int32_t>(rtc), KVAX_RTC_GET_TIME, &time);
     },
     [](intptr_t rtc) { return kvax_rtc_close(static_cast<int32_t>(rtc)) == 0; }},
    {"info", "dms",
     [] {
       KVAX_INFO_HANDLE info = nullptr;
       kvax_info_init(&info);
       return word(info);
     },
     [](intptr_t info) {
       const char* text = nullptr;
       kvax_info_get(handle_of<KVAX_INFO_HANDLE>(info), KVAX_INFO_MODEL, &text);
     },
     [](intptr_t info) {
       return kvax_info_deinit(handle_of<KVAX_INFO_HANDLE>(info)) == KVAX_SUCCESS;
     }},
    {"i2c", "vendor", [] { return intptr_t{kvax_i2c_open("/dev/I2C-80", 0)}; },
     [](intptr_t memory) {
       uint8_t byte = 0;
       kvax_i2c_read(static_cast<int32_t>(memory), &byte, 1);
     },
     [](intptr_t memory) { return kvax_i2c_close(static_cast<int32_t>(memory)) == 0; }},
    {"net", "nas",
     [] {
       KVAX_NET_HANDLE net = nullptr;
       kvax_net_init(&net, ignore, nullptr);
       kvax_net_conf(net, 3, KVAX_NET_CONF_SET_IND_MODE, KVAX_NET_IND_MODE_SYNC);
       return word(net);
     },
     [](intptr_t net) {
       kvax_net_enable_ind(handle_of<KVAX_NET_HANDLE>(net), KVAX_NET_REG_STATUS_IND, 1);
     },
     [](intptr_t net) { return kvax_net_deinit(handle_of<KVAX_NET_HANDLE>(net)) == KVAX_SUCCESS; }},
    {"sms", "wms",
     [] {
       KVAX_SMS_HANDLE sms = nullptr;
       kvax_sms_init(&sms, ignore, nullptr);
       return word(sms);
     },
     [](intptr_t sms) {
       uint8_t storage = 0, action = 0;
       kvax_sms_get_route(handle_of<KVAX_SMS_HANDLE>(sms), 1, &storage, &action);
     },
     [](intptr_t sms) { return kvax_sms_deinit(handle_of<KVAX_SMS_HANDLE>(sms)) == KVAX_SUCCESS; }},
    {"gnss", "loc",
     [] {
       KVAX_GNSS_HANDLE gnss = nullptr;
       kvax_gnss_init(&gnss, ignore, nullptr);
       return word(gnss);
     },
     [](intptr_t gnss) {
       kvax_gnss_enable(handle_of<KVAX_GNSS_HANDLE>(gnss), KVAX_GNSS_POSITION_SERVICE);
     },
     [](intptr_t gnss) {
       return kvax_gnss_deinit(handle_of<KVAX_GNSS_HANDLE>(gnss)) == KVAX_SUCCESS;
     }},
    {"nv", "vendor 9",
     [] {
       KVAX_NV_HANDLE nv = nullptr;
       kvax_nv_init(&nv, ignore, nullptr);
       return word(nv);
     },
     [](intptr_t nv) { kvax_nv_get_size(handle_of<KVAX_NV_HANDLE>(nv), KVAX_NV_ITEM_ALARM); },
     [](intptr_t nv) { return kvax_nv_deinit(handle_of<KVAX_NV_HANDLE>(nv)) == KVAX_SUCCESS; }},
};

class HandleRace : public testing::TestWithParam<Family> {};

TEST_P(HandleRace, AHandleClosedUnderAWaitingCallIsFreedOnlyOnceTheCallHasLeft) {
  const Family& family = GetParam();
  const intptr_t handle = family.open();
  ASSERT_GT(handle, 0) << family.name;
  control(std::string("fault modem silent ") + family.fault);

  bool returned = false;
  const uint64_t started = platform::uptime_ms();
  const std::function<void()> body = [&] {
    family.call(handle);
    returned = true;
  };
  // Below the closer, so that the call runs on only once the close has done all that it does.
  kvax::TaskOptions below_closer = kvax::testing::above_test();
  below_closer.priority = support::kTestPriority + kBelowCloser;
  kvax::Task caller;
  ASSERT_TRUE(caller.create(below_closer, body));
  kvax::sleep_ms(kCloseAfterMs);
  ASSERT_FALSE(returned) << family.name << ": the call did not wait";

  // A close may fail while the call is inside; it must not free what the call still uses.
  bool closed = family.close(handle);
  while (!returned && platform::uptime_ms() - started < kLongestCallMs) kvax::sleep_ms(100);
  EXPECT_TRUE(returned) << family.name << ": the call did not end";
  control(std::string("fault modem normal ") + family.fault);
  if (!closed) closed = family.close(handle);
  EXPECT_TRUE(closed) << family.name;
  EXPECT_FALSE(family.close(handle)) << family.name << ": closed twice";
}

INSTANTIATE_TEST_SUITE_P(Families, HandleRace, testing::ValuesIn(kFamilies),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace

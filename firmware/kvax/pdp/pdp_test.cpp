#include "kvax/pdp/pdp.h"

#include "kvax/os/testing.h"
#include "kvax/pdp/data_services.h"
#include "kvax/pdp/testing.h"
#include "platform/linux/net/interfaces.h"

namespace kvax::testing {
namespace {

using platform::net::IpAddress;
using support::control;
using ::testing::ElementsAre;

class Pdp : public ::testing::Test {
 protected:
  Pdp() { EXPECT_EQ(kvax_pdp_init(&handle_, note, this), KVAX_SUCCESS); }

  static void note(KVAX_PDP_HANDLE handle, uint32_t event, uint8_t cid, void* context) {
    auto& test = *static_cast<Pdp*>(context);
    EXPECT_EQ(handle, test.handle_);
    test.events_.push_back((event == KVAX_PDP_UP ? "up " : "down ") + std::to_string(cid));
  }

  // Those of the next second.
  std::vector<std::string> events() {
    sleep_ms(1000);
    return std::exchange(events_, {});
  }

  KVAX_RESULT_E activate(uint8_t cid, uint8_t ip_type = KVAX_PDP_IPV4, const char* apn = nullptr) {
    return kvax_pdp_activate(handle_, cid, apn, nullptr, nullptr, ip_type);
  }

  std::string apn_of(uint8_t cid) {
    char apn[KVAX_PDP_MAX_APN + 1];
    return kvax_pdp_APN_get(handle_, cid, apn, sizeof apn) == KVAX_SUCCESS ? apn : "(failed)";
  }

  KVAX_PDP_HANDLE handle_ = nullptr;
  std::vector<std::string> events_;
};

TEST_F(Pdp, ACallComesUpWithItsProfileAndAddressesAndGoesDown) {
  control("data address 1 127.9.9.9 ::1");
  control("data dns 1 127.0.0.5 127.0.0.6");
  ASSERT_EQ(kvax_pdp_activate(handle_, 1, "m2m", "ann", "s3cret", KVAX_PDP_IPV4), KVAX_SUCCESS);
  EXPECT_FALSE(is_up(1));
  EXPECT_THAT(events(), ElementsAre("up 1"));
  EXPECT_EQ(control("data call 1"), "apn=m2m user=ann exceptions=0");
  EXPECT_FALSE(support::traced("s3cret"));

  IpAddress own, primary, secondary;
  EXPECT_EQ(kvax_pdp_get_my_ip(handle_, 1, KVAX_PDP_IPV4, own.storage.data()), KVAX_SUCCESS);
  EXPECT_EQ(own, IpAddress::parse("127.9.9.9"));
  EXPECT_EQ(kvax_pdp_get_my_ip(handle_, 1, KVAX_PDP_IPV6, own.storage.data()), KVAX_FAILURE);
  EXPECT_EQ(
      kvax_pdp_get_DNS(handle_, 1, KVAX_PDP_IPV4, primary.storage.data(), secondary.storage.data()),
      KVAX_SUCCESS);
  EXPECT_EQ(primary, IpAddress::parse("127.0.0.5"));
  EXPECT_EQ(secondary, IpAddress::parse("127.0.0.6"));

  EXPECT_EQ(kvax_pdp_deactivate(handle_, 1), KVAX_SUCCESS);
  EXPECT_THAT(events(), ElementsAre("down 1"));
  EXPECT_FALSE(is_up(1));
  EXPECT_EQ(kvax_pdp_deactivate(handle_, 1), KVAX_SUCCESS);
  EXPECT_THAT(events(), ElementsAre());
}

TEST_F(Pdp, EveryEndOfACallGivesOneDownAndFreesTheCid) {
  for (const char* end :
       {"data drop 2", "data lose-address 2", "network set service=1", "mode 1"}) {
    SCOPED_TRACE(end);
    control("network set service=2");
    ASSERT_EQ(activate(2, KVAX_PDP_IPV4V6), KVAX_SUCCESS);
    EXPECT_THAT(events(), ElementsAre("up 2"));
    control(end);
    EXPECT_THAT(events(), ElementsAre("down 2"));
    EXPECT_EQ(control("data calls"), "");
  }
}

TEST_F(Pdp, ACallThatNeverConnectsGivesDown) {
  ASSERT_EQ(activate(5), KVAX_SUCCESS);  // Neither a profile nor an APN.
  EXPECT_THAT(events(), ElementsAre("down 5"));

  control("data refuse on");
  ASSERT_EQ(activate(1), KVAX_SUCCESS);
  EXPECT_THAT(events(), ElementsAre("down 1"));

  control("fault modem silent wds 0x20");
  ASSERT_EQ(activate(1), KVAX_SUCCESS);
  EXPECT_THAT(events(), ElementsAre());
  kvax_pdp_deactivate(handle_, 1);
  EXPECT_THAT(events(), ElementsAre("down 1"));
}

TEST_F(Pdp, ABusyCidIsLeftAlone) {
  ASSERT_EQ(activate(1, KVAX_PDP_IPV4, "first"), KVAX_SUCCESS);
  EXPECT_EQ(activate(1, KVAX_PDP_IPV4, "second"), KVAX_FAILURE);
  EXPECT_THAT(events(), ElementsAre("up 1"));
  EXPECT_EQ(apn_of(1), "first");
}

TEST_F(Pdp, AnEndedHandleHearsNothingOfItsContexts) {
  ASSERT_EQ(activate(1), KVAX_SUCCESS);
  EXPECT_EQ(kvax_pdp_deinit(handle_), KVAX_SUCCESS);
  EXPECT_EQ(kvax_pdp_deinit(handle_), KVAX_FAILURE);
  EXPECT_THAT(events(), ElementsAre());
  EXPECT_TRUE(is_up(1));
}

TEST_F(Pdp, CidsOutOfRangeTouchNothing) {
  uint8_t bytes[16] = {1};
  char name[16];
  for (const uint8_t cid : {20, 255}) {
    EXPECT_EQ(activate(cid), KVAX_FAILURE);
    EXPECT_EQ(kvax_pdp_deactivate(handle_, cid), KVAX_FAILURE);
    EXPECT_EQ(kvax_pdp_get_my_ip(handle_, cid, KVAX_PDP_IPV4, bytes), KVAX_FAILURE);
    EXPECT_EQ(kvax_pdp_get_DNS(handle_, cid, KVAX_PDP_IPV4, bytes, bytes), KVAX_FAILURE);
    EXPECT_EQ(_kvax_pdp_get_iface_name(cid, name, sizeof name), -1);
    EXPECT_EQ(kvax_pdp_get_status(handle_, cid, bytes), KVAX_SUCCESS);
    EXPECT_EQ(bytes[0], 0);
  }
}

TEST_F(Pdp, ActivationGivesUpWhenNoHandleComesFree) {
  ASSERT_TRUE(_kvax_init_dss());
  const dss::Callback ignore = [](dss::Handle, void*, dss::Event, std::span<const uint8_t>) {};
  while (dss::get_handle(ignore, nullptr) != dss::Handle::kNone) continue;
  EXPECT_EQ(activate(1), KVAX_FAILURE);
}

TEST_F(Pdp, ActivateProfileWritesOneProfileAndDialsTheOther) {
  ASSERT_EQ(kvax_pdp_activateProfile(handle_, 1, "other", "bob", "", KVAX_PDP_IPV6, 2),
            KVAX_SUCCESS);
  EXPECT_THAT(events(), ElementsAre("up 1"));
  EXPECT_EQ(apn_of(1), "internet");
  EXPECT_EQ(apn_of(2), "other");
  EXPECT_EQ(control("data call 1"), "apn=other user= exceptions=0");
}

TEST_F(Pdp, ProfileFieldsAreKeptApartAndOutliveThePower) {
  support::run_until_power_cut(0, [&] {
    EXPECT_EQ(kvax_pdp_APN_set(handle_, 1, "my apn"), KVAX_SUCCESS);
    EXPECT_EQ(kvax_pdp_type_set(handle_, 1, KVAX_PDP_TYPE_IPV6), KVAX_SUCCESS);
    EXPECT_EQ(kvax_pdp_authtype_set(handle_, 1, KVAX_PDP_AUTH_CHAP), KVAX_SUCCESS);
    EXPECT_EQ(kvax_pdp_profile_name_set(handle_, 1, "home"), KVAX_SUCCESS);
  });
  uint32_t type = 0;
  uint8_t preference = 0;
  char text[7] = "keep";
  EXPECT_EQ(kvax_pdp_type_get(handle_, 1, &type), KVAX_SUCCESS);
  EXPECT_EQ(type, KVAX_PDP_TYPE_IPV6);
  EXPECT_EQ(kvax_pdp_authtype_get(handle_, 1, &preference), KVAX_SUCCESS);
  EXPECT_EQ(preference, KVAX_PDP_AUTH_CHAP);
  EXPECT_EQ(kvax_pdp_APN_get(handle_, 1, text, 6), KVAX_FAILURE);
  EXPECT_STREQ(text, "keep");
  EXPECT_EQ(kvax_pdp_get_attach_APN(nullptr, text, 7), KVAX_SUCCESS);
  EXPECT_STREQ(text, "my apn");
  EXPECT_EQ(kvax_pdp_profile_name_get(handle_, 1, text, 7), KVAX_SUCCESS);
  EXPECT_STREQ(text, "home");

  const std::string too_long(KVAX_PDP_MAX_APN + 1, 'a');
  EXPECT_EQ(kvax_pdp_APN_set(handle_, 1, too_long.c_str()), KVAX_FAILURE);
  EXPECT_EQ(activate(1, KVAX_PDP_IPV4, too_long.c_str()), KVAX_FAILURE);
  EXPECT_EQ(kvax_pdp_APN_set(handle_, 3, "no profile"), KVAX_FAILURE);
}

TEST_F(Pdp, ProfilesAreCreatedAndFoundByCid) {
  uint8_t profile = 9;
  EXPECT_EQ(kvax_pdp_cid2Profile(nullptr, 6, &profile), KVAX_FAILURE);
  EXPECT_EQ(profile, 0);
  EXPECT_EQ(kvax_pdp_createProfile(nullptr, 6, &profile), KVAX_SUCCESS);
  EXPECT_EQ(profile, 3);
  profile = 0;
  EXPECT_EQ(kvax_pdp_cid2Profile(nullptr, 6, &profile), KVAX_SUCCESS);
  EXPECT_EQ(profile, 3);

  uint32_t type = 0;
  EXPECT_EQ(apn_of(3), "");
  EXPECT_EQ(kvax_pdp_type_get(handle_, 3, &type), KVAX_FAILURE);
  control("fault modem silent wds");
  EXPECT_EQ(apn_of(3), "(failed)");
}

TEST_F(Pdp, DataVolumeIsCountedPerCallAndInAll) {
  const auto volume = [this](uint8_t cid, uint32_t action) {
    uint32_t sent = 99, received = 99;
    const KVAX_RESULT_E result = kvax_pdp_datavol_get(handle_, cid, action, &sent, &received);
    return std::vector<int>{result, static_cast<int>(sent), static_cast<int>(received)};
  };
  platform::host::traffic(1) = {.sent = 10, .received = 20};
  bring_up(1);
  platform::host::traffic(1).sent += 5;
  EXPECT_THAT(volume(1, KVAX_PDP_DATAVOL_SESSION), ElementsAre(1, 5, 0));
  EXPECT_THAT(volume(1, KVAX_PDP_DATAVOL_TOTAL), ElementsAre(1, 15, 20));
  EXPECT_THAT(volume(0, KVAX_PDP_DATAVOL_RESET), ElementsAre(1, 0, 0));
  EXPECT_THAT(volume(1, KVAX_PDP_DATAVOL_TOTAL), ElementsAre(1, 0, 0));

  EXPECT_THAT(volume(0, KVAX_PDP_DATAVOL_SESSION), ElementsAre(-1, 99, 99));
  EXPECT_THAT(volume(9, KVAX_PDP_DATAVOL_RESET), ElementsAre(-1, 99, 99));
  EXPECT_THAT(volume(1, 3), ElementsAre(-1, 99, 99));
  control("fault modem refuse vendor");
  EXPECT_THAT(volume(1, KVAX_PDP_DATAVOL_TOTAL), ElementsAre(0, 99, 99));
}

}  // namespace
}  // namespace kvax::testing

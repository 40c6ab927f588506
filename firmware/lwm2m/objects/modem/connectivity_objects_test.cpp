#include "lwm2m/objects/modem/connectivity_objects.h"

#include "kvax/os/timer.h"
#include "kvax/pdp/testing.h"
#include "lwm2m/client/testing.h"

namespace lwm2m::objects {
namespace {

using testing::ClientTest;
using testing::kSecond;

class RecordingHost final : public ConnectivityHost {
 public:
  uint16_t disable_radio_period() override { return period; }
  bool set_disable_radio_period(uint16_t minutes) override {
    period = minutes;
    set_at_ms = kvax::uptime_ms();
    return true;
  }
  void count_apn_update() override { ++apn_updates; }

  uint16_t period = 0;
  uint64_t set_at_ms = 0;
  int apn_updates = 0;
};

// The module starts with the profiles of cids 1 and 2.
void make_profile(uint8_t cid) {
  KVAX_PDP_HANDLE pdp = nullptr;
  ASSERT_EQ(kvax_pdp_init(&pdp, nullptr, nullptr), KVAX_SUCCESS);
  uint8_t profile = 0;
  EXPECT_EQ(kvax_pdp_createProfile(pdp, cid, &profile), KVAX_SUCCESS);
  kvax_pdp_deinit(pdp);
}

class Connectivity : public ClientTest {
 protected:
  void start(Profile profile) {
    boot_registered();
    objects.emplace(profile, uint8_t{1}, &host);
    ASSERT_EQ(define_connectivity_objects(*client, *objects), Result::kSuccess);
  }

  void TearDown() override {
    power_off();
    objects.reset();
    ClientTest::TearDown();
  }

  int64_t integer_at(const Path& path) {
    const auto value = Lwm2mClient_ReadValue(*client, path);
    EXPECT_TRUE(value) << path.object << "/" << path.resource;
    return value ? value->view().integer().value_or(-9999) : -9999;
  }
  Code write(const Path& path, int64_t number) {
    return Lwm2mClient_Write(*client, path, ValueView::of(number));
  }

  RecordingHost host;
  std::optional<ConnectivityObjects> objects;
};

TEST_F(Connectivity, MonitoringFollowsTheModem) {
  start(Profile::kVarlo);
  support::control("network set lte power=-97 quality=-12 id=4660 area=77 mcc=222 mnc=10");
  EXPECT_EQ(server.get("/4/0/2").payload, "-97");
  EXPECT_EQ(server.get("/4/0/3").payload, "-12");
  EXPECT_EQ(server.get("/4/0/8").payload, "4660");
  EXPECT_EQ(server.get("/4/0/9").payload, "10");
  EXPECT_EQ(server.get("/4/0/10").payload, "222");
  EXPECT_EQ(server.get("/4/0/28000").payload, "77");
  EXPECT_EQ(server.get("/4/0/0").payload, "6");

  support::control("network set power=-80");
  EXPECT_EQ(server.get("/4/0/2").payload, "-80");
  EXPECT_EQ(server.put("/4/0/2", "1").code, 405);
  EXPECT_EQ(server.get("/4/0/30000").code, 404) << "the VZW profile's alone";
}

TEST_F(Connectivity, MonitoringGivesTheOwnAddressAndTheApnsOfTheClasses) {
  make_profile(3);
  start(Profile::kTmo);
  EXPECT_NE(server.get("/4/0/4").code, 205) << "no context yet";
  kvax::testing::bring_up(1);
  EXPECT_EQ(server.get("/4/0/4").payload, kvax::testing::address_of(1));

  ASSERT_TRUE(objects->modem.set_apn_of_class(3, "three.example"));
  EXPECT_EQ(Lwm2mClient_ReadValue(*client, {4, 0, 7, 1})->text(), "three.example");
  EXPECT_EQ(Lwm2mClient_GetResourceInstanceCount(*client, {4, 0, 7}), 3u);
  EXPECT_EQ(server.get("/4/0/28000").code, 404) << "the maker's profile alone";
  EXPECT_EQ(server.get("/10/0/13").code, 205);
}

TEST_F(Connectivity, TheVzwProfileScalesItsLevelsAndGuardsTheFirstApn) {
  make_profile(3);
  start(Profile::kVzw);
  struct Case {
    int power, quality;
    int64_t strength, link;
  };
  for (const Case& c : {Case{-111, -20, 0, 0}, Case{-110, -19, 1, 15}, Case{-48, -4, 63, 255},
                        Case{-47, -3, 64, 255}}) {
    support::control("network set power=" + std::to_string(c.power) +
                     " quality=" + std::to_string(c.quality));
    EXPECT_EQ(integer_at({4, 0, 2}), c.strength) << c.power;
    EXPECT_EQ(integer_at({4, 0, 3}), c.link) << c.quality;
  }
  EXPECT_EQ(Lwm2mClient_GetResourceInstanceCount(*client, {4, 0, 7}), 1u);
  EXPECT_FALSE(Lwm2mClient_CheckPath(*client, {10}) == Result::kSuccess) << "no object 10";

  const auto first = objects->modem.apn_of_class(2);
  ASSERT_TRUE(first);
  EXPECT_EQ(Lwm2mClient_Write(*client, {4, 0, 30000, 0}, ValueView("other")), Code::kChanged);
  EXPECT_EQ(objects->modem.apn_of_class(2)->view(), first->view());
  EXPECT_EQ(Lwm2mClient_Write(*client, {4, 0, 30000, 1}, ValueView("operator.apn")),
            Code::kChanged);
  EXPECT_EQ(objects->modem.apn_of_class(3)->view(), "operator.apn");
  EXPECT_EQ(host.apn_updates, 1);
  EXPECT_EQ(Lwm2mClient_Write(*client, {4, 0, 30000, 1}, ValueView(std::string(255, 'a'))),
            Code::kInternalError);
}

TEST_F(Connectivity, PowerSavingTimersKeepToTheirRanges) {
  start(Profile::kVarlo);
  struct Case {
    int32_t resource;
    int64_t value;
    Code code;
  };
  for (const Case& c :
       {Case{4, 0, Code::kChanged}, Case{4, 600, Code::kChanged}, Case{4, 85708800, Code::kChanged},
        Case{4, 599, Code::kInternalError}, Case{4, 85708801, Code::kInternalError},
        Case{5, 2, Code::kChanged}, Case{5, 1860, Code::kChanged}, Case{5, 1, Code::kInternalError},
        Case{5, 1861, Code::kInternalError}}) {
    EXPECT_EQ(write({10, 0, c.resource}, c.value), c.code) << c.resource << " " << c.value;
  }
  EXPECT_EQ(integer_at({10, 0, 4}), 85708800);
  EXPECT_EQ(integer_at({10, 0, 5}), 1860);
  EXPECT_THAT(support::control("psm"), ::testing::HasSubstr("periodic 85708800"));
}

TEST_F(Connectivity, PowerSavingModesDependOnTheAccessTechnology) {
  start(Profile::kVarlo);
  support::control("network set lte ciot=2");
  EXPECT_EQ(integer_at({10, 0, 13}), 3);
  support::control("psm enabled=0");
  support::control("network edrx 10 0 5 3");
  EXPECT_EQ(integer_at({10, 0, 14}), 0);
  EXPECT_EQ(write({10, 0, 14}, 3), Code::kChanged);
  EXPECT_EQ(integer_at({10, 0, 14}), 3);
  EXPECT_EQ(support::control("network edrx 10"), "1 5 3");

  // A new eDRX value leaves eDRX as it was.
  EXPECT_EQ(write({10, 0, 14}, 1), Code::kChanged);
  const uint8_t value = 0x27;
  EXPECT_EQ(Lwm2mClient_Write(*client, {10, 0, 8}, util::Bytes(&value, 1)), Code::kChanged);
  EXPECT_EQ(support::control("network edrx 10"), "0 7 2");
  EXPECT_EQ(Lwm2mClient_ReadValue(*client, {10, 0, 8})->bytes()[0], value);

  support::control("network set ciot=1");
  EXPECT_EQ(integer_at({10, 0, 13}), 0) << "wideband LTE";
  EXPECT_EQ(write({10, 0, 14}, 0), Code::kInternalError);
}

TEST_F(Connectivity, DisablingTheRadioWaitsForTheAnswerToLeave) {
  start(Profile::kVarlo);
  const uint64_t written_at = kvax::uptime_ms();
  EXPECT_EQ(server.put("/10/0/1", "1").code, 204);
  EXPECT_EQ(host.period, 0);
  ASSERT_TRUE(support::eventually([this] { return host.period == 1; }));
  EXPECT_GE(host.set_at_ms - written_at, 4000u);

  EXPECT_EQ(server.put("/10/0/1", "0").code, 204);
  EXPECT_EQ(host.period, 0);
  EXPECT_EQ(server.put("/10/0/1", "70000").code, 500);

  // Cancelled before it fired: the radio stays on.
  EXPECT_EQ(server.put("/10/0/1", "5").code, 204);
  EXPECT_EQ(server.put("/10/0/1", "0").code, 204);
  farm.run_for(6 * kSecond);
  EXPECT_EQ(host.period, 0);
}

TEST_F(Connectivity, WithoutARadioWindowThereIsNoDisableRadioPeriod) {
  boot_registered();
  objects.emplace(Profile::kCustom, uint8_t{1});
  ASSERT_EQ(define_connectivity_objects(*client, *objects), Result::kSuccess);
  EXPECT_EQ(server.get("/10/0/1").code, 404);
  EXPECT_EQ(server.get("/10/0/4").code, 205);
}

TEST_F(Connectivity, ApnProfilesStandForTheirContexts) {
  start(Profile::kVarlo);
  EXPECT_EQ(Lwm2mClient_CheckPath(*client, {11, 1}), Result::kSuccess);
  EXPECT_EQ(Lwm2mClient_CheckPath(*client, {11, 2}), Result::kSuccess);
  EXPECT_EQ(Lwm2mClient_Write(*client, {11, 1, 1}, ValueView("mine")), Code::kMethodNotAllowed)
      << "the agent's own context";
  EXPECT_NE(server.put("/11/1/1", "mine").code, 204);

  EXPECT_EQ(server.put("/11/2/1", "second.apn").code, 204);
  EXPECT_EQ(objects->modem.apn(2)->view(), "second.apn");
  EXPECT_EQ(server.put("/11/2/0", "Second").code, 204);
  EXPECT_EQ(server.get("/11/2/0").payload, "Second");
  EXPECT_EQ(server.put("/11/2/4", "2").code, 500);
  EXPECT_EQ(server.put("/11/2/4", "1").code, 204);
  EXPECT_EQ(objects->modem.auth_type(2), KVAX_PDP_AUTH_CHAP);
  EXPECT_EQ(server.get("/11/2/4").payload, "1");
  EXPECT_EQ(server.put("/11/2/24", "100").code, 204);
  EXPECT_EQ(objects->modem.pdp_type(2), KVAX_PDP_TYPE_PPP);
  EXPECT_EQ(server.put("/11/2/24", "0").code, 500) << "non-IP has no module value";
  EXPECT_EQ(server.put("/11/2/3", "1").code, 500);
  EXPECT_EQ(server.get("/11/2/3").payload, "0");

  make_profile(3);
  const auto create = [this](int instance) {
    return server.post("/11", support::tlv::instance(instance, support::tlv::resource(4, 3))).code;
  };
  EXPECT_EQ(create(258), 400) << "no context of its own";
  EXPECT_EQ(create(3), 201);
  EXPECT_EQ(objects->modem.auth_type(3), 0);
  EXPECT_EQ(objects->modem.profile_name(2)->view(), "Second");
}

TEST(ApnProfileMappings, GoBothWays) {
  for (uint8_t module = 0; module <= 2; ++module) {
    EXPECT_EQ(authentication_to_module(*authentication_to_object(module)), module);
  }
  EXPECT_FALSE(authentication_to_module(2));
  EXPECT_FALSE(authentication_to_object(3));
  for (uint32_t module = KVAX_PDP_TYPE_IPV4; module <= KVAX_PDP_TYPE_IPV4V6; ++module) {
    EXPECT_EQ(pdn_type_to_module(*pdn_type_to_object(module)), module);
  }
  EXPECT_EQ(pdn_type_to_object(KVAX_PDP_TYPE_PPP), 100);
  EXPECT_FALSE(pdn_type_to_object(KVAX_PDP_TYPE_NON_IP));
  EXPECT_FALSE(pdn_type_to_module(4));
}

TEST_F(Connectivity, ActivatedProfileNamesAreEachReadOnce) {
  start(Profile::kVarlo);
  ASSERT_EQ(Lwm2mClient_DeleteObjectInstance(*client, {11, 2}), Result::kSuccess);
  ASSERT_EQ(create_apn_profile_instance(*client, 3), Result::kSuccess);
  ASSERT_EQ(Lwm2mClient_GetResourceInstanceCount(*client, {10, 0, 11}), 2u);
  kvax::testing::bring_up(3);

  const auto link_at = [this](int32_t index) -> std::optional<ObjectLink> {
    Value value;
    if (Lwm2mClient_Read(*client, {10, 0, 11, index}, value) != Code::kContent) return {};
    const auto link = value.view().link();
    EXPECT_TRUE(link);
    return link;
  };
  const auto is = [](std::optional<ObjectLink> link, int32_t object, int32_t instance) {
    return link && link->object == object && link->instance == instance;
  };
  EXPECT_TRUE(is(link_at(0), 11, 3));
  EXPECT_TRUE(is(link_at(1), 0, 0));
  EXPECT_TRUE(is(link_at(0), 11, 3)) << "all read: rebuilt";
  EXPECT_FALSE(link_at(0)) << "read twice";
  EXPECT_TRUE(is(link_at(0), 11, 3)) << "rebuilt after the failure";
  EXPECT_FALSE(link_at(2)) << "beyond the resource's instances";
}

}  // namespace
}  // namespace lwm2m::objects

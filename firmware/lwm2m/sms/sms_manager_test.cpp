#include "lwm2m/sms/sms_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "fota/update/sms_trigger.h"
#include "kvax/info/device_credentials.h"
#include "kvax/info/info.h"
#include "kvax/sms.h"
#include "lwm2m/agent/primitives.h"
#include "lwm2m/agent/sms_push.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/sms/test_command_sms.h"
#include "lwm2m/sms/test_pdus.h"
#include "support/module_test.h"

namespace lwm2m::sms {
namespace {

using support::control;
using support::eventually;
using testing::deliver_pdu;
using testing::hex;

constexpr std::string_view kServerNumber = "393331234567";

// The maker agent's next primitive, taken as the agent would: an ENABLE is carried out at once,
// which lets the next request through.
std::optional<agent::Primitive> take_primitive() {
  auto primitive = agent::get_primitive(AgentId::kVlq);
  if (primitive && primitive->code == agent::PrimitiveCode::kEnableReq) {
    agent::set_command_availability(1);
  }
  return primitive;
}

// As at boot: the start task's table comes first, and the test's task stands for the running
// maker agent, whose record the LWM2M calls consult.
int start() {
  agent::init_task_table();
  if (agent::set_current_action(nullptr, Action::kRunning) != 0 ||
      agent::set_task_agent_id(nullptr, AgentId::kVlq) != 0 || !agent::client_config()) {
    return -1;
  }
  return lwm2m_sms_manager_init(nullptr);
}

// The manager is the module's one: it starts once for all the tests.
class SmsManager : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const int started = start();
    ASSERT_EQ(started, 0);
  }

  void SetUp() override {
    imei_ = kvax::info_text(KVAX_INFO_FACTORY_SERIAL_NUMBER).value().c_str();
    const kvax::Credential derived(kvax_devcred_for_sms(nullptr, false));
    ASSERT_TRUE(derived);
    std::copy_n(derived.get(), key_.size(), key_.begin());
  }

  static void deliver(const std::vector<uint8_t>& tpdu) { control("sms deliver " + hex(tpdu)); }
  static bool store_empty() { return control("sms store uim").empty(); }

  std::string command(CommandKind kind, const std::string& fields) const {
    return testing::command_sms(key_, imei_, kind, fields);
  }

  std::string imei_;
  CommandKey key_{};
};

TEST_F(SmsManager, AnF01EnablesTheMakerAgentAndAFlippedBitDoesNot) {
  ASSERT_EQ(agent::init_primitive_queue(AgentId::kVlq), 0);
  const std::string f01 = command(CommandKind::kF01, imei_ + ",99.99.999,");
  std::string flipped = f01;
  flipped[100] = static_cast<char>(flipped[100] ^ 0x01);

  const uint32_t received = lwm2m_sms_manager_received_count();
  deliver(deliver_pdu({.text = flipped}, false));
  deliver(deliver_pdu({.text = f01}, false));
  ASSERT_TRUE(eventually([] { return take_primitive().has_value(); }));
  EXPECT_TRUE(eventually(store_empty)) << "both are command SMS, and go";
  EXPECT_FALSE(take_primitive()) << "the flipped one enabled nothing";
  EXPECT_EQ(lwm2m_sms_manager_received_count(), received + 2);
  agent::release_primitive_queue(AgentId::kVlq);
}

TEST_F(SmsManager, TheEnableNamesTheApnClassAndTheGuardTimes) {
  ASSERT_EQ(agent::init_primitive_queue(AgentId::kVlq), 0);
  deliver(deliver_pdu({.text = command(CommandKind::kF01, imei_ + ",99.99.998,")}, false));
  std::optional<agent::Primitive> primitive;
  ASSERT_TRUE(eventually([&] { return (primitive = take_primitive()).has_value(); }));
  EXPECT_EQ(primitive->code, agent::PrimitiveCode::kEnableReq);
  const auto& request = std::get<agent::EnableRequest>(primitive->payload);
  EXPECT_EQ(request.apn_class, 1);
  EXPECT_EQ(request.guard_request_seconds, kEnableGuardRequestSeconds);
  EXPECT_EQ(request.guard_release_seconds, kEnableGuardReleaseSeconds);
  EXPECT_EQ(request.mode, 0);

  // The flag stays until the next command SMS: a wake-up text now enables the agent again.
  std::string wake_up;
  for (const char c : "FOTA_START:" + imei_) wake_up += hex({static_cast<uint8_t>(c)});
  deliver(deliver_pdu({.text = wake_up}, false));
  EXPECT_TRUE(eventually([] { return take_primitive().has_value(); }));
  agent::release_primitive_queue(AgentId::kVlq);
}

// Messages are handled in order, so a push that arrives has all earlier ones behind it.
class SmsManagerInOrder : public SmsManager {
 protected:
  void SetUp() override {
    SmsManager::SetUp();
    ASSERT_EQ(agent::init_primitive_queue(AgentId::kVlq), 0);
    descriptor_ = agent::sms_push_register();
    ASSERT_TRUE(descriptor_);
    ASSERT_EQ(agent::sms_push_add_number(*descriptor_, kServerNumber), 0);
  }
  void TearDown() override {
    agent::sms_push_release(*descriptor_);
    agent::release_primitive_queue(AgentId::kVlq);
  }

  void wait_for_all_handled() {
    deliver(deliver_pdu(
        {.sender = std::string(kServerNumber), .dcs = testing::kDcsEightBit, .bytes = {0x01}},
        false));
    ASSERT_TRUE(eventually([&] { return agent::sms_push_pending(*descriptor_) == 1; }));
    std::array<uint8_t, 4> buffer{};
    agent::sms_push_receive(*descriptor_, buffer);
  }
  std::string wake_up() const {
    std::string text;
    for (const char c : "FOTA_START:" + imei_) text += hex({static_cast<uint8_t>(c)});
    return text;
  }

  std::optional<int> descriptor_;
};

TEST_F(SmsManagerInOrder, AnF01NamingTheCurrentVersionClearsTheFlag) {
  const std::string version(kvax::info_text(KVAX_INFO_SOFTWARE_VERSION).value().view());
  const std::string current = version.substr(0, version.find("\r\n"));
  deliver(deliver_pdu({.text = command(CommandKind::kF01, imei_ + ",99.99.997,")}, false));
  ASSERT_TRUE(eventually([] { return take_primitive().has_value(); }));
  deliver(deliver_pdu({.text = command(CommandKind::kF01, imei_ + "," + current + ",")}, false));
  deliver(deliver_pdu({.text = wake_up()}, false));
  wait_for_all_handled();
  EXPECT_FALSE(take_primitive()) << "neither enabled the agent";
}

TEST_F(SmsManagerInOrder, WhileAnSmsUpdateRunsCommandSmsAreDropped) {
  fota::update::sms_fota_busy_set(true);
  deliver(deliver_pdu({.text = command(CommandKind::kF01, imei_ + ",99.99.996,")}, false));
  deliver(deliver_pdu({.text = command(CommandKind::kFa1, "127.0.0.1:9,u,p,f,99.99.996,")}, false));
  wait_for_all_handled();
  EXPECT_TRUE(eventually(store_empty)) << "dropped, and deleted";
  EXPECT_FALSE(take_primitive());
  EXPECT_TRUE(fota::update::sms_fota_busy_get()) << "the running update is left alone";
  fota::update::sms_fota_busy_set(false);
}

TEST_F(SmsManagerInOrder, AMessageHandedOverDirectlyIsAcknowledged) {
  struct Acks {
    std::atomic<int> failed{-1};
  } acks;
  const auto on_event = [](void*, uint32_t event, uint32_t, void* record, void* context) {
    if (event != KVAX_SMS_ACK_RESP) return;
    static_cast<Acks*>(context)->failed = static_cast<const KVAX_SMS_ACKED*>(record)->failed;
  };
  KVAX_SMS_HANDLE own = nullptr;
  ASSERT_EQ(kvax_sms_init(&own, on_event, &acks), KVAX_SUCCESS);
  constexpr uint8_t kClass = 1;
  uint8_t storage = 0;
  uint8_t action = 0;
  ASSERT_EQ(kvax_sms_get_route(own, kClass, &storage, &action), KVAX_SUCCESS);
  ASSERT_EQ(kvax_sms_set_route(own, kClass, KVAX_SMS_STORAGE_NONE, KVAX_SMS_FORWARD), KVAX_SUCCESS);

  const std::string reply =
      control("sms deliver 1 " + hex(deliver_pdu({.sender = std::string(kServerNumber),
                                                  .dcs = testing::kDcsEightBit,
                                                  .bytes = {0x44, 0x02}},
                                                 false)));
  ASSERT_EQ(reply.rfind("transferred ", 0), 0U) << reply;
  const auto transaction = static_cast<uint32_t>(std::stoul(reply.substr(reply.find(' ') + 1)));
  ASSERT_TRUE(eventually([&] { return agent::sms_push_pending(*descriptor_) == 1; }));
  // Nobody else takes incoming messages, so the manager acknowledged it before handing it on:
  // there is nothing left to acknowledge.
  ASSERT_EQ(kvax_sms_ack(own, 1, transaction, 0, 0), KVAX_SUCCESS);
  EXPECT_TRUE(eventually([&] { return acks.failed != -1; }));
  EXPECT_EQ(acks.failed, 1);

  // A handle that takes them acknowledges them itself.
  ASSERT_EQ(kvax_sms_enable_ind(own, KVAX_SMS_INCOMING_IND, 1), KVAX_SUCCESS);
  acks.failed = -1;
  const std::string second =
      control("sms deliver 1 " + hex(deliver_pdu({.sender = std::string(kServerNumber),
                                                  .dcs = testing::kDcsEightBit,
                                                  .bytes = {0x44, 0x03}},
                                                 false)));
  ASSERT_TRUE(eventually([&] { return agent::sms_push_pending(*descriptor_) == 2; }));
  ASSERT_EQ(
      kvax_sms_ack(own, 1, static_cast<uint32_t>(std::stoul(second.substr(second.find(' ') + 1))),
                   0, 0),
      KVAX_SUCCESS);
  EXPECT_TRUE(eventually([&] { return acks.failed != -1; }));
  EXPECT_EQ(acks.failed, 0);
  ASSERT_EQ(kvax_sms_enable_ind(own, KVAX_SMS_INCOMING_IND, 0), KVAX_SUCCESS);

  EXPECT_EQ(kvax_sms_set_route(own, kClass, storage, action), KVAX_SUCCESS);
  EXPECT_TRUE(eventually([own] { return kvax_sms_deinit(own) == KVAX_SUCCESS; }));
}

TEST_F(SmsManager, PushMessagesReachTheAgentsThatListTheSender) {
  const auto descriptor = agent::sms_push_register();
  ASSERT_TRUE(descriptor);
  ASSERT_EQ(agent::sms_push_add_number(*descriptor, "+" + std::string(kServerNumber)), 0);
  const std::vector<uint8_t> coap = {0x44, 0x02, 0x12, 0x34, 0xB1, 0x31, 0x01, 0x31, 0x01, 0x38};

  deliver(deliver_pdu(
      {.sender = std::string(kServerNumber), .dcs = testing::kDcsEightBit, .bytes = coap}, false));
  ASSERT_TRUE(eventually([&] { return agent::sms_push_pending(*descriptor) == 1; }));
  std::array<uint8_t, 64> buffer{};
  ASSERT_EQ(agent::sms_push_receive(*descriptor, buffer), static_cast<int>(coap.size()));
  EXPECT_TRUE(std::equal(coap.begin(), coap.end(), buffer.begin()));
  EXPECT_TRUE(eventually(store_empty)) << "a forwarded message goes";

  // UCS2 is dropped, but goes too; a stranger's message stays for whoever reads the SIM.
  deliver(deliver_pdu(
      {.sender = std::string(kServerNumber), .dcs = testing::kDcsUcs2, .bytes = {0x00, 0x41}},
      false));
  EXPECT_TRUE(eventually(store_empty));
  const auto stranger = deliver_pdu({.sender = "391110000000", .text = "hello"}, false);
  deliver(stranger);
  EXPECT_TRUE(eventually(
      [&] { return control("sms store uim").find(hex(stranger)) != std::string::npos; }));
  EXPECT_EQ(agent::sms_push_pending(*descriptor), 0U);
  agent::sms_push_release(*descriptor);
}

TEST(SmsUtilities, Sha256OfOneBuffer) {
  std::array<uint8_t, 32> digest{};
  const std::string_view abc = "abc";
  ASSERT_EQ(varlo_lwm2m_utils_sha256_oneshot(reinterpret_cast<const uint8_t*>(abc.data()),
                                             abc.size(), digest.data()),
            0);
  EXPECT_EQ(hex({digest.begin(), digest.end()}),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  EXPECT_EQ(varlo_lwm2m_utils_sha256_oneshot(nullptr, 1, digest.data()), -1);
}

}  // namespace
}  // namespace lwm2m::sms

#include "lwm2m/agent/config.h"

#include <string>

#include "kvax/fs/file.h"
#include "support/module_test.h"

namespace lwm2m::agent {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPath = "lwm2m_CUS.ini";

Lwm2mClientConfig load(const std::string& text, std::string_view module_operator = "ATT") {
  EXPECT_TRUE(kvax::fs::write_file(kPath, text));
  Lwm2mClientConfig config;
  EXPECT_TRUE(load_config(kPath, module_operator, config));
  return config;
}

std::string read_back(const char* path) {
  const auto content = kvax::fs::read_file(path);
  return content ? std::string(reinterpret_cast<const char*>(content->data()), content->size())
                 : "(none)";
}

TEST(ConfigTest, MissingFileKeepsEveryDefault) {
  Lwm2mClientConfig config;
  config.apn_class = 9;
  EXPECT_FALSE(load_config("lwm2m_none.ini", "VZW", config));
  EXPECT_TRUE(support::traced("Can't load lwm2m_none.ini, default values will be used!"));
  EXPECT_EQ(config.profile, Profile::kVzw);
  EXPECT_EQ(config.apn_class, 2);
  EXPECT_EQ(config.agent_id, kUndefinedAgent);
  EXPECT_EQ(config.dm_lifetime, 300u);
  EXPECT_EQ(config.operator_name, "VZW");
  EXPECT_EQ(config.misc_dev_type, "Cellular module");
}

TEST(ConfigTest, ReadsACustomerSetUp) {
  const auto config = load(
      "\xEF\xBB\xBF[GENERAL]\r\nOPERATOR=CUSTOM\r\nEP_NAME=dev1\r\nAPN_CLASS=1\r\n"
      "IDENTITY : dev1 ; the name\r\nSECRET=000102030405060708090a0b0c0d0e0f\r\n"
      "# a comment\r\n[SERVER_OBJECT]\r\nDM_LIFETIME=86400\r\n");
  EXPECT_EQ(config.profile, Profile::kCustom);
  EXPECT_EQ(config.ep_name, "dev1");
  EXPECT_EQ(config.apn_class, 1);
  EXPECT_EQ(config.identity, "dev1");
  EXPECT_EQ(config.secret, "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(config.dm_lifetime, 86400u);
  const auto settings = settings_of(config);
  EXPECT_EQ(settings.profile, Profile::kCustom);
  EXPECT_EQ(settings.dm_lifetime, 86400u);
  EXPECT_EQ(settings.dm_attempt_timeout, 30u);
}

// Each line alone in its file, and what it leaves in the record.
TEST(ConfigTest, BadLinesAreSkippedAndTheRestHolds) {
  const auto config = load(
      "[GENERAL]\n"
      "OPERATOR=ACME\n"
      "APN_CLASS=258\n"
      "DTLS_MAX_ALERTS=  -1x\n"
      "EP_ID=\n"
      "NO_SUCH_KEY=5\n"
      "this line has no separator\n"
      "[SERVER_OBJECT]\n"
      "APN_CLASS_VLQ_VZW=7\n"
      "DM_LIFETIME=abc\n"
      "DM_MAX_ATTEMPTS=+9\n"
      "DM_DISABLE_TIMEOUT=99999999999\n"
      "DM_DEFAULT_MAX_PERIOD=4294967295\n"
      "[SECURITY_OBJECT]\n"
      "BOOT_SHORT_SERVER_ID=12345678901\n"
      "[POWER]\n"
      "PW_ADVANCE_TIME=65537\n"
      "[MISC_OBJECTS]\n"
      "MISC_DEV_TYPE=sensor\n");
  EXPECT_EQ(config.profile, Profile::kVzw) << "an unknown operator keeps the default profile";
  EXPECT_EQ(config.apn_class, 2) << "the low byte of 258";
  EXPECT_EQ(config.dtls_max_alerts, 255) << "-1 in one byte";
  EXPECT_EQ(config.ep_id, 0);
  EXPECT_EQ(config.apn_class_vlq_vzw, 3) << "a key of another section";
  EXPECT_EQ(config.dm_lifetime, 300u);
  EXPECT_EQ(config.dm_max_attempts, 9);
  EXPECT_EQ(config.dm_disable_timeout, 86400u) << "out of range";
  EXPECT_EQ(config.dm_default_max_period, 4294967295u);
  EXPECT_EQ(config.boot_short_server_id, "123456789");
  EXPECT_EQ(config.pw_advance_time, 1);
  EXPECT_EQ(config.misc_dev_type, "sensor");
}

TEST(ConfigTest, MakerProfileOnAVzwModuleTakesItsOwnApnClass) {
  const std::string text = "[GENERAL]\nOPERATOR=VARLO\nAPN_CLASS=1\nAPN_CLASS_VLQ_VZW=4\n";
  EXPECT_EQ(load(text, "VZW").apn_class, 4);
  EXPECT_TRUE(support::traced("Special APN Class management: class 4 used"));
  EXPECT_EQ(load(text, "ATT").apn_class, 1);
  EXPECT_EQ(load("[GENERAL]\nOPERATOR=CUSTOM\nAPN_CLASS=1\n", "VZW").apn_class, 1);
}

TEST(ConfigTest, WritesWhatDiffersFromTheDefaults) {
  auto config = load(
      "[GENERAL]\nOPERATOR=CUSTOM\nEP_NAME=dev1\nDTLS_ENABLED=0\n"
      "[SECURITY_OBJECT]\nBOOT_SHORT_SERVER_ID=102\n"
      "[SERVER_OBJECT]\nDM_LIFETIME=600\n"
      "[POWER]\nPW_RELEASE_TIME=1\n");
  config.dm_default_min_period = 5;
  ASSERT_EQ(write_config("lwm2m_out.ini", config), 0);
  EXPECT_EQ(read_back("lwm2m_out.ini"),
            "[GENERAL]\r\nDTLS_ENABLED=0\r\nOPERATOR=CUSTOM\r\nEP_NAME=dev1\r\n"
            "[SECURITY_OBJECT]\r\n"
            "[SERVER_OBJECT]\r\nDM_LIFETIME=600\r\nDM_DEFAULT_MIN_PERIOD=5\r\n");

  Lwm2mClientConfig again;
  ASSERT_TRUE(load_config("lwm2m_out.ini", "ATT", again));
  EXPECT_EQ(again.profile, Profile::kCustom);
  EXPECT_EQ(again.dm_lifetime, 600u);
  EXPECT_EQ(again.dtls_enabled, 0);

  EXPECT_EQ(write_config("no_such_dir/lwm2m_out.ini", config), -2);
  EXPECT_EQ(remove_config("lwm2m_out.ini"), 0);
  EXPECT_EQ(remove_config("lwm2m_out.ini"), -1);
}

TEST(ConfigTest, DumpShowsEveryKeyButTheSecret) {
  const auto config = load("[GENERAL]\nSECRET=00112233445566778899aabbccddeeff\nEP_NAME=dev9\n");
  dump_config(config);
  const auto trace = support::trace();
  EXPECT_THAT(trace, HasSubstr("Config EP_NAME=dev9"));
  EXPECT_THAT(trace, HasSubstr("Config DM_LIFETIME=300"));
  EXPECT_THAT(trace, HasSubstr("Config SECRET=********"));
  EXPECT_THAT(trace, HasSubstr("Config DEFAULT_PSK=********"));
  EXPECT_THAT(trace, Not(HasSubstr("00112233445566778899")));
  EXPECT_THAT(trace, Not(HasSubstr(config.default_psk.view())));
}

TEST(ConfigTest, UnsetClearsEveryField) {
  auto config = load("[GENERAL]\nEP_NAME=dev1\n");
  unset_config(config);
  EXPECT_EQ(config.ep_name, "");
  EXPECT_EQ(config.operator_name, "");
  EXPECT_EQ(config.dm_lifetime, 0u);
  EXPECT_EQ(config.agent_id, 0);
  EXPECT_EQ(config.polling_period, 0u);
}

TEST(ConfigTest, ProfileAndAgentNames) {
  EXPECT_EQ(profile_of_name("TESTFEST"), Profile::kTestfest);
  EXPECT_EQ(profile_of_name("varlo"), std::nullopt);
  EXPECT_EQ(profile_name(Profile::kTmo), "TMO");
  EXPECT_EQ(agent_id_of_name("VLQ"), AgentId::kVlq);
  EXPECT_EQ(agent_id_of_name("RK2"), AgentId::kRk2);
  EXPECT_EQ(agent_id_of_name("XYZ"), AgentId::kUndefined);
  EXPECT_EQ(agent_name(AgentId::kCommon), "---");
  EXPECT_EQ(agent_queue_name(AgentId::kVlq), "VARLO");
  EXPECT_EQ(agent_queue_name(AgentId::kTmo), "OPER");
}

TEST(ConfigTest, CarrierKeysAreCutToTheirFields) {
  savePskForVerizon(std::string(70, 'a'));
  char key[kPskTextMax + 1];
  getPskForSpecificOperator(key);
  EXPECT_EQ(std::string(key), std::string(kPskTextMax, 'a'));

  savePskForDiagSrvVzw("0a0b", std::string(40, 'i'));
  char identity[kIdentityTextMax + 1];
  getPskForDiagSrvVzw(key);
  getIdentityForDiagSrvVzw(identity);
  EXPECT_EQ(std::string(key), "0a0b");
  EXPECT_EQ(std::string(identity), std::string(kIdentityTextMax, 'i'));
}

}  // namespace
}  // namespace lwm2m::agent

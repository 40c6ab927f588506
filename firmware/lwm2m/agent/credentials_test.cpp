#include "lwm2m/agent/credentials.h"

#include <array>
#include <string>

#include "support/module_test.h"

namespace lwm2m::agent {
namespace {

Lwm2mClientConfig config_of(const char* text) {
  Lwm2mClientConfig config;
  load_config_text(text, "ATT", config);
  return config;
}

TEST(CredentialsTest, AStoredHostGetsTheSchemeOfItsSettings) {
  const struct {
    const char* stored;
    bool dtls;
    const char* uri;
  } cases[] = {
      {"bs.example", false, "coap://bs.example:5683"},
      {"bs.example", true, "coaps://bs.example:5684"},
      {"coaps://127.0.0.1:5700", false, "coaps://127.0.0.1:5700"},
      {"coap://127.0.0.1:5700", true, "coap://127.0.0.1:5700"},
      {"", true, "coaps://:5684"},
      {"coap", false, "coap://coap:5683"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(bootstrap_server_uri(test.stored, test.dtls), test.uri) << test.stored;
  }
  const std::string long_uri = "coap://" + std::string(200, 'h') + ":5683";
  EXPECT_EQ(bootstrap_server_uri(long_uri, false), long_uri) << "kept whole";
}

TEST(CredentialsTest, CustomerProfilesTakeTheirFile) {
  const auto custom = config_of("[GENERAL]\nOPERATOR=CUSTOM\nEP_NAME=dev1\n");
  const auto name = configured_endpoint_name(custom);
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "dev1");
  auto credentials = configured_credentials(custom, *name);
  EXPECT_EQ(credentials.identity, "dev1") << "the endpoint without an IDENTITY";
  EXPECT_EQ(credentials.key, custom.default_psk);

  const auto keyed = config_of(
      "[GENERAL]\nOPERATOR=TESTFEST\nEP_NAME=dev2\nIDENTITY=id2\n"
      "SECRET=000102030405060708090a0b0c0d0e0f\n");
  credentials = configured_credentials(keyed, "dev2");
  EXPECT_EQ(credentials.identity, "id2");
  EXPECT_EQ(credentials.key, "000102030405060708090a0b0c0d0e0f");

  const auto tmo = config_of("[GENERAL]\nOPERATOR=TMO\nEP_NAME=ignored\nIDENTITY=id3\n");
  EXPECT_EQ(configured_endpoint_name(tmo), EndpointName("Varlo_Client"));
  credentials = configured_credentials(tmo, "Varlo_Client");
  EXPECT_EQ(credentials.identity, "") << "TMO has no identity of its own";
  const auto overridden = config_of(
      "[GENERAL]\nOPERATOR=TMO\nIDENTITY=id3\nEP_ID_NAME=1\nSECRET=aabb\nEP_ID_VALUE=1\n");
  credentials = configured_credentials(overridden, "Varlo_Client");
  EXPECT_EQ(credentials.identity, "id3");
  EXPECT_EQ(credentials.key, "aabb");

  EXPECT_EQ(configured_endpoint_name(config_of("[GENERAL]\nOPERATOR=ATT\nEP_NAME=dev4\n")),
            std::nullopt)
      << "named from the modem";
}

TEST(CredentialsTest, TheMakersAgentTakesTheFilesNamesWithTheirSwitches) {
  const auto maker = config_of(
      "[GENERAL]\nOPERATOR=VARLO\nEP_ID=1\nEP_NAME=dev5\nEP_ID_NAME=1\nIDENTITY=id5\n"
      "EP_ID_VALUE=1\nSECRET=00112233\n");
  EXPECT_EQ(configured_endpoint_name(maker), EndpointName("dev5"));
  const auto credentials = configured_credentials(maker, "dev5");
  EXPECT_EQ(credentials.identity, "id5");
  EXPECT_EQ(credentials.key, "00112233");

  const auto derived = config_of("[GENERAL]\nOPERATOR=VARLO\nEP_NAME=dev5\n");
  EXPECT_NE(configured_endpoint_name(derived), std::optional(EndpointName("dev5")))
      << "EP_NAME counts only with EP_ID";
  EXPECT_NE(configured_credentials(derived, "dev5").identity, "id5");
}

TEST(CredentialsTest, KeyBytesFromHexadecimalText) {
  std::array<uint8_t, kPskKeyBytesMax> out{};
  const auto bytes = key_bytes("000102ff0G1", out);
  ASSERT_EQ(bytes.size(), 5u) << "the odd last digit is dropped";
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("\x00\x01\x02\xff\x00", 5));
  EXPECT_EQ(key_bytes(Lwm2mClientConfig{}.default_psk, out).size(), 16u);
  EXPECT_EQ(key_bytes(std::string(80, 'a'), out).size(), kPskKeyBytesMax);
}

}  // namespace
}  // namespace lwm2m::agent

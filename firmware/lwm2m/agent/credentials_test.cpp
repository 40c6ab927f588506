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

  EXPECT_EQ(configured_endpoint_name(config_of("[GENERAL]\nOPERATOR=VARLO\n")), std::nullopt)
      << "named from the modem";
}

TEST(CredentialsTest, KeyBytesFromHexadecimalText) {
  std::array<uint8_t, kPskKeyBytesMax> out{};
  const auto bytes = key_bytes("000102ff0G1", out);
  ASSERT_EQ(bytes.size(), 5u) << "the odd last digit is dropped";
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("\x00\x01\x02\xff\x00", 5));
  EXPECT_EQ(key_bytes(Lwm2mClientConfig{}.default_psk, out).size(), 16u);
  EXPECT_EQ(key_bytes(std::string(80, 'a'), out).size(), kPskKeyBytesMax);
}

TEST(CredentialsTest, DeviceProfilesNameThemselvesFromTheModule) {
  const DeviceIdentity device{.imei = "351234567890123",
                              .terminal_id = "0123456789abcdef0123456789abcdef",
                              .bootstrap_identity = "identity-from-factory",
                              .bootstrap_key = "00112233445566778899aabbccddeeff"};
  const struct {
    const char* file;
    const char* name;  // Null: none can be made here.
  } cases[] = {
      {"OPERATOR=VARLO\n", "0123456789abcdef0123456789abcdef"},
      {"OPERATOR=VARLO\nEP_ID=1\nEP_NAME=maker1\n", "maker1"},
      {"OPERATOR=VARLO\nEP_ID=0\nEP_NAME=maker1\n", "0123456789abcdef0123456789abcdef"},
      {"OPERATOR=ATT\n", "351234567890123"},
      {"OPERATOR=VZW\n", "urn:imei:351234567890123"},
      {"OPERATOR=VZW\nEP_NAME_MODE=1\n", nullptr},
      {"OPERATOR=VZW\nEP_NAME_MODE=1\nEP_ID=1\nEP_NAME=car1\n", "car1"},
      {"OPERATOR=TMO\nEP_ID=1\nEP_NAME=ignored\n", "Varlo_Client"},
  };
  for (const auto& test : cases) {
    const auto config = config_of((std::string("[GENERAL]\n") + test.file).c_str());
    const auto name = endpoint_name(config, device);
    if (!test.name) {
      EXPECT_FALSE(name) << test.file;
    } else {
      ASSERT_TRUE(name) << test.file;
      EXPECT_EQ(name->view(), test.name) << test.file;
    }
  }
}

TEST(CredentialsTest, TheMakersKeysComeFromTheFactoryUnlessTheFileOverridesThem) {
  const DeviceIdentity device{.bootstrap_identity = "factory-id", .bootstrap_key = "0a0b"};
  const auto plain = config_of("[GENERAL]\nOPERATOR=VARLO\nIDENTITY=mine\nSECRET=0102\n");
  const auto factory = profile_credentials(plain, "ep", device);
  ASSERT_TRUE(factory);
  EXPECT_EQ(factory->identity.view(), "factory-id");
  EXPECT_EQ(factory->key.view(), "0a0b");

  const auto own = config_of(
      "[GENERAL]\nOPERATOR=VARLO\nEP_ID_NAME=1\nEP_ID_VALUE=1\nIDENTITY=mine\nSECRET=0102\n");
  const auto overridden = profile_credentials(own, "ep", device);
  ASSERT_TRUE(overridden);
  EXPECT_EQ(overridden->identity.view(), "mine");
  EXPECT_EQ(overridden->key.view(), "0102");

  EXPECT_FALSE(profile_credentials(config_of("[GENERAL]\nOPERATOR=VZW\n"), "ep", device));
}

}  // namespace
}  // namespace lwm2m::agent

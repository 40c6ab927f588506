#include "lwm2m/agent/carrier_credentials.h"

#include <array>
#include <string>

#include "support/module_test.h"

namespace lwm2m::agent {
namespace {

constexpr std::string_view kImei = "351234567890123";
constexpr std::string_view kMsisdn = "5555550100";
// SHA-256 of "VZWBS" + kImei + "102", of "lwm2m.vzw.boot" and of kImei + "101".
constexpr std::string_view kFactoryKey =
    "69532999c4e15f931a25d4d3ddf69beb338c1cb92168c1b78e34f213bca0d341";
constexpr std::string_view kDomainKey =
    "27af4e26aff2f612f641024743313f3563d9966b6cfba4c1970583e23de0ada4";
constexpr std::string_view kDiagnosticsKey =
    "b55879890c6228813a16243722a42a3c295c68922f8a2a78ea3e8c87411dbd3e";

Lwm2mClientConfig config_of(const std::string& lines) {
  Lwm2mClientConfig config;
  load_config_text(("[GENERAL]\n" + lines).c_str(), "VZW", config);
  return config;
}

DeviceIdentity device(std::string_view model = "RK520C1-WW", std::string_view imsi = "") {
  return {.imei = kImei, .model = model, .imsi = imsi, .msisdn = kMsisdn};
}

std::string operator_key() {
  std::array<char, kPskTextMax + 1> key{};
  getPskForSpecificOperator(key);
  return key.data();
}

TEST(CarrierCredentialsTest, DigestsAreLowerCaseHexadecimal) {
  EXPECT_EQ(sha256_text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CarrierCredentialsTest, VzwDerivesItsKeysFromTheImeiAndItsBootstrapState) {
  const std::string saved = "00112233";
  const struct {
    bool factory_bootstrapped;
    std::optional<std::string_view> saved_key;
    const char* identity;
    std::string_view key;
  } cases[] = {
      {true, std::nullopt, "urn:imei:351234567890123", kFactoryKey},
      {true, saved, "urn:imei:351234567890123", saved},
      {false, std::nullopt, "urn:imei-msisdn:351234567890123-5555550100", kDomainKey},
      {false, saved, "urn:imei-msisdn:351234567890123-5555550100", saved},
  };
  const auto config = config_of("OPERATOR=VZW\n");
  for (const auto& test : cases) {
    SCOPED_TRACE(test.identity);
    savePskForVerizon("");
    const auto credentials = carrier_credentials(
        config, "urn:imei:351234567890123", device(),
        {.factory_bootstrapped = test.factory_bootstrapped, .saved_key = test.saved_key});
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->identity.view(), test.identity);
    EXPECT_EQ(credentials->key.view(), test.key);
    EXPECT_EQ(operator_key(), test.key) << "the client core reads it from the store";
  }

  std::array<char, kPskTextMax + 1> key{};
  std::array<char, kIdentityTextMax + 1> identity{};
  getPskForDiagSrvVzw(key);
  getIdentityForDiagSrvVzw(identity);
  EXPECT_EQ(std::string_view(key.data()), kDiagnosticsKey);
  EXPECT_EQ(std::string_view(identity.data()), kImei);
}

TEST(CarrierCredentialsTest, TheTextsOfTheDerivationsAreSettings) {
  const auto config = config_of(
      "OPERATOR=VZW\n[CARRIER_KEYS]\nVZW_DOMAIN=lwm2m.other.dm\nVZW_KEY_PREFIX=ABCDEFGH\n");
  EXPECT_EQ(config.vzw_key_prefix, "ABCDE") << "cut to its five characters";
  const auto bootstrap = carrier_credentials(config, "ep", device(), {});
  EXPECT_EQ(bootstrap->key.view(),
            "168b15da7298f9ec09298ef1faef732ce44f4b40f033857655cdcbccc02e1c23");
  EXPECT_EQ(carrier_credentials(config, "ep", device(), {.factory_bootstrapped = true})->key,
            sha256_text("ABCDE351234567890123102"));
}

TEST(CarrierCredentialsTest, TheFileOverridesTheCarriersKeys) {
  const auto config =
      config_of("OPERATOR=VZW\nEP_ID_NAME=1\nIDENTITY=mine\nEP_ID_VALUE=1\nSECRET=0a0b0c\n");
  const auto credentials = carrier_credentials(config, "ep", device(), {});
  EXPECT_EQ(credentials->identity.view(), "mine");
  EXPECT_EQ(credentials->key.view(), "0a0b0c");
  EXPECT_EQ(operator_key(), "0a0b0c");

  const auto att = carrier_credentials(config_of("OPERATOR=ATT\nEP_ID_VALUE=1\nSECRET=0d0e\n"),
                                       "ep", device(), {});
  EXPECT_EQ(att->identity.view(), "6E2D09FB37A4C1D2");
  EXPECT_EQ(att->key.view(), "0d0e");
}

TEST(CarrierCredentialsTest, AttTakesTheKeysOfItsModel) {
  const struct {
    std::string lines;
    std::string_view model;
    std::string_view imsi;
    const char* identity;
    const char* key;
  } cases[] = {
      {"", "RK520C1-NA", "", "4F0E29A7B3D81C66", "A93F0B2E7D14C58E"},
      {"", "RK520C1-WW", "", "6E2D09FB37A4C1D2", "0B7E4C19A2F63D85"},
      {"", "DV734C1-NA", "", "F3A92E0C1B74D6E0", "7D05B9E6C2A1F438"},
      // Unknown models.
      {"IDENTITY=id9\n", "RK520C1-E2", "001010123456789", "id9", "001010123456789"},
      {"SECRET=0102\n", "RK520C1-E2", "", "ep", "0102"},
      {"", "RK999", "0010", "ep", "0010"},
      {"[CARRIER_KEYS]\nATT_RK520C1_E2_IDENTITY=11\nATT_RK520C1_E2_KEY=22\n", "RK520C1-E2", "0010",
       "11", "22"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.model);
    const auto config = config_of("OPERATOR=ATT\n" + test.lines);
    const auto credentials = carrier_credentials(config, "ep", device(test.model, test.imsi), {});
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->identity.view(), test.identity);
    EXPECT_EQ(credentials->key.view(), test.key);
  }
  EXPECT_THAT(support::trace(), ::testing::HasSubstr("PSK_Unknown Model"));
}

TEST(CarrierCredentialsTest, OtherProfilesAreNotTheCarriers) {
  EXPECT_FALSE(carrier_credentials(config_of("OPERATOR=TMO\n"), "ep", device(), {}));
  EXPECT_FALSE(carrier_credentials(config_of("OPERATOR=VARLO\n"), "ep", device(), {}));
}

TEST(CarrierCredentialsTest, VzwNamesWithTheMsisdnInItsSecondMode) {
  const auto config = config_of("OPERATOR=VZW\nEP_NAME_MODE=1\n");
  EXPECT_EQ(endpoint_name(config, device()),
            EndpointName("urn:imei-msisdn:351234567890123-5555550100"));
  DeviceIdentity without = device();
  without.msisdn = {};
  EXPECT_FALSE(endpoint_name(config, without)) << "the caller waits for the SIM";
  EXPECT_FALSE(vzw_msisdn_name(std::string(120, '3'), kMsisdn)) << "does not fit";
}

TEST(CarrierCredentialsTest, TheDumpShowsNoKey) {
  const auto config = config_of("OPERATOR=VZW\nSECRET=0a0b0c0d\n[CARRIER_KEYS]\nVZW_DOMAIN=x.y\n");
  dump_config(config);
  const std::string trace = support::trace();
  EXPECT_THAT(trace, ::testing::HasSubstr("Config SECRET=********"));
  EXPECT_THAT(trace, ::testing::HasSubstr("Config ATT_RK520C1_WW_IDENTITY=6E2D09FB37A4C1D2"));
  for (const char* secret : {"0a0b0c0d", "x.y", "0B7E4C19A2F63D85", "VZWBS"}) {
    EXPECT_THAT(trace, ::testing::Not(::testing::HasSubstr(secret)));
  }
}

}  // namespace
}  // namespace lwm2m::agent

#include "kvax/info/info.h"

#include <fstream>

#include "kvax/info/device_credentials.h"
#include "kvax/info/hash_context.h"
#include "platform/linux/storage.h"
#include "simulator/factory_record.h"
#include "simulator/modem/uim.h"
#include "support/module_test.h"
#include "util/text.h"

namespace kvax {
namespace {

using simulator::FactoryRecord;
using support::control;

constexpr char kNone[] = "(none)";
constexpr char kImei[] = "354520001234567";
const FactoryRecord kRecord = {.factory_id = {1, 2, 3, 4, 5, 6, 7, 8}, .imei = kImei};

// Worked out with another implementation of the steps in docs/device-credentials.md.
constexpr char kTerminalIdentity[] = "34615912405cdeb0fca9885995b22445";
constexpr char kBootstrapIdentity[] = "739cc2ff52197988ff0bebf3d6083bd8";
constexpr char kBootstrapKey[] = "7cb3b8f70c8f039b928c7b092ecd43f3";
constexpr char kSmsKey[] = "497efcdc2045c9b65383c4e7aa6c32a1";

std::string info(uint8_t type) {
  KVAX_INFO_HANDLE handle = nullptr;
  EXPECT_EQ(kvax_info_init(&handle), KVAX_SUCCESS);
  const char* text = kNone;
  kvax_info_get(handle, type, &text);
  std::string copy = text;
  EXPECT_EQ(kvax_info_deinit(handle), KVAX_SUCCESS);
  return copy;
}

std::string text_of(char* credential) { return credential ? Credential(credential).get() : kNone; }

// The record is read only once, so each one needs a start of its own.
void with_record(const FactoryRecord& record, const std::function<void()>& checks) {
  simulator::write_factory_record(record);
  support::run_until_power_cut(0, checks);
}

TEST(Info, ReportsTheModemAndTheSim) {
  control("sim imsi 262019876543210");
  modem::sim().last_sms_reference = 42;
  control("sim iccid 8949020000123456789");
  const std::pair<uint8_t, std::string> answers[] = {{0, control("identity imei")},
                                                     {1, "M0B.700003"},
                                                     {2, "30.00.703\r\nM0B.700003\r\nP0B.000000"},
                                                     {3, "Varlo"},
                                                     {4, "RK520C1-WW"},
                                                     {5, "1.00"},
                                                     {6, "15555550100"},
                                                     {7, "262019876543210"},
                                                     {8, "3"},
                                                     {9, "undefined"},
                                                     {10, "\x2A"},
                                                     {12, "8949020000123456789"},
                                                     {14, kNone}};
  for (const auto& [type, text] : answers) EXPECT_EQ(info(type), text) << int{type};
}

TEST(Info, OddAndMissingValues) {
  const std::tuple<const char*, uint8_t, const char*> cases[] = {
      {"sim msisdn none", KVAX_INFO_MSISDN, ""},
      {"sim imsi 26201987654321", KVAX_INFO_IMSI, "26201987654321"},
      {"sim iccid 89490200001234567", KVAX_INFO_ICCID, kNone},
      {"sim iccid 894902000012345678901", KVAX_INFO_ICCID, kNone},
      {"sim iccid 8949020000123456789A", KVAX_INFO_ICCID, "8949020000123456789A"},
      {"sim card absent", KVAX_INFO_ICCID, kNone},
      {"identity version one line", KVAX_INFO_FIRMWARE_VERSION, kNone},
      {"nv 550 erase", KVAX_INFO_SERIAL_NUMBER, kNone},
      {"fault modem refuse dms", KVAX_INFO_MODEL, kNone},
  };
  for (const auto& [command, type, text] : cases) {
    control(command);
    EXPECT_EQ(info(type), text) << command;
  }
}

TEST(Info, ChecksTheCard) {
  const std::tuple<const char*, bool, bool> cases[] = {{"sim pin 2", true, false},
                                                       {"sim pin 1", true, true},
                                                       {"sim card error", false, true},
                                                       {"fault modem refuse uim", true, false}};
  for (const auto& [command, present, pending] : cases) {
    control(command);
    std::pair<bool, bool> found;
    EXPECT_EQ(kvax_info_check_iccid(&found.first, &found.second), KVAX_SUCCESS);
    EXPECT_EQ(found, std::pair(present, pending)) << command;
  }
}

TEST(Info, TheFactoryImeiFallsBackOnTheModems) {
  const std::string modems = control("identity imei");
  const auto imei_is = [](const std::string& expected) {
    return [expected] { EXPECT_EQ(info(KVAX_INFO_FACTORY_SERIAL_NUMBER), expected); };
  };
  support::run_until_power_cut(0, imei_is(modems));  // A blank record.
  with_record({.version = 2, .imei = kImei}, imei_is(modems));
  with_record({.version = 3, .imei = "35452000123456/"}, imei_is("354520001234560"));
  with_record({.version = 3, .imei = "3545200012345x7"}, imei_is(modems));
  with_record(kRecord, imei_is(kImei));

  constexpr int kLastCheckByte = 138;
  std::fstream(platform::host::partition_file("0:ICO")).seekp(kLastCheckByte).put(0);
  imei_is(modems)();
}

TEST(Info, TheTerminalIdentityIsTheFactorysOrDerived) {
  const auto identity_is = [](const std::string& identity, const std::string& type) {
    return [=] {
      EXPECT_EQ(info(KVAX_INFO_TID_AND_TYPE), identity + type);
      EXPECT_EQ(text_of(kvax_devcred_for_lwm2m_ids()), identity);
    };
  };
  FactoryRecord record = kRecord;
  with_record(record, identity_is(kTerminalIdentity, ",0"));
  record.terminal_id = {0xAB, 0, 0, 0, 0, 0, 0, 0xCD};
  with_record(record, identity_is("ab000000000000cd0102030405060708", ",1"));
  record.version = 3;
  with_record(record, identity_is(kTerminalIdentity, ",0"));
}

// The keys hold for the default of RK_CREDENTIAL_SALT.
TEST(Credentials, MatchTheDocumentedSteps) {
  simulator::write_factory_record(kRecord);
  EXPECT_EQ(text_of(kvax_devcred_bs_identity()), kBootstrapIdentity);
  EXPECT_EQ(text_of(kvax_devcred_bs_key()), kBootstrapKey);
  EXPECT_EQ(text_of(kvax_devcred_for_sms(nullptr, true)), kSmsKey);
  EXPECT_EQ(text_of(kvax_devcred_for_sms("354520001234567890", true)), kSmsKey);
  EXPECT_NE(text_of(kvax_devcred_for_sms("354520001234568", true)), kSmsKey);
  EXPECT_EQ(text_of(kvax_devcred_for_sms("3545", true)), kNone);

  const Credential raw(kvax_devcred_for_sms(nullptr, false));
  char digits[kCredentialLength + 1];
  util::encode_hex(util::as_bytes({raw.get(), kRawCredentialSize}), digits, util::HexCase::kLower);
  EXPECT_STREQ(digits, kSmsKey);
}

TEST(Credentials, AFailureNeverGivesAnEmptyOrAWrongKey) {
  control("fault flash-read 1 1000");
  EXPECT_EQ(text_of(kvax_devcred_bs_key()), kNone);
  control("fault flash-read 0");
  with_record({.version = 2}, [] {
    control("nv 550 erase");
    char imei[16];
    EXPECT_EQ(kvax_devcred_get_imei(imei), KVAX_FAILURE);
    EXPECT_EQ(text_of(kvax_devcred_bs_key()), kNone);
    EXPECT_EQ(info(KVAX_INFO_TID_AND_TYPE), kNone);
  });

  simulator::write_factory_record(kRecord);
  const size_t available = heap_usage().available;
  for (unsigned allocation = 1; !platform::host::allocation_failure_pending(); ++allocation) {
    platform::host::fail_allocation_at(allocation);
    EXPECT_THAT(text_of(kvax_devcred_bs_key()), testing::AnyOf(kNone, kBootstrapKey));
    EXPECT_EQ(heap_usage().available, available);
  }
}

TEST(HashContext, DigestsInStepsAndRefusesTooLittleRoom) {
  CryptoHashContext* context = nullptr;
  EXPECT_EQ(crypto_hash_ctx_new(&context, 3), CRYPTO_HASH_BAD_ARGUMENT);
  ASSERT_EQ(crypto_hash_ctx_new(&context, CRYPTO_HASH_SHA1), CRYPTO_HASH_OK);
  for (const CryptoHashInput input : {CryptoHashInput{"a", 1}, CryptoHashInput{"bc", 2}}) {
    EXPECT_EQ(crypto_hash_ctx_update(context, &input, 1), CRYPTO_HASH_OK);
  }
  uint8_t digest[32];
  CryptoHashOutput output{digest, sizeof digest};
  ASSERT_EQ(crypto_hash_ctx_final(context, &output, 1), CRYPTO_HASH_OK);
  EXPECT_THAT(platform::host::to_hex(util::as_text({digest, output.length})),
              testing::StrCaseEq("a9993e364706816aba3e25717850c26c9cd0d89d"));

  ASSERT_EQ(crypto_hash_ctx_new(&context, CRYPTO_HASH_SHA256), CRYPTO_HASH_OK);
  EXPECT_EQ(crypto_hash_ctx_final(context, &output, 1), CRYPTO_HASH_BAD_ARGUMENT);
}

}  // namespace
}  // namespace kvax

#include "lwm2m/sms/command_sms.h"

#include <gtest/gtest.h>

#include <string>

#include "lwm2m/sms/test_command_sms.h"

namespace lwm2m::sms {
namespace {

using testing::command_sms;
using testing::plaintext_of;

constexpr std::string_view kImei = "356938035643809";
constexpr std::string_view kVersion = "30.00.703";
constexpr CommandKey kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::optional<Plaintext> open(const std::string& sms, CommandKind kind) {
  return open_command(kKey, kImei, kind, std::string_view(sms).substr(kCommandHeaderLength));
}

TEST(CommandSms, Base64FollowsTheRfcAndSkipsStrayCharacters) {
  const struct {
    std::string_view data, encoded;
  } vectors[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) {
    std::array<char, 16> out{};
    const int length = base64_encode(out, util::as_bytes(v.data));
    EXPECT_EQ(std::string_view(out.data(), static_cast<size_t>(length)), v.encoded);
    std::array<uint8_t, 16> back{};
    ASSERT_EQ(base64_decode(back, v.encoded), static_cast<int>(v.data.size()));
    EXPECT_EQ(std::string_view(reinterpret_cast<char*>(back.data()), v.data.size()), v.data);
  }
  std::array<uint8_t, 6> back{};
  EXPECT_EQ(base64_decode(back, "Zm9v\r\nYm!Fy"), 6);
  std::array<uint8_t, 2> small{};
  EXPECT_EQ(base64_decode(small, "Zm9v"), -1);
  std::array<char, 3> short_out{};
  EXPECT_EQ(base64_encode(short_out, util::as_bytes(std::string_view("f"))), -1);
}

TEST(CommandSms, AnF01SealedForTheModuleOpensAndAnyFlippedBitDoesNot) {
  const std::string sms =
      command_sms(kKey, kImei, CommandKind::kF01, std::string(kImei) + ",31.00.000,");
  ASSERT_EQ(sms.size(), kCommandSmsLength);
  ASSERT_TRUE(is_command_sms(sms, CommandKind::kF01));
  EXPECT_FALSE(is_command_sms(sms, CommandKind::kFa1));
  const auto plaintext = open(sms, CommandKind::kF01);
  ASSERT_TRUE(plaintext);
  EXPECT_TRUE(check_f01(*plaintext, kImei, kVersion));

  // Every bit of the Base64 text counts: a flip either breaks the tag or spells other bytes.
  for (size_t i = kCommandHeaderLength; i < sms.size(); ++i) {
    for (const char flip : {'\x01', '\x20'}) {
      std::string damaged = sms;
      damaged[i] = static_cast<char>(damaged[i] ^ flip);
      EXPECT_FALSE(open(damaged, CommandKind::kF01)) << i;
    }
  }
  EXPECT_FALSE(open(sms, CommandKind::kFa1)) << "the kind is sealed too";
  EXPECT_FALSE(open_command(kKey, "356938035643800", CommandKind::kF01,
                            std::string_view(sms).substr(kCommandHeaderLength)))
      << "another module's IMEI gives another nonce";
}

// The last Base64 group carries one byte, and its second character four bits that no byte uses.
TEST(CommandSms, AnotherSpellingOfTheSameBytesIsRefused) {
  const std::string sms =
      command_sms(kKey, kImei, CommandKind::kF01, std::string(kImei) + ",31.00.000,");
  std::string respelled = sms;
  const size_t index = kCommandSmsLength - 3;
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  respelled[index] = kAlphabet[kAlphabet.find(respelled[index]) ^ 1];
  ASSERT_EQ(sms.substr(kCommandSmsLength - 2), "==");
  Sealed original{};
  Sealed again{};
  ASSERT_EQ(base64_decode(original, std::string_view(sms).substr(kCommandHeaderLength)), 112);
  ASSERT_EQ(base64_decode(again, std::string_view(respelled).substr(kCommandHeaderLength)), 112);
  ASSERT_EQ(original, again) << "the tag holds for both";
  EXPECT_FALSE(open(respelled, CommandKind::kF01));
}

TEST(CommandSms, F01FieldsMustNameThisModuleAndANewVersion) {
  const std::string imei(kImei);
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {imei + ",31.00.000,", true},
      {imei + "," + std::string(kVersion) + ",", false},  // Nothing to update to.
      {"356938035643800,31.00.000,", false},              // Another module.
      {"35693803564380,31.00.000,", false},               // Short IMEI.
      {imei + ",31.00.000", false},                       // One separator.
      {imei + ",31,00,", false},                          // Three separators.
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_f01(plaintext_of(c.text), kImei, kVersion), c.accepted) << c.text;
  }
  Plaintext bad_padding = plaintext_of(imei + ",31.00.000,");
  bad_padding.back() = '1';
  EXPECT_FALSE(check_f01(bad_padding, kImei, kVersion));
  Plaintext short_text = plaintext_of(imei + ",31.00.000,");
  short_text.back() = '\0';
  EXPECT_FALSE(check_f01(short_text, kImei, kVersion));
}

TEST(CommandSms, Fa1GivesItsFieldsForTheUpdate) {
  const auto fields = check_fa1(
      plaintext_of("ftp://127.0.0.1:2121,user,secret,rk/package.bin,31.00.000,"), kVersion);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->field(fota::update::SmsFotaFields::kHost), "ftp://127.0.0.1:2121");
  EXPECT_EQ(fields->field(fota::update::SmsFotaFields::kUser), "user");
  EXPECT_EQ(fields->field(fota::update::SmsFotaFields::kPassword), "secret");
  EXPECT_EQ(fields->field(fota::update::SmsFotaFields::kPath), "rk/package.bin");
  EXPECT_EQ(fields->field(fota::update::SmsFotaFields::kTargetVersion), "31.00.000");

  EXPECT_FALSE(check_fa1(plaintext_of("host,user,secret,package.bin,30.00.703,"), kVersion));
  EXPECT_FALSE(check_fa1(plaintext_of("host,user,secret,31.00.000,"), kVersion));
}

}  // namespace
}  // namespace lwm2m::sms

#include "lwm2m/sms/pdu.h"

#include <gtest/gtest.h>

#include "lwm2m/sms/test_pdus.h"

namespace lwm2m::sms {
namespace {

using namespace testing;

SmsRecord decode(const std::vector<uint8_t>& pdu, bool* is_push = nullptr) {
  SmsRecord record;
  const bool push = pduToPayload(pdu, record);
  if (is_push) *is_push = push;
  return record;
}

TEST(SmsPdu, DecodesTextAndSender) {
  // An odd number of digits, and text long enough to cross every septet boundary.
  const std::string text = "VLQ:F01,Hello_world $1@ 0123456789";
  const SmsRecord record = decode(deliver_pdu({.sender = "3933312345678", .text = text}));
  EXPECT_EQ(record.sender.view(), "+3933312345678");
  EXPECT_EQ(record.alphabet, Alphabet::kGsm7);
  EXPECT_EQ(record.text(), text);
  EXPECT_EQ(record.push_length, 0);

  const SmsRecord national =
      decode(deliver_pdu({.sender = "3331234", .international = false, .text = "x"}));
  EXPECT_EQ(national.sender.view(), "3331234");
}

TEST(SmsPdu, SevenBitTextAfterAHeaderRespectsTheFillBits) {
  const std::string text = "after a concatenation header";
  const SmsRecord record =
      decode(deliver_pdu({.header = {0x00, 0x03, 0x2A, 0x02, 0x01}, .text = text}));
  EXPECT_EQ(record.text(), text);
}

TEST(SmsPdu, ServiceStringsTakeTheirPlusAfterThePrefix) {
  // Nibbles 10 and 11 are '*' and '#': *21*12345# spelled as semi-octets.
  std::vector<uint8_t> pdu = {0x00, 0x04, 0x0A, 0x91, 0x2A, 0xA1, 0x21, 0x43, 0xB5, 0x00,
                              0x00, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x01, 0x31};
  EXPECT_EQ(decode(pdu).sender.view(), "*21*+12345#");
}

TEST(SmsPdu, AWapPushKeepsItsPayloadAndOtherBytesStayUserData) {
  const std::vector<uint8_t> port_header = {0x05, 0x04, 0x0B, 0x84, 0x23, 0xF0};
  const std::vector<uint8_t> push = {0x01, 0x06, 0x02, 0xAE, 0x81, 0x44, 0x02, 0xB1, 0x00};
  bool is_push = false;
  const SmsRecord record =
      decode(deliver_pdu({.dcs = kDcsEightBit, .header = port_header, .bytes = push}), &is_push);
  EXPECT_TRUE(is_push);
  EXPECT_EQ(std::vector<uint8_t>(record.data().begin(), record.data().end()),
            (std::vector<uint8_t>{0x44, 0x02, 0xB1, 0x00}));

  // CoAP in an 8-bit SMS with a port header is no WAP push: the bytes after the header count.
  const std::vector<uint8_t> coap = {0x44, 0x02, 0xB1, 0x00, 0x12, 0x34};
  const SmsRecord plain =
      decode(deliver_pdu({.dcs = kDcsEightBit, .header = port_header, .bytes = coap}), &is_push);
  EXPECT_FALSE(is_push);
  EXPECT_EQ(std::vector<uint8_t>(plain.data().begin(), plain.data().end()), coap);
}

TEST(SmsPdu, Ucs2LengthCountsCharacters) {
  const SmsRecord record =
      decode(deliver_pdu({.dcs = kDcsUcs2, .bytes = {0x00, 0x41, 0x04, 0x10}}));
  EXPECT_EQ(record.alphabet, Alphabet::kUcs2);
  EXPECT_EQ(record.user_data_length, 2);
  EXPECT_EQ(record.data().size(), 4U);
}

TEST(SmsPdu, CodingGroupsGiveTheirAlphabet) {
  const struct {
    uint8_t dcs;
    Alphabet alphabet;
  } cases[] = {{0x00, Alphabet::kGsm7}, {0x04, Alphabet::kEightBit}, {0x0C, Alphabet::kEightBit},
               {0x08, Alphabet::kUcs2}, {0x44, Alphabet::kGsm7},     {0xC0, Alphabet::kGsm7},
               {0xE0, Alphabet::kUcs2}, {0xF4, Alphabet::kEightBit}, {0xF0, Alphabet::kGsm7}};
  for (const auto& c : cases) {
    const bool septets = c.alphabet == Alphabet::kGsm7;
    const SmsRecord record = septets ? decode(deliver_pdu({.dcs = c.dcs, .text = "ab"}))
                                     : decode(deliver_pdu({.dcs = c.dcs, .bytes = {0x61, 0x62}}));
    EXPECT_EQ(record.alphabet, c.alphabet) << int(c.dcs);
    EXPECT_EQ(record.text(), "ab") << int(c.dcs);
  }
}

TEST(SmsPdu, MalformedPdusLeaveTheRecordEmpty) {
  const std::vector<uint8_t> good = deliver_pdu({.text = "hello"});
  std::vector<std::vector<uint8_t>> bad;
  for (size_t cut = 0; cut < good.size(); ++cut) bad.emplace_back(good.begin(), good.begin() + cut);
  auto submit = good;
  submit[1] = 0x01;  // SMS-SUBMIT
  bad.push_back(submit);
  auto long_address = good;
  long_address[2] = 41;
  bad.push_back(long_address);
  auto long_data = good;
  long_data[long_data.size() - 5 - 1] = 200;  // More septets than the PDU holds.
  bad.push_back(long_data);
  auto header_overrun = deliver_pdu({.dcs = kDcsEightBit, .header = {0x00, 0x03}, .bytes = {}});
  header_overrun[header_overrun.size() - 3] = 0x10;
  bad.push_back(header_overrun);

  for (const auto& pdu : bad) {
    SmsRecord record;
    record.storage_index = 7;
    EXPECT_FALSE(pduToPayload(pdu, record));
    EXPECT_TRUE(record.sender.empty()) << hex(pdu);
    EXPECT_EQ(record.data().size(), 0U);
    EXPECT_EQ(record.storage_index, 7) << "where it lies is kept, to delete it";
  }
}

}  // namespace
}  // namespace lwm2m::sms

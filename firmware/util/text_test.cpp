#include "util/text.h"

#include <gmock/gmock.h>

namespace util {
namespace {

TEST(FixedText, CutsWhatDoesNotFitAndSaysSo) {
  FixedText<6> text("ab");
  EXPECT_TRUE(text.appendf("%d", 123));
  EXPECT_FALSE(text.append("xyz"));
  EXPECT_STREQ(text.c_str(), "ab123x");
  EXPECT_FALSE(text.appendf("%s", "!"));
  EXPECT_TRUE(text.assign(text.view().substr(2, 3)));
  EXPECT_EQ(text.view(), "123");
}

TEST(Text, NumbersMustBeWholeAndInRange) {
  EXPECT_EQ(parse_number<int8_t>("-128"), -128);
  for (const char* bad : {"", "256", "-1", "1x", " 1"}) EXPECT_FALSE(parse_number<uint8_t>(bad));
}

TEST(Text, HexRoundTripsAndRefusesBadInput) {
  uint8_t bytes[2];
  char text[5];
  ASSERT_TRUE(decode_hex("0aFf", bytes));
  ASSERT_TRUE(encode_hex(bytes, text));
  EXPECT_STREQ(text, "0AFF");
  EXPECT_FALSE(encode_hex(bytes, std::span(text).first(4)));
  for (const char* bad : {"0", "0g", "-1", "010203"}) EXPECT_FALSE(decode_hex(bad, bytes)) << bad;
}

TEST(Text, SplitsAndTrims) {
  std::string_view line = " a ,,b\r\n";
  EXPECT_EQ(trim(take_until(line, ',')), "a");
  EXPECT_EQ(trim(take_until(line, ',')), "");
  EXPECT_EQ(trim(take_until(line, ',')), "b");
  EXPECT_TRUE(line.empty());
}

}  // namespace
}  // namespace util

#include "atp/util/atu.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using namespace std::string_literals;

TEST(Atu, ChecksNumbers) {
  using enum AtuNumber;
  const struct {
    const char* text;
    AtuNumber kind;
    bool allow_plus;
    bool valid;
  } kCases[] = {
      {"0005", kUnsigned, false, true},  {"000000", kUnsigned, false, true},
      {"1234", kUnsigned, false, false}, {"", kUnsigned, false, false},
      {"-1", kUnsigned, false, false},   {"-12", kSigned, false, true},
      {"-", kSigned, false, false},      {"+1", kSigned, false, false},
      {"+1", kSigned, true, true},       {"00fF", kHex, false, true},
      {"fg", kHex, false, false},        {"xyz", kAny, false, true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(atu_check_number(c.text, c.kind, 3, c.allow_plus), c.valid) << c.text;
  }
  EXPECT_EQ(atu_strip_leading_zeros("000"), "0");
  EXPECT_TRUE(atu_is_digit_or_empty("") && atu_is_digit_or_empty("7"));
  EXPECT_FALSE(atu_is_digit_or_empty("12") || atu_is_digit_or_empty("x"));
}

TEST(Atu, UnquotesAndDecodes) {
  using enum AtuEscapes;
  const struct {
    const char* text;
    std::optional<AtuEscapes> escapes;
    std::optional<std::string> plain;
  } kCases[] = {
      {"plain", {}, "plain"},
      {R"("a\41")", {}, R"(a\41)"},
      {R"("")", {}, ""},
      {R"(")", {}, {}},
      {R"("a"b)", {}, {}},
      {R"("1234567")", {}, "1234567"},
      {R"("12345678")", {}, {}},
      {R"("\41\a0")", kPrintable, "A\xA0"},
      {R"("\7F")", kPrintable, {}},
      {R"("\19")", kPrintable, {}},
      {R"("\80")", kAscii, {}},
      {R"("\4")", kAnyByte, {}},
      {R"(\41)", kAnyByte, {}},
      {R"("\00\1b\00\1B")", kGsm, "\xFF\x1B\0\x1B"s},
  };
  for (const auto& c : kCases) {
    char buffer[8];
    EXPECT_EQ(atu_param_unquote(c.text, buffer, c.escapes), c.plain) << c.text;
  }
}

TEST(Atu, DecodesWholePairsThatFit) {
  std::string text = "41ff4";
  EXPECT_EQ(util::as_text(atu_hex_decode_in_place(text)), "A\xFF");
  uint8_t one[1];
  EXPECT_EQ(util::as_text(atu_hex_decode("4243", one)), "B");
}

TEST(Atu, ReadsSmallHexAndByteNumbers) {
  EXPECT_EQ(atu_parse_small_number("32767"), 32767);
  EXPECT_EQ(atu_parse_small_number("32768"), kAtuTooLarge);
  EXPECT_EQ(atu_parse_small_number("123456"), kAtuTooLong);
  EXPECT_EQ(atu_parse_small_number("-1"), kAtuNotDigits);

  for (const char* fits : {"4294967295", "4199999999", "999999999", "0"}) {
    EXPECT_TRUE(atu_check_u32_digits(fits)) << fits;
  }
  for (const char* too_large : {"4294967296", "5000000000", "12345678901"}) {
    EXPECT_FALSE(atu_check_u32_digits(too_large)) << too_large;
  }

  size_t end = 0;
  EXPECT_EQ(atu_parse_hex("  0x1fZ", end), 0x1FU);
  EXPECT_EQ(end, 6U);
  EXPECT_EQ(atu_parse_hex("0XFFFFFFFF", end), 0xFFFFFFFFU);
  for (const char* refused : {"0x", "0x123456789", "1F", "x1", ""}) {
    EXPECT_EQ(atu_parse_hex(refused, end), std::nullopt) << refused;
  }
  EXPECT_EQ(atu_parse_hex("0x10", end, 10), std::nullopt);
  EXPECT_EQ(atu_hex_to_u16("1a2B"), 0x1A2B);
  EXPECT_EQ(atu_hex_to_u16("12345"), 0x2345);

  const struct {
    const char* text;
    int result;
    uint8_t value;
  } kBytes[] = {{"7", 0, 7},    {"+10", 0, 10}, {"", 0, '3'}, {"11", 1, 0},
                {"1000", 1, 0}, {"-1", 1, 0},   {"1-", 1, 0}, {"x", 1, 0}};
  for (const auto& c : kBytes) {
    uint8_t value = 0;
    EXPECT_EQ(atu_param_byte(c.text, "3", 1, 10, value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }

  std::array<char, 6> text;
  std::array<char, 4> digits;
  EXPECT_EQ(atu_u16_to_text(text, 99999), "99999");
  EXPECT_EQ(atu_u16_to_text(text, 0), "0");
  EXPECT_EQ(atu_u16_to_text(text, 100000), "");
  EXPECT_EQ(atu_u8_to_3digits(digits, 7), "007");
  EXPECT_EQ(atu_u8_to_3digits(digits, 1000), "");
}

TEST(Atu, ChecksDatesAndTimes) {
  const std::pair<const char*, bool> kCases[] = {
      {R"("24/02/29,23:59:59+96")", true},  {R"("00/02/29,00:00:00-96")", true},
      {R"("23/02/29,12:00:00+04")", false}, {R"("24/02/29,12:00:00+97")", false},
      {R"("24/04/31,12:00:00+04")", false}, {R"("24/13/01,12:00:00+04")", false},
      {R"("24/01/00,12:00:00+04")", false}, {R"("24/01/01,24:00:00+04")", false},
      {R"("24/01/01,12:60:00+04")", false}, {R"("24/01/01,12:00:60+04")", false},
      {R"("24/01/01,12:00:00*04")", false}, {R"("24/01/01 12:00:00+04")", false},
      {R"(24/01/01,12:00:00+04)", false},   {R"("24/1/01,12:00:00+04")", false},
  };
  for (const auto& [text, valid] : kCases) EXPECT_EQ(atu_check_datetime(text), valid) << text;
}

TEST(Atu, TellsAndFormsInternationalNumbers) {
  const std::pair<const char*, const char*> kForms[] = {
      {"4930123", "+4930123"},
      {"+4930123", "+4930123"},
      {"**21*4930123#", "**21*+4930123#"},
      {"**21*+4930123#", "**21*+4930123#"},
      {"*#06#", "*#06#+"},
      {"", "+"},
  };
  for (const auto& [number, international] : kForms) {
    char out[16];
    EXPECT_EQ(atu_number_international(number, out), international) << number;
  }
  char small[8];
  EXPECT_EQ(atu_number_international("1234567", small), std::nullopt);

  EXPECT_TRUE(atu_is_ss_string("*#06#", false) && atu_is_ss_string("*#06", true));
  EXPECT_FALSE(atu_is_ss_string("*#06", false) || atu_is_ss_string("#", true) ||
               atu_is_ss_string("12#", true));
  EXPECT_TRUE(atu_is_plus_number("+1") && atu_is_plus_number("**21*+49#"));
  EXPECT_FALSE(atu_is_plus_number("**21*49#") || atu_is_plus_number("1+"));
  EXPECT_TRUE(atu_plus_ok("+12") && atu_plus_ok("1+2+"));
  EXPECT_FALSE(atu_plus_ok("+1+2"));
}

TEST(Atu, ClassifiesAndCopiesTexts) {
  EXPECT_TRUE(atu_is_alnum_text("") && atu_is_alnum_text("aZ09"));
  EXPECT_FALSE(atu_is_alnum_text("a_b") || atu_is_alnum_text("\xE4"));
  EXPECT_TRUE(atu_is_dotted_digits("1.2.3") && !atu_is_dotted_digits("1,2"));
  EXPECT_TRUE(atu_is_id_char(' ') && atu_is_id_char('_') && atu_is_id_char('z'));
  EXPECT_FALSE(atu_is_id_char('[') || atu_is_id_char('{') || atu_is_id_char('\x1F'));
  EXPECT_TRUE(atu_text_kind_error(kAtuKindText, "a\x80") && atu_text_kind_error(kAtuKindHex, "0g"));
  EXPECT_FALSE(atu_text_kind_error(kAtuKindText, "ag") || atu_text_kind_error(1, "\x80"));
  EXPECT_TRUE(atu_check_text_kind("ab", kAtuKindText, 0, true));
  EXPECT_FALSE(atu_check_text_kind("ag", kAtuKindText, 0x08, true) ||
               atu_check_text_kind("ag", kAtuKindText, 0, false));

  char out[5];
  EXPECT_EQ(atu_copy_unquoted(out, R"("a"b")"), "ab");
  EXPECT_EQ(atu_copy_unquoted(out, "abcde"), std::nullopt);
  EXPECT_EQ(atu_copy_unquoted_n(out, R"("abcdef")", 3), "abc");
  EXPECT_EQ(atu_count_decoded(R"("\41b\4")", AtuEscapes::kAscii), 4U);
  EXPECT_EQ(atu_count_decoded(R"("\41b\4")", std::nullopt), 6U);

  uint8_t bytes[4];
  EXPECT_EQ(util::as_text(*atu_decode_hex_escapes(bytes, R"(a\41\g)")), R"(aA\g)");
  EXPECT_EQ(atu_decode_hex_escapes(bytes, "abcde"), std::nullopt);

  EXPECT_TRUE(atu_wide_is_sign_digits(u"+12-") && !atu_wide_is_sign_digits(u"1a"));
  EXPECT_FALSE(atu_wide_is_sign_digits(u""));
  char16_t wide[3];
  EXPECT_EQ(atu_hex_to_wide(wide, "0041263A1"), u"\u0041\u263A");
  EXPECT_EQ(wide[2], 0);
  EXPECT_EQ(atu_hex_to_wide(wide, "004100420043"), std::nullopt);
}

}  // namespace

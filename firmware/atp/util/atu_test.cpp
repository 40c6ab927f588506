#include "atp/util/atu.h"

#include <gtest/gtest.h>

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

}  // namespace

#include "lwm2m/agent/sms_push.h"

#include <array>
#include <string>

#include "support/module_test.h"

namespace lwm2m::agent {
namespace {

util::Bytes bytes_of(std::string_view text) { return util::as_bytes(text); }

std::string receive(int descriptor, size_t room = 64) {
  std::array<uint8_t, 64> buffer{};
  const int length = sms_push_receive(descriptor, std::span(buffer).first(room));
  if (length < 0) return "(none)";
  return std::string(buffer.begin(), buffer.begin() + length);
}

TEST(SmsPushTest, EightDescriptorsAndTheirReuse) {
  std::array<int, kSmsPushDescriptors> taken{};
  for (auto& descriptor : taken) {
    const auto registered = sms_push_register();
    ASSERT_TRUE(registered);
    descriptor = *registered;
  }
  EXPECT_EQ(sms_push_register(), std::nullopt);
  ASSERT_EQ(sms_push_add_number(taken[3], "5550100"), 0);
  ASSERT_EQ(SMS_push_add(taken[3], 2, bytes_of("left over")), 0);
  sms_push_release(taken[3]);
  EXPECT_EQ(sms_push_register(), taken[3]);
  EXPECT_EQ(sms_push_pending(taken[3]), 0u) << "nothing of its last user";
  std::array<int, 2> found{};
  EXPECT_EQ(sms_push_match_number("5550100", found), 0u);
  EXPECT_EQ(sms_push_add_number(kSmsPushDescriptors, "1"), -1);
}

TEST(SmsPushTest, NumbersMatchWithOrWithoutAPrefix) {
  const int first = *sms_push_register();
  const int second = *sms_push_register();
  ASSERT_EQ(sms_push_add_number(first, "+15550100"), 0);
  ASSERT_EQ(sms_push_add_number(second, "5550100"), 0);
  ASSERT_EQ(sms_push_add_number(second, "15550199"), 0);
  const struct {
    const char* number;
    size_t matches;
  } cases[] = {
      {"15550100", 2}, {"+15550199", 1}, {"5550100", 1},   {"05550100", 1},
      {"555010", 0},   {"995550100", 0}, {"+15550101", 0}, {"", 0},
  };
  for (const auto& test : cases) {
    std::array<int, kSmsPushDescriptors> found{};
    EXPECT_EQ(sms_push_match_number(test.number, found), test.matches) << test.number;
  }
  std::array<int, 1> one{};
  EXPECT_EQ(sms_push_match_number("15550100", one), 1u) << "as many as the caller has room for";
  EXPECT_EQ(one[0], first);

  EXPECT_EQ(sms_push_add_number(first, std::string(kSmsNumberMax + 1, '1')), -1);
  for (int slot = 1; slot < static_cast<int>(kSmsNumbersPerDescriptor); ++slot) {
    EXPECT_EQ(sms_push_add_number(first, std::to_string(slot)), 0);
  }
  EXPECT_EQ(sms_push_add_number(first, "7"), -1) << "six numbers at most";
}

TEST(SmsPushTest, MessagesLeaveOldestFirst) {
  const int descriptor = *sms_push_register();
  EXPECT_EQ(receive(descriptor), "(none)");
  ASSERT_EQ(SMS_push_add(descriptor, 2, bytes_of("first")), 0);
  ASSERT_EQ(SMS_push_add(descriptor, 3, bytes_of("5365636F6E64")), 0);
  EXPECT_EQ(SMS_push_add(descriptor, 3, bytes_of("536")), -1) << "odd hexadecimal text";
  EXPECT_EQ(SMS_push_add(descriptor, 3, bytes_of("53ZZ")), -1);
  EXPECT_EQ(SMS_push_add(descriptor, 1, bytes_of("x")), -1) << "unknown type";
  EXPECT_EQ(SMS_push_add(kSmsPushDescriptors - 1, 2, bytes_of("x")), -1) << "not registered";
  EXPECT_EQ(sms_push_pending(descriptor), 2u);
  EXPECT_EQ(receive(descriptor, 3), "fir") << "cut to the buffer";
  EXPECT_EQ(receive(descriptor), "Second");
  EXPECT_EQ(receive(descriptor), "(none)");

  // An empty push holds no message, and does not hide the one after it.
  ASSERT_EQ(SMS_push_add(descriptor, 2, {}), 0);
  ASSERT_EQ(SMS_push_add(descriptor, 2, bytes_of("third")), 0);
  EXPECT_EQ(receive(descriptor), "(none)");
  EXPECT_TRUE(support::traced("  NULL message!"));
  EXPECT_EQ(receive(descriptor), "third");
}

}  // namespace
}  // namespace lwm2m::agent

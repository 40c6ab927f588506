// A customer program's messages, driven from the control socket.
#include "support/program_test.h"

namespace {

using support::control;
using support::eventually;
using support::traced;

constexpr int kMessages = 10;

std::string message(int number) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  return std::string("sms deliver 04") + kDigits[number >> 4] + kDigits[number & 0xF];
}

TEST(SmsProgram, TenMessagesAtOnceReachASlowProgramEachItsOwn) {
  support::Program program("sms_checks");
  ASSERT_TRUE(eventually([] { return traced("]:SMS READY"); })) << support::trace();
  for (int number = 0; number < kMessages; ++number) control(message(number));

  ASSERT_TRUE(eventually([] { return traced("]:SMS SENT"); })) << support::trace();
  EXPECT_EQ(control("sms sent"), "0100039121F300000131");
  control("fault modem refuse wms 0x20");
  control(message(kMessages));
  program.expect_pass();
  EXPECT_EQ(support::trace_count("]:SMS READ "), size_t{kMessages});
  EXPECT_EQ(control("sms store uim"), "0:1:07915155550500F0040A");
}

TEST(FamilyProgram, OddRequestsGetTheirStatedAnswers) {
  support::Program("family_checks").expect_pass();
}

}  // namespace

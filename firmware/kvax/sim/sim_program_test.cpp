// A customer program as the SIM card, driven from the control socket and by the modem's AT parser.
#include <fstream>

#include "platform/linux/storage.h"
#include "platform/qmi/at_parser.h"
#include "services/services.h"
#include "support/program_test.h"

namespace {

namespace qmi = platform::qmi;
using qmi::at_parser::Command;
using support::control;
using support::eventually;
using support::traced;

// What the modem has been sent, once `lines` of it have come.
std::string sent(size_t lines) {
  std::string all;
  EXPECT_TRUE(eventually([&] {
    const std::string more = control("rsim sent");
    if (!more.empty()) all += (all.empty() ? "" : "; ") + more;
    return !all.empty() && size_t(std::count(all.begin(), all.end(), ';')) + 1 >= lines;
  }));
  return all;
}

Command::Response ask(qmi::Client client, Command::Request request) {
  Command::Response response{};
  EXPECT_EQ(qmi::send_sync<Command>(client, request, response), qmi::Error{});
  EXPECT_EQ(response.command, request.command);
  return response;
}

TEST(SimProgram, CommandApdusAreAnsweredFieldForField) {
  qmi_at_parser_service_start();
  ASSERT_TRUE(qmi::wait_for_service(qmi::Service::kAtParser, 10'000));
  const qmi::Client parser = qmi::connect(qmi::Service::kAtParser);
  ASSERT_NE(parser, qmi::Client::kNone);
  // Before the program has a handle, nobody can answer.
  EXPECT_EQ(ask(parser, {.command = 1, .param1 = 1}).result, 1u);
  EXPECT_EQ(ask(parser, {.command = 1, .param1 = 1}).error, 94u);
  support::Program program("sim_checks");
  ASSERT_TRUE(eventually([] { return traced("]:SIM READY"); })) << support::trace();
  EXPECT_EQ(sent(3), "event 0 0 57444F4782; event 1 1; event 0 0 57444F47FF");

  control("rsim connect");
  EXPECT_EQ(sent(1), "event 5 1 ");
  const std::string apdus[] = {"00A4000C023F00", "80F2000000", std::string(261 * 2, 'C')};
  for (const std::string& apdu : apdus) {
    const std::string id = control("rsim apdu " + apdu);
    EXPECT_EQ(sent(1), "apdu " + id + " 0 " + apdu + "9000");
  }

  EXPECT_EQ(ask(parser, {.command = 1, .param1 = 1}).result, 0u);
  EXPECT_EQ(ask(parser, {.command = 1, .param1 = 7}).result, 0u);
  // The data go over in the clear (no key has been agreed); the answer comes back length first.
  std::ofstream(platform::host::efs_root() / "sect_data", std::ios::binary)
      << "0123456789abcdef-and-a-tail";
  const Command::Response crypto = ask(parser, {.command = 14, .param7 = 16});
  EXPECT_EQ(crypto.result, 0u);
  EXPECT_EQ(crypto.data[0], 17);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(crypto.data) + 1, 16), "fedcba9876543210");
  program.expect_pass();
  qmi::release(parser);
}

}  // namespace

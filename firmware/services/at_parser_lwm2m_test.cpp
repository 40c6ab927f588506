// Commands 4 and 5 of the AT-parser service, against calls that stand for the LWM2M handle.
#include <string>
#include <vector>

#include "platform/qmi/at_parser.h"
#include "services/at_parser_lwm2m.h"
#include "services/services.h"
#include "support/module_test.h"

namespace services {
namespace {

namespace qmi = platform::qmi;
using qmi::at_parser::Command;
using Value = std::vector<uint8_t>;

constexpr uint32_t kGetStat = 4;
constexpr uint32_t kSet = 5;
constexpr uint32_t kLwm2mError = 47;

// What the calls saw, and what they answer.
struct Agent {
  int32_t answer = 1;
  int queries = 0;
  std::vector<std::pair<Lwm2mUri, Value>> sets;
};
Agent agent;

constexpr AtParserLwm2mCalls kCalls{
    .get_stat = [] { return ++agent.queries, agent.answer; },
    .set =
        [](const Lwm2mUri& uri, const void* value, uint32_t size) {
          const auto* bytes = static_cast<const uint8_t*>(value);
          agent.sets.emplace_back(uri, Value(bytes, bytes + size));
          return agent.answer;
        },
};

class AtParserLwm2m : public ::testing::Test {
 protected:
  void SetUp() override {
    agent = {};
    qmi_at_parser_set_lwm2m_calls(kCalls);
    qmi_at_parser_service_start();
    ASSERT_TRUE(qmi::wait_for_service(qmi::Service::kAtParser, 10'000));
    client_ = qmi::connect(qmi::Service::kAtParser);
    ASSERT_NE(client_, qmi::Client::kNone);
  }
  void TearDown() override { qmi::release(client_); }

  Command::Response send(Command::Request request, const std::string& text = {}) {
    request.param_string1.assign(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    Command::Response response{};
    EXPECT_EQ(qmi::send_sync<Command>(client_, request, response), qmi::Error{});
    EXPECT_EQ(response.command, request.command);
    return response;
  }

  qmi::Client client_ = qmi::Client::kNone;
};

TEST_F(AtParserLwm2m, AStateQueryIsQueuedOrFails) {
  EXPECT_EQ(send({.command = kGetStat}).result, 0u);
  EXPECT_EQ(agent.queries, 1);
  agent.answer = 0;
  const Command::Response refused = send({.command = kGetStat});
  EXPECT_EQ(refused.result, 1u);
  EXPECT_EQ(refused.error, kLwm2mError);
}

TEST_F(AtParserLwm2m, ASetCarriesTheValueOfItsTypeToTheResourceInstance) {
  using namespace std::string_literals;
  const struct {
    uint8_t type;
    std::string text;
    Value value;
  } cases[] = {
      {0, "", {0x34, 0x12}}, {1, "", {0x78, 0x56, 0x34, 0x12}},
      {2, "on", {'o', 'n'}}, {3, "ab\0cd"s, {'a', 'b'}},  // the text ends at its zero byte
      {3, "", {}},
  };
  for (const auto& [type, text, value] : cases) {
    SCOPED_TRACE(type);
    agent.sets.clear();
    const Command::Response response = send({.command = kSet,
                                             .param1 = type,
                                             .param2 = 3,
                                             .param3 = 0,
                                             .param4 = 19,
                                             .param5 = 2,
                                             .param6 = 0x1234,
                                             .param8 = 0x12345678},
                                            text);
    EXPECT_EQ(response.result, 0u);
    ASSERT_EQ(agent.sets.size(), 1u);
    const auto& [uri, sent] = agent.sets.front();
    EXPECT_EQ(uri.level, kLwm2mResourceInstanceLevel);
    EXPECT_EQ(
        std::vector<uint16_t>({uri.object, uri.instance, uri.resource, uri.resource_instance}),
        std::vector<uint16_t>({3, 0, 19, 2}));
    EXPECT_EQ(sent, value);
  }
}

TEST_F(AtParserLwm2m, AnEmptyTextAnUnknownTypeARefusalOrNoHandleFail) {
  const auto fails = [&](uint8_t type, const std::string& text) {
    const Command::Response response = send({.command = kSet, .param1 = type}, text);
    return response.result == 1 && response.error == kLwm2mError;
  };
  EXPECT_TRUE(fails(2, ""));
  EXPECT_TRUE(fails(4, "text"));
  EXPECT_TRUE(agent.sets.empty());
  agent.answer = 255;  // the family's answer to a value of size 0
  EXPECT_TRUE(fails(3, ""));

  qmi_at_parser_set_lwm2m_calls({});
  EXPECT_TRUE(fails(0, ""));
  EXPECT_EQ(send({.command = kGetStat}).result, 1u);
  EXPECT_EQ(agent.queries, 0);
}

}  // namespace
}  // namespace services

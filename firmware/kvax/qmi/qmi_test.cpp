#include "kvax/qmi/qmi.h"

#include <string>
#include <vector>

#include "kvax/os/task.h"
#include "simulator/modem/service.h"
#include "support/module_test.h"

namespace kvax {
namespace {

// The modem is a client of this service and offers none like it, so the tests can.
constexpr qmi::Service kSpare = qmi::Service::kAtParser;

struct Echo {
  static constexpr qmi::MessageId kId = 0x20;
  struct Request {
    qmi::Text<8> text;
  };
  struct Response {
    qmi::Result result;
    std::optional<qmi::Text<8>> text;
  };
};

struct Unknown : Echo {
  static constexpr qmi::MessageId kId = 0x21;
};

struct Ping {
  static constexpr qmi::MessageId kId = 0x01;
  int value;
};

modem::Service& offer_echo() {
  auto& service = *new modem::Service(kSpare, "echo");
  service.on<Echo>([](const Echo::Request& request) { return Echo::Response{{}, request.text}; });
  return service;
}

TEST(QmiClient, WaitsTwoSecondsForItsService) {
  EXPECT_EQ(kvax_qmi_init(kSpare, nullptr, nullptr), qmi::Client::kNone);
  EXPECT_EQ(platform::uptime_ms(), 2000u);

  platform::Timer later([](void*) { offer_echo(); }, nullptr);
  later.start(1900 * platform::kMicrosPerMs);
  EXPECT_NE(kvax_qmi_init(kSpare, nullptr, nullptr), qmi::Client::kNone);
}

TEST(QmiClient, SomeTypesAreOnlySharedOrNever) {
  const auto shared = kvax_qmi_get_shared_client;
  EXPECT_EQ(kvax_qmi_get_service_object(QmiClientType::kWds, nullptr, nullptr), qmi::Client::kNone);
  EXPECT_EQ(kvax_qmi_get_service_object(QmiClientType{10}, nullptr, nullptr), qmi::Client::kNone);
  EXPECT_EQ(shared(QmiClientType::kNas), qmi::Client::kNone);
  EXPECT_EQ(shared(QmiClientType::kDmsInfo), shared(QmiClientType::kDmsInfo));
}

TEST(QmiClient, TasksThatConnectAtOnceEachGetTheirOwnClient) {
  qmi::Client other = qmi::Client::kNone;
  const auto connect = [&] { other = kvax_qmi_init(kSpare, nullptr, nullptr); };
  Task task;
  ASSERT_TRUE(task.create({.name = "other", .priority = 100, .stack_size = 2048}, connect));
  platform::Timer later([](void*) { offer_echo(); }, nullptr);
  later.start(platform::kMicrosPerMs);

  const qmi::Client own = kvax_qmi_init(kSpare, nullptr, nullptr);
  EXPECT_TRUE(kvax_qmi_release(own));
  EXPECT_FALSE(kvax_qmi_release(own));
  EXPECT_TRUE(qmi_ask<Echo>(other));
}

TEST(QmiSend, AnAnswerARefusalSilenceAndAnUnknownMessageAreToldApart) {
  offer_echo();
  const qmi::Client client = kvax_qmi_init(kSpare, nullptr, nullptr);
  InFlightCount count = 0;
  Echo::Response response;
  const auto send = [&] { return kvax_qmi_send_msg_sync<Echo>(client, {}, response, 500, count); };

  EXPECT_EQ(qmi_ask<Echo>(client, {{"hello"}})->text->view(), "hello");
  EXPECT_GT(platform::uptime_us(), 0u);
  EXPECT_EQ(qmi::send_sync<Unknown>(client, {}, response), qmi::Error::kRejected);

  support::control("fault modem refuse echo 0x20");
  EXPECT_EQ(send(), qmi::Error::kNone);
  EXPECT_FALSE(response.result.ok());
  EXPECT_EQ(count, 1);

  support::control("fault modem silent echo");
  EXPECT_EQ(send(), qmi::Error::kTimeout);
  EXPECT_EQ(count, 1);
}

TEST(QmiSend, NoCallbackComesAfterTheRelease) {
  modem::Service& service = offer_echo();
  int sum = 0;
  const auto on_indication = [](const qmi::Indication& indication, void* total) {
    *static_cast<int*>(total) += indication.as<Ping>()->value;
  };
  const qmi::Client client = kvax_qmi_init(kSpare, on_indication, &sum);
  InFlightCount count = 0;
  const auto exchange = [&] {
    service.server().broadcast(Ping{10});
    return kvax_qmi_send_msg_async<Echo>(
        client, {}, [&sum](const Echo::Response*) { ++sum; }, count);
  };

  exchange();
  sleep_ms(10);
  EXPECT_EQ(sum, 11);
  {
    const platform::InterruptLock still_queued;
    exchange();
    kvax_qmi_release(client);
  }
  EXPECT_EQ(exchange(), qmi::Error::kBadClient);
  sleep_ms(10);
  EXPECT_EQ(sum, 11);
  EXPECT_EQ(count, 2);
}

// Each request gets exactly one call: its answer, or null once its time is up. What comes later is
// dropped, and what a released client awaited is never delivered at all.
TEST(QmiSend, AnAsynchronousRequestEndsOnceWithinItsBound) {
  offer_echo();
  const qmi::Client client = kvax_qmi_init(kSpare, nullptr, nullptr);
  InFlightCount count = 0;
  std::vector<std::string> calls;
  const auto ask = [&](const char* text, uint32_t timeout_ms = kAsyncAnswerTimeoutMs) {
    return kvax_qmi_send_msg_async<Echo>(
        client, {{text}},
        [&calls](const Echo::Response* response) {
          calls.push_back(response ? std::string(response->text->view()) : "none");
        },
        count, timeout_ms);
  };

  support::control("fault modem silent echo");
  EXPECT_EQ(ask("lost", 300), qmi::Error::kNone);
  EXPECT_EQ(ask("later", 800), qmi::Error::kNone);
  sleep_ms(250);
  EXPECT_TRUE(calls.empty());
  sleep_ms(150);
  EXPECT_EQ(calls, std::vector<std::string>{"none"});
  support::control("fault modem normal echo");
  EXPECT_EQ(ask("answered"), qmi::Error::kNone);
  sleep_ms(1000);
  EXPECT_EQ(calls, (std::vector<std::string>{"none", "answered", "none"}));

  support::control("fault modem silent echo");
  EXPECT_EQ(ask("released"), qmi::Error::kNone);
  EXPECT_TRUE(kvax_qmi_release(client));
  sleep_ms(kAsyncAnswerTimeoutMs);
  EXPECT_EQ(calls.size(), 3u);
}

// A receiver whose time ran out is still being told so when another's answer comes: the answer
// waits for it, as it would on the framework's single thread of callbacks.
TEST(QmiSend, AnswersAndEndsWithoutThemComeOneAtATime) {
  offer_echo();
  const qmi::Client client = kvax_qmi_init(kSpare, nullptr, nullptr);
  InFlightCount count = 0;
  std::vector<std::string> calls;
  const auto ask = [&](const char* text, uint32_t timeout_ms) {
    return kvax_qmi_send_msg_async<Echo>(
        client, {{text}},
        [&calls](const Echo::Response* response) {
          calls.push_back(response ? std::string(response->text->view()) : "enter");
          if (!response) sleep_ms(300);
          if (!response) calls.push_back("leave");
        },
        count, timeout_ms);
  };

  support::control("fault modem silent echo");
  EXPECT_EQ(ask("lost", 100), qmi::Error::kNone);
  sleep_ms(250);
  ASSERT_EQ(calls, std::vector<std::string>{"enter"});
  support::control("fault modem normal echo");
  EXPECT_EQ(ask("answered", kAsyncAnswerTimeoutMs), qmi::Error::kNone);
  sleep_ms(500);
  EXPECT_EQ(calls, (std::vector<std::string>{"enter", "leave", "answered"}));
}

}  // namespace
}  // namespace kvax

// The engine's two roles against each other, and against forged records. That it speaks the same
// DTLS as others is shown by tests/system/test_lwm2m_peers.py.
#include "kvax/os/testing.h"
#include "lwm2m/dtls/test_support.h"
#include "support/module_test.h"

namespace lwm2m::testing {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr char kChangeCipherSpec = 20, kAlert = 21, kHandshake = 22, kData = 23;
constexpr size_t kRecordHeader = 13;

std::string number(size_t value, size_t width) {
  std::string bytes(width, '\0');
  for (; width > 0; value >>= 8) bytes[--width] = static_cast<char>(value);
  return bytes;
}

std::string record(char type, const std::string& body, int epoch = 0, int version = 0xFEFD) {
  return type + number(version, 2) + number(epoch, 2) + number(0, 6) + number(body.size(), 2) +
         body;
}

std::string message(char type, int sequence, const std::string& body) {
  const std::string length = number(body.size(), 3);
  return type + length + number(sequence, 2) + number(0, 3) + length + body;
}

std::string vector_of(size_t length, size_t width) {
  return number(length, width) + std::string(length, 'x');
}

std::string server_hello(const std::string& ending = "\0\xC0\xA8\0"s, int version = 0xFEFD) {
  return message(2, 0, number(version, 2) + std::string(32, 'r') + ending);
}

// The description of the plain fatal alert that was sent last, or -1.
int last_alert(const DtlsEnd& end) {
  if (end.sent.empty()) return -1;
  const std::string& last = end.sent.back();
  return last[0] == kAlert && last[kRecordHeader] == 2 ? last.back() : -1;
}

struct Dtls : kvax::testing::LeakCheckedTest {
  void TearDown() override {
    DtlsSession_FreeAll(client.sessions);
    DtlsSession_FreeAll(server.sessions);
    LeakCheckedTest::TearDown();
  }

  // The client has sent a hello; three rounds complete a handshake.
  void run_rounds(int rounds) {
    client.send("");
    for (int round = 0; round < rounds; ++round) {
      client.pass_to(server);
      server.pass_to(client);
    }
  }

  DtlsEnd client, server;
};

TEST_F(Dtls, SendsNothingButAHelloUntilConnectedAndThenCarriesDataBothWays) {
  EXPECT_EQ(client.send("secret text"), SendResult::kNotYet);
  EXPECT_EQ(client.send("secret text"), SendResult::kNotYet);
  ASSERT_THAT(client.sent, SizeIs(1));
  settle(client, server);

  EXPECT_EQ(client.send("secret text"), SendResult::kSent);
  EXPECT_EQ(client.sent[0].find("secret"), std::string::npos);
  client.pass_to(server);
  EXPECT_THAT(server.delivered, ElementsAre("secret text"));

  server.send("one");
  server.send("two");
  client.receive(server.sent[0] + server.sent[1] + server.sent[0].substr(0, 20));
  EXPECT_THAT(client.delivered, ElementsAre("one", "two"));
  EXPECT_EQ(client.send(std::string(1372, 'x')), SendResult::kFailed);
}

TEST_F(Dtls, NeverConnectsWithUnusableCredentials) {
  const std::string long_key(33, 'k'), long_identity(dtls::kMaxIdentityLength + 1, 'i');
  const struct {
    std::string client_identity, client_key, server_identity, server_key;
  } kCases[] = {{"id", "key", "id", "other"},
                {"id", "key", "other", "key"},
                {"id", "", "id", ""},
                {"", "key", "", "key"},
                {"id", long_key, "id", long_key},
                {long_identity, "key", long_identity, "key"}};
  for (const auto& row : kCases) {
    DtlsEnd one, other;
    one.identity = row.client_identity, one.key = row.client_key;
    other.identity = row.server_identity, other.key = row.server_key;
    EXPECT_FALSE(connect(one, other)) << &row - kCases;
  }
  client.identity = server.identity = long_identity.substr(1);
  client.key = server.key = long_key.substr(1);
  EXPECT_TRUE(connect(client, server));
}

TEST_F(Dtls, AnswersAnUnknownIdentityWithIllegalParameter) {
  client.identity = "someone else";
  run_rounds(2);
  client.pass_to(server);
  EXPECT_EQ(last_alert(server), 47);
}

TEST_F(Dtls, AnswersBadServerMessagesWithTheirAlerts) {
  const std::string hello = server_hello();
  const auto with_extension = [](int type, const std::string& data) {
    return server_hello("\0\xC0\xA8\0"s + number(data.size() + 4, 2) + number(type, 2) +
                        number(data.size(), 2) + data);
  };
  const std::pair<std::string, int> kCases[] = {
      {"short", 50},
      {message(3, 0, "\xFE\xFF" + vector_of(32, 1)), -1},
      {message(3, 0, "\xFE\xFD" + vector_of(33, 1)), 40},
      {message(3, 0, "\xFE\xFD\x10only this"), 50},
      {server_hello("\xF0\xC0\xA8\0"s), 50},
      {server_hello("\0\xC0\xA8\0"s, 0xFEFF), 70},
      {server_hello("\0\xC0\xAE\0"s), 71},
      {server_hello("\0\xC0\xA8\1"s), 71},
      {server_hello("\0\xC0\xA8\0\0\x09\0"s), 40},
      {with_extension(11, "\1\1"), 40},
      {with_extension(11, "\2\1\0"s), -1},
      {with_extension(20, "\0"s), 40},
      {with_extension(0xFF01, "\0"s), -1},
      {hello + message(12, 1, vector_of(dtls::kMaxIdentityLength, 2)), -1},
      {hello + message(12, 1, vector_of(dtls::kMaxIdentityLength + 1, 2)), 80},
      {hello + message(12, 1, vector_of(4, 2) + "!"), 50},
      {hello + message(13, 1, ""), 40},
      {hello + message(11, 1, ""), 10},
      {message(14, 0, ""), 10},
  };
  for (const auto& row : kCases) {
    DtlsEnd end;
    end.send("");
    end.receive(record(kHandshake, row.first));
    EXPECT_EQ(last_alert(end), row.second) << &row - kCases;
  }
}

TEST_F(Dtls, TakesTheOlderVersionOnAHelloVerifyRequestAndRepeatsItsRandom) {
  client.send("");
  client.receive(record(kHandshake, message(3, 0, "\xFE\xFF\3abc"), 0, 0xFEFF));
  ASSERT_THAT(client.sent, SizeIs(2));
  constexpr size_t kBody = kRecordHeader + 12, kUpToCookie = 35;
  EXPECT_EQ(client.sent[1].substr(kBody),
            client.sent[0].substr(kBody, kUpToCookie) + "\3abc\0\2\xC0\xA8\1\0"s);
}

TEST_F(Dtls, DumpsOnlyWhatCameInTheClear) {
  ASSERT_TRUE(connect(client, server));
  EXPECT_TRUE(support::traced("cookie: (16 bytes): "));
  EXPECT_TRUE(support::traced("handshake message: (12 bytes):"));
  EXPECT_FALSE(support::traced("handshake message: (24 bytes):")) << "a Finished";
}

TEST_F(Dtls, DropsFragments) {
  client.send("");
  std::string fragment = server_hello("\0\xC0\xAE\0"s);
  ++fragment[3];
  client.receive(record(kHandshake, fragment));
  settle(client, server);
  EXPECT_EQ(client.send(""), SendResult::kSent);
}

TEST_F(Dtls, RefusesAHandshakeThatWasAlteredOnTheWay) {
  run_rounds(1);
  client.pass_to(server);
  server.sent[1].back() ^= 1;  // The hint, which changes no key.
  settle(client, server);
  EXPECT_TRUE(support::traced("Creating ALERT 2-40"));
  EXPECT_EQ(client.send(""), SendResult::kNotYet);
}

TEST_F(Dtls, SurvivesFlightsThatComeReversedAndTwice) {
  client.send("");
  std::vector<std::string> history;
  for (int round = 0; round < 3; ++round) {
    client.pass_to(server);
    const auto flight = server.take_sent();
    for (auto datagram = flight.rbegin(); datagram != flight.rend(); ++datagram) {
      client.receive(*datagram);
    }
    if (round == 1) {
      EXPECT_THAT(client.sent, SizeIs(3)) << "early messages are held";
    }
    history.insert(history.end(), flight.begin(), flight.end());
    for (const std::string& datagram : history) client.receive(datagram);
  }
  EXPECT_EQ(client.send(""), SendResult::kSent);
}

TEST_F(Dtls, RepeatsAFlightWithDoublingPausesAndThenGivesUp) {
  client.send("");
  const uint64_t start = platform::uptime_ms();
  std::vector<uint64_t> seconds;
  for (client.sent.clear(); platform::uptime_ms() - start < 1'100'000;
       kvax::sleep_ticks(kvax::Ticks{100})) {
    DtlsSession_CheckRetransmit(client.sessions);
    if (!client.take_sent().empty()) seconds.push_back((platform::uptime_ms() - start) / 1000);
  }
  EXPECT_THAT(seconds, ElementsAre(2, 6, 14, 30, 62, 126, 254));
}

TEST_F(Dtls, RepeatsALostFlightAcrossTheChangeOfKeys) {
  run_rounds(2);
  client.sent.clear();
  kvax::sleep_ms(2000);
  DtlsSession_CheckRetransmit(client.sessions);
  settle(client, server);
  EXPECT_EQ(client.send(""), SendResult::kSent);
}

TEST_F(Dtls, NeverDeliversPlainData) {
  for (int rounds = 0; rounds <= 3; ++rounds) {
    DtlsSession_FreeAll(client.sessions);
    DtlsSession_FreeAll(server.sessions);
    client.sent.clear();
    server.sent.clear();
    run_rounds(rounds);
    client.receive(record(kData, "forged"));
    client.receive(record(kChangeCipherSpec, "\1") + record(kData, "forged"));
    EXPECT_THAT(client.delivered, IsEmpty()) << rounds;
  }
}

// Anyone can send them from the server's address, right after each of its answers too.
TEST_F(Dtls, GoesOnWithAHandshakeThroughRecordsThatAreNotAuthentic) {
  const std::string kForgeries[] = {record(kData, std::string(30, 'x'), 1),
                                    record(kData, std::string(30, 'x'), 3),
                                    record(kAlert, std::string(30, 'x'), 1)};
  client.send("");
  while (!client.sent.empty()) {
    client.pass_to(server);
    for (const std::string& datagram : server.take_sent()) {
      client.receive(datagram);
      for (const std::string& forged : kForgeries) client.receive(forged);
    }
  }
  EXPECT_EQ(support::trace_count("Creating ALERT 2-"), 0u);
  EXPECT_TRUE(connect(client, server));
}

// Anyone can send from the server's address: nothing that is not authentic may end a connection.
TEST_F(Dtls, DropsForgedRecordsAndKeepsTheConnection) {
  ASSERT_TRUE(connect(client, server));
  server.send("genuine");
  std::string altered = server.take_sent()[0];
  altered.back() ^= 1;
  const std::string kForgeries[] = {
      altered,
      record(kData, std::string(30, 'x'), 1),
      record(kData, std::string(30, 'x'), 5),
      record(kData, "plain"),
      record(kAlert, "\2\x28"),
      record(kAlert, "\2\0"s, 1),
      record(kChangeCipherSpec, "\1"),
      record(kHandshake, message(0, 0, "")),
      record(kHandshake, message(1, 0, "short")),
      record(kHandshake,
             message(1, 0, "\xFE\xFD" + std::string(32, 'r') + "\0\0"s + "\0\2\xC0\xA8\1\0"s)),
  };
  for (const std::string& forged : kForgeries) {
    client.receive(forged);
    client.sent.clear();  // A HelloVerifyRequest to the last one, as to any ClientHello.
    EXPECT_EQ(client.send("still"), SendResult::kSent) << &forged - kForgeries;
    client.pass_to(server);
    EXPECT_THAT(server.take_sent(), IsEmpty()) << "no alert came back";
    server.send("and back");
    server.pass_to(client);
  }
  EXPECT_THAT(server.delivered, SizeIs(std::size(kForgeries)));
  EXPECT_THAT(client.delivered, SizeIs(std::size(kForgeries)));
  EXPECT_EQ(DtlsSession_HighestAlertCount(client.sessions), 0u);
}

TEST_F(Dtls, ReadsEachRecordOnceInAWindowOfSixtyFour) {
  ASSERT_TRUE(connect(client, server));
  std::vector<std::string> records;
  for (int index = 0; index < 70; ++index) {
    server.send(std::to_string(index));
    records.push_back(server.take_sent()[0]);
  }
  for (const int index : {1, 1, 0, 69, 69, 1, 6, 5, 4, 2}) client.receive(records[index]);
  EXPECT_THAT(client.delivered, ElementsAre("1", "0", "69", "6"))
      << "6 is the oldest that the window still holds";
}

TEST_F(Dtls, SaysItKnowsOfSecureRenegotiationWhenAsked) {
  const auto hello = [](const std::string& cookie, const std::string& suites,
                        const std::string& extensions) {
    return record(kHandshake,
                  message(1, 0,
                          "\xFE\xFD" + std::string(32, 'r') + "\0"s + number(cookie.size(), 1) +
                              cookie + number(suites.size(), 2) + suites + "\1\0"s + extensions));
  };
  const std::string kExtension = "\0\5\xFF\1\0\1\0"s;
  const struct {
    std::string suites, extensions;
    bool answered;
  } kCases[] = {
      {"\xC0\xA8", "", false}, {"\xC0\xA8\0\xFF"s, "", true}, {"\xC0\xA8", kExtension, true}};
  for (const auto& row : kCases) {
    DtlsEnd end;
    end.receive(hello("", row.suites, row.extensions));
    ASSERT_THAT(end.sent, SizeIs(1));
    const std::string cookie = end.take_sent()[0].substr(kRecordHeader + 12 + 3);
    end.receive(hello(cookie, row.suites, row.extensions));
    ASSERT_THAT(end.sent, SizeIs(3)) << "ServerHello, its hint and ServerHelloDone";
    EXPECT_EQ(end.sent[0].ends_with(kExtension), row.answered) << &row - kCases;
  }
  DtlsEnd end;
  end.receive(hello("", "\xC0\xA8", "\0\6\xFF\1\0\2\1x"s));
  const std::string cookie = end.take_sent()[0].substr(kRecordHeader + 12 + 3);
  end.receive(hello(cookie, "\xC0\xA8", "\0\6\xFF\1\0\2\1x"s));
  EXPECT_EQ(last_alert(end), 40) << "a renegotiation is refused";
}

TEST_F(Dtls, SaysCloseNotifyAsAWarning) {
  client.send("");
  DtlsSession_Close(client.sessions, client.remote);
  ASSERT_THAT(client.sent, SizeIs(2));
  EXPECT_EQ(client.sent[1], record(kAlert, "\1\0"s).replace(5, 8, number(1, 6) + number(2, 2)));
}

TEST_F(Dtls, AcceptsANewHandshakeFromAPeerThatHasLostItsKeys) {
  ASSERT_TRUE(connect(client, server));
  DtlsEnd restarted;
  restarted.send("");
  restarted.pass_to(client);
  EXPECT_EQ(client.send(""), SendResult::kSent) << "a hello without a cookie changes nothing";
  client.sent.pop_back();
  settle(restarted, client);
  EXPECT_TRUE(connect(restarted, client));
}

// Anyone can start a handshake from the server's address. The connection goes on beside it until
// its Finished has been verified; one that stalls is given up, and a cookie does not last.
TEST_F(Dtls, KeepsTheConnectionUntilANewHandshakeFromItsAddressIsComplete) {
  const auto begin_beside = [&](DtlsEnd& other) {
    other.send("");
    other.pass_to(client);
    client.pass_to(other);
    other.pass_to(client);
    return client.take_sent();
  };
  ASSERT_TRUE(connect(client, server));
  DtlsEnd stalling;
  const auto lost_flight = begin_beside(stalling);
  ASSERT_THAT(lost_flight, SizeIs(3)) << "ServerHello, its key exchange and ServerHelloDone";
  EXPECT_TRUE(connect(client, server));
  EXPECT_TRUE(connect(server, client));
  stalling.receive(lost_flight[0] + lost_flight[2]);
  stalling.sent.clear();  // Its last flight is lost too.
  for (int second = 0; second <= 60; ++second) {
    kvax::sleep_ms(1000);
    DtlsSession_CheckRetransmit(client.sessions);
  }
  EXPECT_EQ(support::trace_count("handshake timed out"), 1u);
  client.sent.clear();
  EXPECT_TRUE(connect(client, server)) << "after the stalled handshake";

  DtlsEnd late;
  late.send("");
  late.pass_to(client);
  kvax::sleep_ms(31'000);
  client.pass_to(late);
  late.pass_to(client);
  ASSERT_THAT(client.sent, SizeIs(1));
  EXPECT_EQ(client.sent[0][kRecordHeader], 3) << "an old cookie gets a new HelloVerifyRequest";
  client.sent.clear();

  const uint32_t first = DtlsSession_Connection(client.sessions, client.remote);
  DtlsEnd restarted;
  for (const std::string& datagram : begin_beside(restarted)) restarted.receive(datagram);
  EXPECT_TRUE(connect(client, server)) << "until the Finished";
  EXPECT_EQ(DtlsSession_Connection(client.sessions, client.remote), first);
  settle(restarted, client);
  ASSERT_TRUE(connect(restarted, client));
  EXPECT_FALSE(connect(server, client)) << "the old connection is over once the new one is up";
  // What was remembered of the old connection is of no use to the new one.
  EXPECT_NE(DtlsSession_Connection(client.sessions, client.remote), first);
  EXPECT_NE(first, 0u);
}

TEST_F(Dtls, CountsAlertsAcrossSessionsUntilDataArrives) {
  for (uint32_t count = 1; count <= 14; ++count) {
    ASSERT_TRUE(connect(client, server));
    DtlsSession_Close(server.sessions, server.remote);
    server.pass_to(client);
    EXPECT_THAT(client.take_sent(), SizeIs(1)) << "a close_notify in return";
    EXPECT_EQ(DtlsSession_HighestAlertCount(client.sessions), count);
  }
  ASSERT_TRUE(connect(client, server));
  server.send("data");
  server.pass_to(client);
  EXPECT_EQ(DtlsSession_HighestAlertCount(client.sessions), 0u);

  DtlsSession_Close(server.sessions, server.remote);
  server.pass_to(client);
  EXPECT_EQ(DtlsSession_HighestAlertCount(client.sessions), 1u);
  DtlsSession_ResetAlertCounts(client.sessions);
  EXPECT_EQ(DtlsSession_HighestAlertCount(client.sessions), 0u);
}

// Anyone can send alerts in the clear from a server's address, at any moment: while it is silent
// and right after each of its answers. None of them counts, or a few would make the agent give up
// on its server, and none ends a handshake that the server goes on with.
TEST_F(Dtls, TakesNoAlertInTheClearForThePeers) {
  const std::string kSpoofed[] = {record(kAlert, "?"), record(kAlert, "\2\x28"),
                                  record(kAlert, "\2\0"s)};
  const auto spray = [&](DtlsEnd& end) {
    for (const std::string& alert : kSpoofed) end.receive(alert);
  };
  DtlsEnd idle;
  spray(idle);  // Opens a session with nothing under way.
  EXPECT_EQ(DtlsSession_HighestAlertCount(idle.sessions), 0u);

  for (int handshake = 0; handshake < 14; ++handshake) {
    DtlsSession_Close(client.sessions, client.remote);
    DtlsSession_Close(server.sessions, server.remote);
    client.sent.clear();
    server.sent.clear();
    client.send("");
    spray(client);
    while (!client.sent.empty()) {
      client.pass_to(server);
      for (const std::string& datagram : server.take_sent()) {
        client.receive(datagram);
        spray(client);
      }
    }
    EXPECT_EQ(support::trace_count("Handshake complete"), 2u * (handshake + 1));
    ASSERT_TRUE(connect(client, server)) << handshake;
  }
  EXPECT_EQ(DtlsSession_HighestAlertCount(client.sessions), 0u);
}

// What a server says when it refuses a handshake comes in the clear too: it is believed once a
// repeat of the flight has gone unanswered since, and counts when the server had answered before.
TEST_F(Dtls, GivesUpAndCountsAHandshakeThatTheServerRefusedAndLeftUnanswered) {
  client.identity = "someone else";
  client.send("");
  settle(client, server);
  EXPECT_TRUE(support::traced("Creating ALERT 2-47"));
  kvax::sleep_ms(2000);
  DtlsSession_CheckRetransmit(client.sessions);
  EXPECT_THAT(client.take_sent(), SizeIs(3)) << "the last flight again";
  kvax::sleep_ms(4000);
  DtlsSession_CheckRetransmit(client.sessions);
  EXPECT_EQ(support::trace_count("handshake refused"), 1u);
  EXPECT_THAT(client.sent, IsEmpty());
  EXPECT_EQ(DtlsSession_HighestAlertCount(client.sessions), 1u);
  EXPECT_EQ(client.send(""), SendResult::kNotYet);
  ASSERT_THAT(client.sent, SizeIs(1)) << "the next message begins another";
  EXPECT_EQ(client.sent[0][kRecordHeader], 1) << "with a ClientHello";

  DtlsEnd away;  // Before the server's first answer a refusal may be anyone's: it counts nothing.
  away.send("");
  away.receive(record(kAlert, "\2\x28"));
  for (int repeat = 0; repeat < 2; ++repeat) {
    kvax::sleep_ms(4000);
    DtlsSession_CheckRetransmit(away.sessions);
  }
  EXPECT_EQ(support::trace_count("handshake refused"), 2u);
  EXPECT_EQ(DtlsSession_HighestAlertCount(away.sessions), 0u);
}

// A handshake from the connection's address, which anyone can begin, counts no alert either: not
// in the clear, and not under its own keys, which are not yet known to be the server's.
TEST_F(Dtls, CountsNoAlertOfAHandshakeBesideTheConnection) {
  ASSERT_TRUE(connect(client, server));
  for (int round = 0; round < 14; ++round) {
    DtlsEnd other;
    other.send("");
    other.pass_to(client);
    client.pass_to(other);
    other.pass_to(client);
    client.receive(record(kAlert, "\2\x28"));
    client.receive(record(kAlert, "\2\0"s));
    client.pass_to(other);
    const auto flight = other.take_sent();
    ASSERT_THAT(flight, SizeIs(3)) << "ClientKeyExchange, ChangeCipherSpec and Finished";
    client.receive(flight[0]);
    client.receive(flight[1]);
    DtlsSession_Close(other.sessions, other.remote);
    other.pass_to(client);  // Its close_notify under the new keys, before its Finished.
    client.sent.clear();
  }
  EXPECT_EQ(DtlsSession_HighestAlertCount(client.sessions), 0u);
  EXPECT_TRUE(connect(client, server));
  EXPECT_TRUE(connect(server, client));
}

TEST_F(Dtls, HoldsEightSessions) {
  for (client.remote.port = 1; client.remote.port <= 9; ++client.remote.port) client.send("");
  EXPECT_THAT(client.sent, SizeIs(8));
}

TEST_F(Dtls, SurvivesTheFailureOfAnyAllocation) {
  bool failed = true;
  for (unsigned allocation = 1; failed; ++allocation) {
    DtlsEnd one, other;
    platform::host::fail_allocation_at(allocation);
    connect(one, other);
    failed = !platform::host::allocation_failure_pending();
    platform::host::fail_allocation_at(0);
    DtlsSession_Close(one.sessions, one.remote);
    settle(one, other);
    // An end that failed says so in the clear, which the other believes once it has been silent.
    for (int repeat = 0; repeat < 2; ++repeat) {
      kvax::sleep_ms(4000);
      DtlsSession_CheckRetransmit(other.sessions);
    }
    other.sent.clear();
    EXPECT_TRUE(connect(one, other)) << allocation;
  }
}

}  // namespace
}  // namespace lwm2m::testing

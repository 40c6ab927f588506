/*
 * Checks host name lookup through the public call, first with literals and no context, then
 * against a small DNS server that the tests run on a local UDP port. The Lookup fixture points cid
 * 1 at that server and runs a task that hands each query to a handler, which the test in hand
 * supplies and may replace between lookups. The helper `resolve` folds a result into one string,
 * either the address as text or the error number, so that one comparison covers both.
 */
#include "kvax/os/testing.h"
#include "kvax/pdp/testing.h"
#include "kvax/socket.h"
#include "platform/dns.h"

namespace kvax::testing {
namespace {

using namespace std::string_literals;
using support::control;

// The address as text, or the error.
std::string resolve(const char* name, int32_t family = KVAX_SOCKET_AF_INET, size_t size = 128) {
  std::vector<char> buffer(size);
  KVAX_SOCKET_HOSTENT entry;
  KVAX_SOCKET_HOSTENT* result = &entry;
  int32_t error = -1;
  if (kvax_socket_bsd_get_host_by_name_2_r_cid(name, family, &entry, buffer.data(), size, &result,
                                               &error, 1) != 0) {
    EXPECT_EQ(result, nullptr);
    return std::to_string(error);
  }
  EXPECT_STREQ(result->name, name);
  EXPECT_EQ(result->aliases[0], nullptr);
  EXPECT_EQ(result->addresses[1], nullptr);
  char text[46];
  return kvax_socket_bsd_inet_ntop(result->address_type, result->addresses[0], text, sizeof text);
}

TEST(Resolver, LiteralsNeedNoContext) {
  // With 4-byte pointers the sum is written out: 8 characters of name, then 17 bytes for three
  // pointers, four address bytes and the closing zero.
  const size_t exact = sizeof(char*) == 4 ? 8 + 17 : KVAX_SOCKET_HOST_BUFFER_SIZE(8, 4);
  EXPECT_EQ(resolve("10.0.0.1", KVAX_SOCKET_AF_INET, exact), "10.0.0.1");
  EXPECT_EQ(resolve("10.0.0.1", KVAX_SOCKET_AF_INET, exact - 1), "214");
  EXPECT_EQ(resolve("fe80::1", KVAX_SOCKET_AF_INET6), "fe80::1");
  EXPECT_EQ(resolve("10.0.0.1", KVAX_SOCKET_AF_INET6), "17");
  EXPECT_EQ(resolve("::1"), "17");
  EXPECT_EQ(resolve(nullptr), "17");
  EXPECT_EQ(resolve("0.0.0.0"), "210");
  // No context is up, so the lookup stops at the missing interface, before the resolver is
  // started.
  EXPECT_EQ(resolve("host.test"), "4");
  EXPECT_FALSE(platform::dns::is_started());
}

// Turns a query into its own response, so the identifier and the question match. The query must
// end with its question, whose last four bytes are the type and class. The answer's name is a
// pointer to offset 12, right behind the DNS header, and the `s` suffix keeps the zero bytes in
// the literal.
std::string answer_to(std::string query, const std::string& address) {
  const std::string type_and_class = query.substr(query.size() - 4);
  query[2] |= '\x80';  // A response,
  query[7] = 1;        // with one answer for the name in the question.
  return query + "\xC0\x0C" + type_and_class + "\0\0\0\x3C\0"s + static_cast<char>(address.size()) +
         address;
}

class Lookup : public ::testing::Test {
 protected:
  void SetUp() override {
    control("data dns-port " + std::to_string(server_.port()));
    control("data dns 1 127.0.0.2 127.0.0.1");  // Nobody listens at the first.
    bring_up(1);
    ASSERT_TRUE(task_.create<&Lookup::serve>(above_test(), this));
  }

  // The handler is looked up anew for each query. It must be set before the first lookup, as an
  // empty std::function cannot be called.
  void serve() {
    for (;;) on_query_(server_.receive(platform::host::kForever));
  }

  UdpPeer server_;
  std::function<void(const std::string&)> on_query_;
  // Declared last and so destroyed first, while the socket and the handler that its loop uses
  // still exist.
  Task task_;
};

TEST_F(Lookup, OnlyTheAnswerToOurQuestionCounts) {
  on_query_ = [this](const std::string& query) {
    std::string forged = answer_to(query, "\6\6\6\6");
    // The content is right but it comes from another socket. The next reply has the right sender
    // and a wrong identifier.
    UdpPeer().send(forged, server_.sender());
    forged[0] ^= 1;
    server_.reply(forged);
    server_.reply("rubbish");
    // The low byte of the query type: 1 asks for IPv4.
    const bool wants_ipv4 = query[query.size() - 3] == 1;
    server_.reply(answer_to(query, wants_ipv4 ? "\1\2\3\4" : std::string(16, '\x11')));
  };
  EXPECT_EQ(resolve("host.test"), "1.2.3.4");
  EXPECT_EQ(platform::host::to_text(server_.sender().ip), address_of(1));
  EXPECT_EQ(resolve("host.test", KVAX_SOCKET_AF_INET6), "1111:1111:1111:1111:1111:1111:1111:1111");
  EXPECT_EQ(platform::dns::servers("data1"), platform::dns::Servers{});
}

TEST_F(Lookup, ASilentOrBrokenServerFindsNothing) {
  on_query_ = [](const std::string&) {};
  EXPECT_EQ(resolve("host.test"), "210");
  on_query_ = [this](const std::string& query) {
    const std::string whole = answer_to(query, "\1\2\3\4");
    // The record still announces four address bytes, but only two follow.
    server_.reply(whole.substr(0, whole.size() - 2));
  };
  EXPECT_EQ(resolve("host.test"), "210");
}

TEST_F(Lookup, ATerminatedLookupDoesNotBlockTheNext) {
  on_query_ = [](const std::string&) {};
  const auto look_up = [] {
    platform::dns::start();
    platform::dns::add_server("data1", platform::host::localhost(platform::net::Family::kIpv4));
    platform::dns::resolve("data1", "host.test", platform::net::Family::kIpv4);
  };
  Task doomed;
  ASSERT_TRUE(doomed.create(above_test(), look_up));
  // Gives the task time to get into its wait, so that it is terminated in the middle of a lookup.
  sleep_ms(100);
  doomed.terminate();
  on_query_ = [this](const std::string& query) { server_.reply(answer_to(query, "\1\2\3\4")); };
  EXPECT_EQ(resolve("host.test"), "1.2.3.4");
}

}  // namespace
}  // namespace kvax::testing

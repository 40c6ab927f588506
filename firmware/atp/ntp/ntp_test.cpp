#include <cstring>

#include "atp/ntp/ntp_client.h"
#include "atp/ntp/ntp_commands.h"
#include "atp/ntp/pdp_info.h"
#include "atp/ntp/sntp.h"
#include "atp/parser/testing.h"
#include "kvax/fs.h"
#include "kvax/os/testing.h"
#include "kvax/pdp/testing.h"
#include "kvax/rtc.h"

namespace kvax::testing {
namespace {

using platform::uptime_ms;
using platform::host::to_text;
using support::control;

constexpr uint32_t kNtpEpochOffset = 2208988800U;
constexpr uint32_t kNewYear2024 = 1704067200U;

std::string module_text(const char* path) {
  char text[256] = {};
  const int32_t file = kvax_fs_open(path, KVAX_O_RDONLY);
  if (file < 0) return "(missing)";
  const int32_t count = kvax_fs_read(file, text, sizeof text - 1);
  kvax_fs_close(file);
  return std::string(text, count > 0 ? count : 0);
}

// A server's answer to `request`, with the transmit time given.
std::string answer(const std::string& request, uint32_t seconds, uint32_t fraction = 1,
                   uint8_t header = 0x24) {
  std::string reply(48, '\0');
  reply[0] = static_cast<char>(header);
  reply[1] = 2;  // Stratum.
  reply.replace(24, 8, request.substr(40, 8));
  for (int i = 0; i < 4; ++i) {
    reply[40 + i] = static_cast<char>(seconds >> (24 - 8 * i));
    reply[44 + i] = static_cast<char>(fraction >> (24 - 8 * i));
  }
  return reply;
}

TEST(Sntp, OnlyTheAnswerToTheRequestCounts) {
  const ntp::Packet request = ntp::make_request(0x01020304);
  const std::string sent(request.begin(), request.end());
  EXPECT_EQ(request[0], 0x23);
  EXPECT_EQ(sent.substr(40), std::string("\0\0\0\0\x01\x02\x03\x04", 8));
  const auto read = [](const std::string& reply, uint32_t nonce = 0x01020304) {
    return ntp::read_reply(util::as_bytes(reply), nonce).has_value();
  };
  const std::string good = answer(sent, kNewYear2024 + kNtpEpochOffset);
  EXPECT_TRUE(read(good));
  EXPECT_TRUE(read(answer(sent, 5, 1, 0x25)));  // Broadcast.
  EXPECT_FALSE(read(good.substr(0, 47)));
  EXPECT_FALSE(read(answer(sent, 5, 1, 0x23)));  // Client mode.
  EXPECT_FALSE(read(answer(sent, 5, 1, 0x04)));  // Version 0.
  EXPECT_FALSE(read(answer(sent, 0, 0)));        // No time at all.
  EXPECT_TRUE(read(answer(sent, 5, 0)));         // A whole second.
  EXPECT_FALSE(read(good, 0x01020305));
  EXPECT_FALSE(read(answer(sent, 5, 1, 0xE4)));  // Leap indicator 3: not synchronised.
  EXPECT_TRUE(read(answer(sent, 5, 1, 0xA4)));   // Leap indicator 2: a leap second is due.
  for (const auto& [stratum, taken] : {std::pair{0, false}, {1, true}, {15, true}, {16, false}}) {
    std::string reply = good;
    reply[1] = static_cast<char>(stratum);
    EXPECT_EQ(read(reply), taken) << stratum;
  }

  EXPECT_EQ(ntp::to_unix_time(kNtpEpochOffset, 0x80000000).seconds, 0U);
  EXPECT_EQ(ntp::to_unix_time(kNtpEpochOffset, 0x80000000).microseconds, 500000U);
  for (const auto& [first, second, third] :
       {std::tuple{3000U, 5000U, 5000U}, {1000U, 2000U, 4000U}, {10000U, 5000U, 5000U}}) {
    EXPECT_EQ(ntp::next_wait_ms(first), second);
    EXPECT_EQ(ntp::next_wait_ms(second), third);
  }
}

// A client that asks a UdpPeer, as #NTP does.
class Client : public LeakCheckedTest {
 protected:
  struct Answer {
    int32_t code = 1;
    KVAX_NTP_RESULT time{};
    uint64_t at_ms = 0;
  };

  void SetUp() override {
    bring_up(1);
    ASSERT_EQ(kvax_ntp_init(&handle_, record, &answer_), 1);
    ASSERT_EQ(kvax_ntp_set_cid(handle_, 1), 1);
  }
  void TearDown() override {
    EXPECT_EQ(kvax_ntp_deinit(handle_), 1);
    LeakCheckedTest::TearDown();
  }

  static void record(KVAX_NTP_HANDLE, int32_t code, uint32_t size, void* data, void* user) {
    auto& answer = *static_cast<Answer*>(user);
    answer.code = code;
    answer.at_ms = uptime_ms();
    if (code == 0 && size == sizeof answer.time) std::memcpy(&answer.time, data, size);
  }

  // Sends the query and gives the first request, which the worker has sent by then.
  std::string ask(uint32_t timeout_ms, const char* server = "127.0.0.1") {
    const KVAX_NTP_QUERY query{timeout_ms, peer_.port(), server, 0};
    start_ms_ = uptime_ms();
    EXPECT_EQ(kvax_ntp_query(handle_, &query), 1);
    sleep_ms(1);
    return peer_.receive();
  }
  bool answered() {
    return support::eventually([this] { return answer_.code != 1; });
  }

  KVAX_NTP_HANDLE handle_ = nullptr;
  Answer answer_;
  UdpPeer peer_;
  uint64_t start_ms_ = 0;
};

TEST_F(Client, AReplyCountsOnlyFromTheServer) {
  const std::string request = ask(3000);
  ASSERT_EQ(request.size(), 48U);
  EXPECT_EQ(to_text(peer_.sender().ip), address_of(1));
  UdpPeer forger;
  forger.send(answer(request, 1000 + kNtpEpochOffset), peer_.sender());
  peer_.reply(answer(request, kNewYear2024 + kNtpEpochOffset, 0x40000000));
  ASSERT_TRUE(answered());
  EXPECT_EQ(answer_.code, 0);
  EXPECT_EQ(answer_.time.seconds, kNewYear2024);
  EXPECT_EQ(answer_.time.microseconds, 250000U);
  EXPECT_TRUE(support::traced("NTP reply from another sender ignored"));
}

TEST_F(Client, SilenceEndsAfterThreeAttempts) {
  ask(1000);
  ASSERT_TRUE(answered());
  EXPECT_EQ(answer_.code, KVAX_NTP_TIMEOUT);
  EXPECT_EQ(answer_.at_ms - start_ms_, 7000U);
  EXPECT_EQ(peer_.receive().size(), 48U);
  EXPECT_EQ(peer_.receive().size(), 48U);
}

TEST_F(Client, OneClientAtATime) {
  KVAX_NTP_HANDLE other = nullptr;
  EXPECT_EQ(kvax_ntp_init(&other, record, nullptr), 0);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(kvax_ntp_init(nullptr, record, nullptr), -1);
  char version[KVAX_NTP_VERSION_SIZE];
  EXPECT_EQ(kvax_ntp_get_version(handle_, version), 1);
  EXPECT_STREQ(version, "NTP.00.9");
  EXPECT_EQ(kvax_ntp_get_version(&other, version), -1);
  EXPECT_EQ(kvax_ntp_set_cid(&other, 1), -1);

  // A cid without an address resolves nothing.
  ASSERT_EQ(kvax_ntp_set_cid(handle_, 3), 1);
  ask(1000, "localhost");
  ASSERT_TRUE(answered());
  EXPECT_EQ(answer_.code, KVAX_NTP_NO_ADDRESS);
}

TEST_F(Client, AClientEndedInTheMiddleOfAnExchangeLeavesNothing) {
  ask(10'000);
  sleep_ms(100);
  // TearDown ends the client and checks OsHeap; the socket must have gone as well.
}

// ---- The commands

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    parser_ = atp::testing::start_parser();
    host_.emplace(0);
    ASSERT_EQ(ntp_at_init(), 1);
  }

  std::string ask(const std::string& line) { return host_->ask(line); }

  // Runs #NTP against the peer, which answers the first request with `seconds`.
  std::string query(const std::string& line, std::optional<uint32_t> seconds) {
    while (!peer_.receive(0).empty()) {
    }  // Requests of an earlier query that nobody answered.
    host_->write(line + "\r");
    std::string request;
    EXPECT_TRUE(support::eventually([&] { return !(request = peer_.receive(0)).empty(); }));
    if (seconds) peer_.reply(answer(request, *seconds + kNtpEpochOffset));
    std::string output;
    EXPECT_TRUE(support::eventually([&] {
      output += host_->read();
      return output.find("OK") != std::string::npos || output.find("ERROR") != std::string::npos;
    }));
    return output;
  }
  std::string server() const { return "AT#NTP=\"127.0.0.1\"," + std::to_string(peer_.port()); }

  KVAX_ATP_HANDLE parser_ = nullptr;
  std::optional<atp::testing::Host> host_;
  UdpPeer peer_;
};

TEST_F(Commands, ParametersAreCheckedOneByOne) {
  ask("AT+CMEE=1");
  for (const auto& [line, reply] : std::initializer_list<std::pair<const char*, const char*>>{
           {"AT#NTP=?", "#NTP: 64,(1-65535),(0-1),(1-10),(-47-48)"},
           {"AT#NTPCFG=?", "#NTPCFG: (1-6),(0-2)"},
           {"AT#NTP?", "+CME ERROR: 3"},
           {"AT#NTP", "+CME ERROR: 3"},
           {"AT#NTP=\"srv\"", "+CME ERROR: 3"},
           {"AT#NTP=\"srv\",0", "+CME ERROR: 3"},
           {"AT#NTP=\"srv\",123,2", "+CME ERROR: 3"},
           {"AT#NTP=\"srv\",123,0,11", "+CME ERROR: 3"},
           {"AT#NTP=\"srv\",123,0,10,49", "+CME ERROR: 3"},
           {"AT#NTP=\"srv\",123,0,10,x", "+CME ERROR: 3"},
           {"AT#NTPCFG=7", "+CME ERROR: 3"},
           {"AT#NTPCFG=2", "OK"},
           {"AT#NTPCFG?", "#NTPCFG: 2,0"},
           {"AT#NTPCFG=1,1,x", "+CME ERROR: 3"},
           {"AT#NTPCFG?", "#NTPCFG: 1,1"},
           {"AT#NTPCFG=1,3,x", "+CME ERROR: 3"},
           {"AT#NTPCFG=1,0,x", "OK"},
           {"AT#NTPCFG", "+CME ERROR: 3"},
       }) {
    EXPECT_THAT(ask(line), ::testing::HasSubstr(reply)) << line;
  }
}

TEST_F(Commands, TheTimeIsShownInTheZoneAndSetsTheClock) {
  EXPECT_THAT(query(server() + ",1,5,4", kNewYear2024),
              ::testing::HasSubstr("#NTP: 24/01/01, 01:00:00+04\r\n\r\nOK"));
  const int32_t rtc = kvax_rtc_open("/dev/rtc0", 0);
  KVAX_RTC_TIME time{};
  ASSERT_EQ(kvax_rtc_ioctl(rtc, KVAX_RTC_GET_TIME, &time), 0);
  kvax_rtc_close(rtc);
  EXPECT_EQ(time.year, 2024);
  EXPECT_EQ(time.hour, 1);
  EXPECT_EQ(time.time_zone, 4);
  // The answer ends the command, and the call ends right after it.
  EXPECT_TRUE(support::eventually([] { return !is_up(1); }));

  EXPECT_THAT(query(server() + ",0,1,-47", kNewYear2024),
              ::testing::HasSubstr("#NTP: 23/12/31, 12:15:00+-47"));
}

// Answers and silences alike give back every byte, every socket and every call.
TEST_F(Commands, RepeatedQueriesLeaveNothingBehind) {
  ask("AT+CMEE=2");
  const size_t before = heap_usage().available;
  for (int run = 0; run < 50; ++run) {
    const bool answered = run % 3 != 0;
    const std::string output =
        query(server() + ",0,1", answered ? std::optional(kNewYear2024) : std::nullopt);
    EXPECT_THAT(output, ::testing::HasSubstr(answered ? "OK" : "ntp error -8")) << run;
  }
  EXPECT_TRUE(support::eventually([] { return control("data calls").empty(); }));
  EXPECT_TRUE(support::eventually([before] { return heap_usage().available == before; }))
      << heap_usage().available << " of " << before;
}

TEST_F(Commands, ContextParametersAreCapturedAndForwarded) {
  ask("AT+CGDCONT=1,\"IPV4V6\",\"internet\"");
  EXPECT_EQ(std::string(module_text("/settings/pdpinfo/cid1")), "2,\"internet\"");
  PdpInfoTable* table = nullptr;
  ASSERT_EQ(pdp_info_init(&table), 1);
  uint8_t type = 9;
  const char* text = nullptr;
  EXPECT_EQ(pdp_info_get_ip_type(table, 1, &type), 1);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(pdp_info_get_apn(table, 1, &text), 1);
  EXPECT_STREQ(text, "internet");
  EXPECT_EQ(pdp_info_get_apn(table, 7, &text), -1);
  EXPECT_EQ(pdp_info_get_apn(nullptr, 1, &text), -1);

  ask("AT+CGDCONT=1,\"ipv6\",\"other\"");
  EXPECT_EQ(type, 2);
  EXPECT_EQ(std::string(module_text("/settings/pdpinfo/cid1")), "2,\"internet\"");
  EXPECT_STREQ(text, "other");
  ask("AT+CGDCONT=1");
  EXPECT_EQ(std::string(module_text("/settings/pdpinfo/cid1")), "0,\"\"");

  ask("AT#SGACT=1,1,\"user\",\"secret\"");
  EXPECT_EQ(pdp_info_get_user_name(table, 1, &text), 1);
  EXPECT_STREQ(text, "user");
  EXPECT_EQ(pdp_info_get_password(table, 1, &text), 1);
  EXPECT_STREQ(text, "secret");
  ask("AT#SGACT=1,0");
  EXPECT_STREQ(text, "");
  EXPECT_FALSE(support::traced("secret"));
}

TEST(PdpInfo, AFileWithAnUnknownTypeIsRefusedAtStart) {
  atp::testing::start_parser();
  kvax_fs_mkdir("settings", 0777);
  kvax_fs_mkdir("/settings/pdpinfo", 0777);
  for (const auto& [cid, text] : {std::pair{1, "3,\"apn\""}, {2, "2,\"\""}, {3, "1,\"web\""}}) {
    const std::string name = "/settings/pdpinfo/cid" + std::to_string(cid);
    const int32_t file = kvax_fs_open(name.c_str(), KVAX_O_WRONLY | KVAX_O_CREAT, 0666);
    kvax_fs_write(file, text, std::strlen(text));
    kvax_fs_close(file);
  }
  PdpInfoTable* table = nullptr;
  ASSERT_EQ(pdp_info_init(&table), 1);
  const char* apn = nullptr;
  uint8_t type = 9;
  for (const auto& [cid, expected_type, expected_apn] :
       {std::tuple{1, 0, ""}, {2, 2, ""}, {3, 1, "web"}}) {
    EXPECT_EQ(pdp_info_get_ip_type(table, cid, &type), 1);
    EXPECT_EQ(type, expected_type) << cid;
    EXPECT_EQ(pdp_info_get_apn(table, cid, &apn), 1);
    EXPECT_STREQ(apn, expected_apn);
  }
  EXPECT_TRUE(support::traced("ip type is out of range."));
}

}  // namespace
}  // namespace kvax::testing

#include "atp/nipd/nipd_commands.h"

#include "atp/parser/testing.h"
#include "kvax/os/testing.h"
#include "kvax/pdp/testing.h"

namespace kvax::testing {
namespace {

using namespace std::string_literals;
using support::control;
using ::testing::HasSubstr;

constexpr uint8_t kCid = 2;
const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";

class NipdCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    atp::testing::start_parser();
    host_.emplace(0);
    app_init_NIPD();
    ASSERT_EQ(kvax_pdp_type_set(nullptr, kCid, KVAX_PDP_TYPE_NON_IP), KVAX_SUCCESS);
    peer_.serve(kCid);
  }
  std::string ask(const std::string& line) { return host_->ask(line); }
  void connect() {
    ASSERT_EQ(ask("AT#NIPDCFG=0,2"), kOk);
    host_->write("AT#NIPDCONN=1\r");
    std::string output;
    ASSERT_TRUE(
        support::eventually([&] { return (output += host_->read()).find("OK") != output.npos; }));
  }

  std::optional<atp::testing::Host> host_;
  UdpPeer peer_;
};

TEST_F(NipdCommands, TheConfigurationIsCheckedItemByItem) {
  for (const auto& [line, reply] : std::initializer_list<std::pair<const char*, std::string>>{
           {"AT#NIPDCFG=?", "\r\n#NIPDCFG: (0,1),(0-6),127,127,(0),(0)\r\n" + kOk},
           {"AT#NIPDCFG=1,2", kOk},
           {"AT#NIPDCFG?", "\r\n#NIPDCFG: 1,2,\"\",0,0\r\n" + kOk},
           {"AT#NIPDCFG=0,1,\"user\"", kError},
           {"AT#NIPDCFG?", "\r\n#NIPDCFG: 0,1,\"\",0,0\r\n" + kOk},
           {"AT#NIPDCFG=0,1,,,1", kError},
           {"AT#NIPDCFG=0,01", kOk},
           {"AT#NIPDCFG=0,12", kError},
           {"AT#NIPDCFG=,1", kError},
           {"AT#NIPDCFG=0,3,\"meter\",\"secret\",0,0", kOk},
           {"AT#NIPDCFG?", "\r\n#NIPDCFG: 0,3,\"meter\",0,0\r\n" + kOk},
           {"AT#NIPDCFG=", kOk},
           {"AT#NIPDCFG", kError},
           {"AT#NIPDCONN=?", "\r\n#NIPDCONN: (0,1)\r\n" + kOk},
           {"AT#NIPDCONN?", "\r\n#NIPDCONN: 0\r\n" + kOk},
           {"AT#NIPDCONN=2", kError},
           {"AT#NIPDSEND=?", "\r\n#NIPDSEND: (0,1),100\r\n" + kOk},
           {"AT#NIPDRECV=?", "\r\n#NIPDRECV: (0-1024)\r\n" + kOk},
           {"AT#NIPDRECV?", kError},
       }) {
    EXPECT_EQ(ask(line), reply) << line;
  }
  EXPECT_FALSE(support::traced("secret"));
}

TEST_F(NipdCommands, PacketsCrossBothWaysAndADropClearsTheCounters) {
  connect();
  EXPECT_EQ(ask("AT#NIPDCONN?"), "\r\n#NIPDCONN: 1\r\n" + kOk);
  EXPECT_EQ(control("data call 2"), "apn=admin user= exceptions=0");

  EXPECT_EQ(ask("AT#NIPDSEND=1,\"41420043\""), kOk);
  EXPECT_EQ(peer_.receive(), "AB\0C"s);
  EXPECT_EQ(ask("AT#NIPDSEND=0,\"plain\""), kOk);
  EXPECT_EQ(peer_.receive(), "plain");
  const auto module = peer_.sender();
  for (const std::string& bad :
       std::vector<std::string>{"AT#NIPDSEND=1,\"41G2\"", "AT#NIPDSEND=1,\"414\"",
                                "AT#NIPDSEND=0,\"" + std::string(101, 'x') + "\""}) {
    EXPECT_EQ(ask(bad), kError) << bad;
  }
  EXPECT_EQ(peer_.receive(10'000), "");

  peer_.send(std::string(10, 'a'), module);
  peer_.send(
      "0123456789"
      "abcdefghij",
      module);
  std::string rings;
  EXPECT_TRUE(
      support::eventually([&] { return (rings += host_->read()).find("20") != rings.npos; }));
  EXPECT_THAT(rings, HasSubstr("#NIPDSRING: 10\r\n"));
  EXPECT_THAT(rings, HasSubstr("#NIPDSRING: 20\r\n"));
  EXPECT_EQ(ask("AT#NIPDRECV=0"), "\r\n#NIPDRECV: 30,0,30\r\n" + kOk);
  EXPECT_EQ(ask("AT#NIPDRECV=15"), "\r\n#NIPDRECV: 15,aaaaaaaaaa01234\r\n" + kOk);
  EXPECT_EQ(ask("AT#NIPDRECV=0"), "\r\n#NIPDRECV: 30,15,15\r\n" + kOk);
  EXPECT_EQ(ask("AT#NIPDRECV=3,1"), "\r\n#NIPDRECV: 3,353637\r\n" + kOk);
  EXPECT_EQ(ask("AT#NIPDRECV=1025"), kError);
  EXPECT_EQ(ask("AT#NIPDRECV=2,x"), kError);

  control("data drop 2");
  EXPECT_TRUE(
      support::eventually([&] { return ask("AT#NIPDRECV=0").find("0,0,0") != std::string::npos; }));
  EXPECT_EQ(ask("AT#NIPDRECV=5"), kError);
  EXPECT_EQ(ask("AT#NIPDSEND=0,\"late\""), kError);
}

TEST_F(NipdCommands, AnActivationStartsOneCallOnly) {
  control("data delay 7000");
  ASSERT_EQ(ask("AT#NIPDCFG=1,2"), kOk);
  host_->write("AT#NIPDCONN=1\r");
  std::string output;
  ASSERT_TRUE(support::eventually([&] { return !(output += host_->read()).empty(); }));
  EXPECT_EQ(output, kOk);
  // A second start over the call that is still connecting would have been refused.
  EXPECT_FALSE(support::traced("kvax_nipd_activate: cid 2"));
  EXPECT_EQ(ask("AT#NIPDSEND=0,\"alarm\""), kOk);
  EXPECT_EQ(control("data call 2"), "apn=admin user= exceptions=1");
}

}  // namespace
}  // namespace kvax::testing

// TSocket in its three modes, over the loopback interface.
#include "devkit/os/clock.h"
#include "devkit/testing/support.h"
#include "devkit/tsocket.h"

namespace devkit::testing {
namespace {

using namespace std::string_literals;
using Type = os::Socket::Type;

uint16_t port_of(TChannel& channel) {
  return static_cast<TSocket*>(channel.device())->local_port();
}

TConfig server_config(ChannelType type) {
  TConfig config = config_for(type, "0");
  config.ChnlSocketServer = true;
  return config;
}

class Socket : public KitTest {
 protected:
  void SetUp() override { ASSERT_TRUE(listener_.bind({kLoopback}) && listener_.listen(1)); }

  TConfig client(ChannelType type) const {
    return config_for(type, std::to_string(listener_.local_port()));
  }
  std::unique_ptr<Peer> accept() { return std::make_unique<SocketPeer>(listener_.accept()); }

  os::Socket listener_{Type::kStream};
};

TEST_F(Socket, TcpCarriesBulkAndOutlivesItsPeer) {
  TConfig config = client(ChannelType::kTcp);
  config.ChnlHost = "localhost";
  TChannel channel(config);
  ASSERT_TRUE(channel.IsInited()) << take_log();
  EXPECT_EQ(lines_of(*channel.device()), kDtr);
  auto peer = accept();
  {
    const Echo echo(*peer);
    EXPECT_TRUE(echoes(channel, kBulkSize));
  }
  send(channel, pattern(kBulkSize));
  receive(*peer, 1);
  peer.reset();
  EXPECT_TRUE(lines_become(*channel.device(), 0));
  send(channel, "to nobody");
  EXPECT_EQ(channel.WaitRx(100), -1);
}

TEST_F(Socket, FailuresToOpenAreNamed) {
  os::Socket deaf(Type::kStream);
  ASSERT_TRUE(deaf.bind({kLoopback}));
  const auto with = [&](auto change) {
    TConfig config = client(ChannelType::kTcp);
    change(config);
    return config;
  };
  const auto bound_to = [&](const std::string& port) {
    return with([&](TConfig& config) {
      config.MonitorClientBind = true;
      config.MonitorClientName = "127.0.0.1";
      config.MonitorClientPort = port;
    });
  };
  const std::pair<TConfig, const char*> kCases[] = {
      {config_for(ChannelType::kTcp, std::to_string(deaf.local_port())), "Can not connect"},
      {with([](TConfig& config) { config.ChnlHost = "1.2.3.400"; }), "Can not connect"},
      {with([](TConfig& config) { config.ChnlFlow = "C"; }), "Configure failed"},
      {bound_to("no-such-service"), "Can not getaddrinfo"},
      {bound_to(std::to_string(listener_.local_port())), "Can not bind socket"},
      {server_config(ChannelType::kUdp), "UDP server not supported"},
  };
  for (const auto& [config, line] : kCases) {
    EXPECT_FALSE(TChannel(config).IsInited()) << line;
    EXPECT_THAT(take_log(), HasSubstr(line));
  }
}

TEST_F(Socket, AServerTakesOneClientAfterAnother) {
  TChannel server(server_config(ChannelType::kTcp));
  ASSERT_TRUE(server.IsInited());
  for (const std::string greeting : {"first", "second"}) {
    ASSERT_TRUE(eventually([&] { return !server.IsDeviceInited(); }));
    os::Socket socket(Type::kStream);
    ASSERT_TRUE(socket.connect({kLoopback, port_of(server)}));
    SocketPeer peer(std::move(socket));
    send(peer, greeting);
    EXPECT_EQ(receive(server, greeting.size()), greeting);
    EXPECT_TRUE(server.IsDeviceInited());
    EXPECT_EQ(lines_of(*server.device()), kDsr);
  }
}

TEST_F(Socket, UdpCarriesDatagramsAndSplitsWhatIsTooLongForOne) {
  os::Socket socket(Type::kDatagram);
  ASSERT_TRUE(socket.bind({kLoopback}));
  TChannel channel(config_for(ChannelType::kUdp, std::to_string(socket.local_port())));
  ASSERT_TRUE(socket.connect({kLoopback, port_of(channel)}));
  SocketPeer peer(std::move(socket));
  peer.send({});  // not the end of a connection
  {
    const Echo echo(peer);
    EXPECT_TRUE(echoes(channel, 6000));
  }
  const std::string bytes = pattern(70000);
  send(channel, bytes);
  EXPECT_TRUE(receive(peer, bytes.size()) == bytes);
}

TEST_F(Socket, FramedEndsSwapDataAndLines) {
  TChannel modem(server_config(ChannelType::kFramedTcp));
  TChannel terminal(config_for(ChannelType::kFramedTcp, std::to_string(port_of(modem))));
  const std::string bytes = pattern(5000);
  send(terminal, bytes);
  EXPECT_TRUE(receive(modem, bytes.size()) == bytes);
  send(modem, bytes);
  EXPECT_TRUE(receive(terminal, bytes.size()) == bytes);

  modem.device()->SetLines(kRi);
  terminal.device()->ClearLines(kDtr | kDsr);
  EXPECT_TRUE(lines_become(*modem.device(), kRts | kCts | kDsr | kRi));
  EXPECT_TRUE(lines_become(*terminal.device(), kRts | kCts | kDsr | kRi));
}

TEST_F(Socket, FramedSendingWaitsForCtsAndKeepsToTheSpeed) {
  TChannel channel(client(ChannelType::kFramedTcp));
  const auto peer = accept();
  const std::string bytes = pattern(3000);
  send(channel, bytes);
  EXPECT_EQ(receive(*peer, 4), "\1\1\0\3"s);
  channel.WaitRx(300);
  EXPECT_EQ(channel.TxFree(), 0xFFFFF - 3000);

  const uint32_t start = os::tick_ms();
  send(*peer, "\1\1\0\4"s);
  EXPECT_EQ(receive(*peer, 4), "\1\1\0\7"s);
  EXPECT_TRUE(receive(*peer, 3009) == "\0\x80\4"s + bytes.substr(0, 1152) + "\0\x80\4"s +
                                          bytes.substr(1152, 1152) + "\0\xB8\2"s +
                                          bytes.substr(2304));
  EXPECT_GE(os::ms_since(start), 200u);
}

TEST_F(Socket, FramedReceivingTakesOnlyWhatFits) {
  TChannel channel(client(ChannelType::kFramedTcp));
  const auto peer = accept();
  const std::string backlog(Ring::kCapacity - 10, '.');
  {
    RingBlock& rings = channel.device()->rings();
    const os::Guard guard(rings.Lock);
    rings.deliver(bytes_of(backlog));
  }
  const std::string bytes = pattern(256);
  send(*peer, "\0\0\1"s + bytes);
  ASSERT_TRUE(eventually([&] { return channel.RxCount() == 0xFFFFF; }));
  EXPECT_EQ(lines_of(*channel.device()), kDtr);

  EXPECT_TRUE(receive(channel, backlog.size() + bytes.size()) == backlog + bytes);
  EXPECT_TRUE(lines_become(*channel.device(), kDtr | kRts));
}

TEST(Records, DecodeTheSameInPiecesOfAnySize) {
  const std::string longest(kMaxRecordPayload, '\1');
  const std::vector<uint8_t> cut = EncodeRecord(RecordType::kData, bytes_of(longest + "cut"));
  const std::string stream = "\0\3\0ABC"s + "noise" + "\0\0\0"s + "\1\1\0\5"s +
                             std::string(cut.begin(), cut.end()) + "\0\1\0D"s;
  for (const size_t piece : {size_t{1}, size_t{5}, stream.size()}) {
    RecordDecoder decoder;
    std::vector<uint8_t> bytes(stream.begin(), stream.end());
    std::string data;
    std::vector<uint8_t> lines;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      const auto got = decoder.DecodeRecords({&bytes[at], std::min(piece, bytes.size() - at)});
      data.append(got.data.begin(), got.data.end());
      if (got.lines) lines.push_back(*got.lines);
    }
    EXPECT_TRUE(data == "ABC" + longest + "D") << piece;
    EXPECT_THAT(lines, ::testing::ElementsAre(5));
  }
}

}  // namespace
}  // namespace devkit::testing

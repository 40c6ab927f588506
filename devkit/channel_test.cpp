// TChannel over the two devices that need no port: a multiplexer's endpoint and a file.
#include "devkit/os/clock.h"
#include "devkit/testing/support.h"

namespace devkit::testing {
namespace {

class Channel : public KitTest {
 protected:
  // These two play the multiplexer.
  static void arrive(TChannel& channel, std::string_view bytes) {
    RingBlock& rings = channel.device()->rings();
    const os::Guard guard(rings.Lock);
    ASSERT_EQ(rings.deliver(bytes_of(bytes)), bytes.size());
  }
  static std::string drain(TChannel& channel) {
    Ring ring = channel.device()->rings().tx();
    std::string bytes(ring.waiting(), '\0');
    ring.consume(ring.peek({reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()}));
    return bytes;
  }

  static TConfig disk(const char* file, DiskMode mode) {
    TConfig config = config_for(ChannelType::kDisk);
    config.ChnlDiskFile = file;
    config.ChnlDiskMode = mode;
    return config;
  }

  TConfig config_ = config_for(ChannelType::kCmux);
};

TEST_F(Channel, WithoutADeviceItSaysWhyAndRefusesEverything) {
  const std::pair<TConfig, const char*> kCases[] = {
      {TConfig(), "!-  ChnlType not implemented..."},
      {config_for(ChannelType::kCmux, "unknown"), "!-  ChnlPort unknown: not specified in ini"},
      {config_for(ChannelType::kSerial, "COM99"),
       "!-  Can not init device: TSerial::TSerial - Cannot open Communication Port - "
       "dwError[0x00000002]"},
      {config_for(ChannelType::kUsb, "no such port"),
       "--  Can not init device: TUsb::TUsb - Cannot open USB Port"},
      {disk("file", DiskMode::kNone), "TDisk::TDisk - Bad file mode"},
      {disk("missing", DiskMode::kRead), "TDisk::TDisk - Can not open DllFileName"},
  };
  for (const auto& [config, line] : kCases) {
    TChannel channel(config);
    EXPECT_THAT(take_log(), HasSubstr(line));
    EXPECT_FALSE(channel.IsInited() || channel.IsDeviceInited());
    char byte = 0;
    EXPECT_THAT(
        (std::array{channel.Tx(&byte, 1, true), channel.Rx(&byte, 1, true), channel.TxFree(),
                    channel.RxCount(), channel.WaitRx(1), channel.Got("a", true),
                    channel.WaitFor("a", 1), channel.LnWrite(&byte, 1), channel.FlushTx(),
                    channel.FlushRx(), channel.Configure("9600", "", "")}),
        ::testing::Each(-1));
  }
}

TEST_F(Channel, TxTakesWhatFitsAndWrapsAround) {
  TChannel channel(config_);
  const std::string bytes = pattern(2 << 20);
  EXPECT_EQ(channel.Tx(bytes.data(), -1, false), -2);
  EXPECT_EQ(send(channel, "offset"), 6);
  drain(channel);

  EXPECT_EQ(send(channel, bytes), 0xFFFFF);
  EXPECT_EQ(send(channel, "full"), 0);
  EXPECT_EQ(channel.LnWrite("AT", 2), -2);
  EXPECT_TRUE(drain(channel) == bytes.substr(0, 0xFFFFF));
}

TEST_F(Channel, LnWriteAnswersOneLessThanItSent) {
  TChannel channel(config_);
  EXPECT_EQ(channel.LnWrite("AT", 2), 2);
  channel.SetLnTerminator("\r\n", "");
  EXPECT_EQ(channel.LnWrite("AT", 2), 3);
  EXPECT_EQ(drain(channel), "AT\rAT\r\n");
  EXPECT_EQ(channel.read_terminator(), "\r\n");
}

TEST_F(Channel, GotSearchesAcrossTheRingsEndAndDumpsBytesOnce) {
  TChannel channel(config_);
  arrive(channel, std::string(Ring::kSize - 4, '.'));
  channel.FlushRx();

  arrive(channel, "-RE");
  EXPECT_EQ(channel.Got("", true), -2);
  EXPECT_EQ(channel.Got("READY", true), -3);
  arrive(channel, "ADY");
  EXPECT_EQ(channel.Got("ERROR", true), -4);
  EXPECT_EQ(channel.WaitFor("READY", 60000), 1);
  EXPECT_THAT(take_log(), ::testing::AllOf(HasSubstr("<- -RE\r"), HasSubstr("<- ADY\r")));

  arrive(channel, "new");
  char buffer[16];
  EXPECT_EQ(channel.Rx(buffer, 2, true), 2);
  EXPECT_EQ(take_log(), "");
  EXPECT_EQ(channel.Rx(buffer, sizeof buffer, true), 7);
  EXPECT_THAT(take_log(), HasSubstr("<- new\r"));
}

TEST_F(Channel, RxQueLimitCapsCountsAndReads) {
  config_.ChnlRxQueLimit = 3;
  TChannel channel(config_);
  arrive(channel, "12345");
  char buffer[8];
  EXPECT_EQ(channel.WaitRx(0), 3);
  EXPECT_EQ(channel.Rx(buffer, sizeof buffer, false), 3);
  EXPECT_EQ(channel.RxCount(), 2);
}

TEST_F(Channel, WaitsEndWithDataOrAfterTheirModifiedTime) {
  config_.ChnlTimeoutModifier = 500;
  TChannel channel(config_);
  EXPECT_EQ(channel.WaitRx(-5), -1);
  const uint32_t start = os::tick_ms();
  EXPECT_EQ(channel.WaitFor("OK", 100), -2);
  EXPECT_GE(os::ms_since(start), 600u);

  os::Thread multiplexer([&] { arrive(channel, "OK"); });
  EXPECT_EQ(channel.WaitRx(INT32_MAX), 2);
  multiplexer.join();
}

TEST_F(Channel, MultiplexerEndpointKeepsItsState) {
  TChannel channel(config_);
  TDevice& endpoint = *channel.device();
  EXPECT_TRUE(channel.IsInited());
  EXPECT_FALSE(channel.IsDeviceInited());
  endpoint.SetInited(true);
  EXPECT_TRUE(channel.IsDeviceInited());

  endpoint.SetAuxFlag();
  endpoint.Open();
  EXPECT_TRUE(endpoint.IsOpen() && !endpoint.GetAuxFlag());
  endpoint.SetLines(kDcd);
  endpoint.SetStatusBits(kCts);
  endpoint.ClearLines(kRts | kCts);
  EXPECT_EQ(lines_of(endpoint), kDtr | kCts);
}

TEST_F(Channel, DiskRecordsEverythingEvenWhenClosedAtOnce) {
  const std::string bytes = pattern(kBulkSize);
  {
    TChannel channel(disk("record", DiskMode::kWrite));
    std::string_view unsent = bytes;
    ASSERT_TRUE(eventually([&] {
      unsent.remove_prefix(send(channel, unsent));
      return unsent.empty();
    }));
  }
  EXPECT_TRUE(read_file("record") == bytes);
}

TEST_F(Channel, DiskReplaysFromTheStartAndFollowsTheFile) {
  const std::string bytes = pattern(kBulkSize);
  append_to_file("replay", bytes);
  TChannel channel(disk("replay", DiskMode::kRead));
  ASSERT_TRUE(eventually([&] { return channel.RxCount() == 0xFFFFF; }));
  EXPECT_EQ(channel.Configure("9600", "N81", "N"), 0);
  EXPECT_TRUE(receive(channel, kBulkSize) == bytes);

  channel.WaitRx(100);  // lets the worker meet the end of the file
  append_to_file("replay", "more");
  EXPECT_EQ(receive(channel, 4), "more");

  channel.device()->ClearLines(kRts | kRi);
  EXPECT_EQ(lines_of(*channel.device()), 0x1Fu);
}

}  // namespace
}  // namespace devkit::testing

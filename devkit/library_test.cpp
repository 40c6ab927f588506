// The four transports that work through a loaded library, against the stand-ins.
#include "devkit/imports.h"
#include "devkit/os/clock.h"
#include "devkit/os/error.h"
#include "devkit/stand_ins/control.h"
#include "devkit/testing/support.h"
#include "devkit/tfastboot.h"

namespace devkit::testing {
namespace {

const std::string kStandIns = STAND_INS_FOLDER "/";

// A stand-in, copied into the test's folder. Holding it keeps its state while channels come and go.
class WithStandIn : public KitTest {
 protected:
  explicit WithStandIn(const std::string& file) : control_(install(file)) {
    control_.stand_in_reset();
  }

  void tell(const char* name, int32_t value = 1) const { control_.stand_in_set(name, value); }
  int32_t shown(const char* name) const { return control_.stand_in_get(name); }
  bool shows(const char* name, int32_t value) const {
    return eventually([&] { return shown(name) == value; });
  }

  static std::string failure_of(const TConfig& config) {
    EXPECT_FALSE(TChannel(config).IsInited());
    return take_log();
  }

 private:
  struct Control : Imports {
    using Imports::Imports;
    DEVKIT_IMPORT(stand_in_reset);
    DEVKIT_IMPORT(stand_in_set);
    DEVKIT_IMPORT(stand_in_get);
  };

  static const std::string& install(const std::string& file) {
    append_to_file(file, read_file(kStandIns + file));
    return file;
  }

  const Control control_;
};

using Libraries = KitTest;

TEST_F(Libraries, MissingBrokenAndWrongOnesAreNamed) {
  const struct {
    ChannelType type;
    const char *file, *missing, *broken;
  } kCases[] = {
      {ChannelType::kDeviceServer, "server.dll", "TMoxa::TMoxa - Can not open DllFileName",
       "Can not load DllFileName"},
      {ChannelType::kSpi, "ftd2xx.dll", "TIMCSpi::Init - Can not open ftd2xx.dll",
       "Can not load DllFileName"},
      {ChannelType::kFastBoot, "AdbWinApi.dll", "TFastBoot::TFastBoot - Can not open AdbWinApiDll",
       "Can not load AdbWinApiDll"},
      {ChannelType::kVirtualSerial, "ftvspc.dll", "TVSerial::TVSerial - Can not open DllFileName",
       "Can not load DllFileName"},
  };
  for (const auto& test : kCases) {
    TConfig config = config_for(test.type, "1");
    config.ChnlIPSerialDll = test.file;
    const auto log_of_opening = [&] {
      EXPECT_FALSE(TChannel(config).IsInited());
      std::remove(test.file);
      return take_log();
    };
    EXPECT_THAT(log_of_opening(), HasSubstr(test.missing));
    append_to_file(test.file, "not a library");
    EXPECT_THAT(log_of_opening(), HasSubstr(test.broken));
    const char* other = test.type == ChannelType::kDeviceServer ? "ftd2xx.dll" : "ipserial.dll";
    append_to_file(test.file, read_file(kStandIns + other));
    EXPECT_THAT(log_of_opening(), HasSubstr("Can not import function from dll"));
  }
}

class DeviceServer : public WithStandIn {
 protected:
  DeviceServer() : WithStandIn("ipserial.dll") {}

  static TConfig port(const char* number) {
    TConfig config = config_for(ChannelType::kDeviceServer, number);
    config.ChnlIPSerialDll = "ipserial.dll";
    return config;
  }
};

TEST_F(DeviceServer, CarriesBulkAndOutlivesTheServer) {
  TChannel channel(port("1"));
  EXPECT_TRUE(echoes(channel, kBulkSize));
  send(channel, pattern(kBulkSize));
  tell("unplugged");
  EXPECT_NE(channel.Configure("9600", "", ""), 0);
  EXPECT_EQ(channel.device()->error_text(), "TMoxa::SetSpeed - -3");
}

TEST_F(DeviceServer, TranslatesSettingsAndLines) {
  TChannel channel(port("1"));
  EXPECT_EQ(shown("flow"), 3);
  const struct {
    const char *speed, *format, *flow;
    std::array<int32_t, 4> expected;
  } kCases[] = {
      {"2400", "O71", "S", {9, 18, 12, 0}},
      {"1800", "E82", "X", {16, 15, 0, 0}},
      {"921600", "M91", "N", {19, 27, 0, 1}},
  };
  for (const auto& test : kCases) {
    EXPECT_EQ(channel.Configure(test.speed, test.format, test.flow), 0);
    EXPECT_EQ((std::array{shown("baud"), shown("mode"), shown("flow"), shown("dtr")}),
              test.expected);
  }
  tell("status", 0b0101);
  EXPECT_TRUE(lines_become(*channel.device(), kRts | kDtr | kCts | kRi));
}

TEST_F(DeviceServer, TheLibraryRunsFromTheFirstDeviceToTheLast) {
  EXPECT_THAT(failure_of(port("9")), HasSubstr("TMoxa::TMoxa - Bad IPPortId"));
  EXPECT_EQ(shown("ends"), 1);
  {
    const TChannel first(port("1"));
    EXPECT_TRUE(TChannel(port("2")).IsInited());
    EXPECT_EQ(std::pair(shown("inits"), shown("ends")), std::pair(2, 1));
  }
  EXPECT_EQ(std::pair(shown("ends"), shown("open")), std::pair(2, 0));
}

class Spi : public WithStandIn {
 protected:
  Spi() : WithStandIn("ftd2xx.dll") {}

  TConfig config_ = config_for(ChannelType::kSpi, "SPI A");
};

TEST_F(Spi, CarriesBulkAndOutlivesTheAdapter) {
  {
    TChannel channel(config_);
    EXPECT_TRUE(echoes(channel, kBulkSize));
    send(channel, pattern(kBulkSize));
    tell("unplugged");
    channel.WaitRx(100);
  }
  EXPECT_EQ(shown("open"), 0);
}

TEST_F(Spi, LinesTravelEvenWhileCtsHoldsDataBack) {
  config_.ChnlFtdiBoard = "CS1518";
  tell("low_pins");
  tell("lines_off", 0xF0);
  TChannel channel(config_);
  ASSERT_TRUE(lines_become(*channel.device(), kRts | kDtr));
  send(channel, "held");
  channel.device()->ClearLines(kRts);
  EXPECT_TRUE(shows("host_lines", 0x40));
  EXPECT_EQ(channel.TxFree(), 0xFFFFF - 4);

  tell("lines_off", 0x90);
  EXPECT_EQ(receive(channel, 4), "held");
  EXPECT_EQ(lines_of(*channel.device()), kDtr | kCts | kDcd);
}

TEST_F(Spi, AnAnswerThatIsTooLongIsDropped) {
  tell("bad_frames");
  TChannel channel(config_);
  ASSERT_TRUE(shows("bad_frames", 0));
  EXPECT_TRUE(echoes(channel, 5000));
}

TEST_F(Spi, ASilentAdapterIsGivenUpOn) {
  EXPECT_THAT(failure_of(config_for(ChannelType::kSpi, "SPI B")),
              HasSubstr("FT_OpenEx failed opening SPI B (ftStatus: 2)"));
  tell("silent");
  EXPECT_THAT(failure_of(config_), HasSubstr("Error testing bad command - (ftStatus: 0)"));
  EXPECT_EQ(std::pair(shown("open"), shown("bit_mode")), std::pair(0, 0));

  tell("silent", 0);
  TChannel channel(config_);
  EXPECT_TRUE(echoes(channel, 10));
  tell("silent");
  EXPECT_EQ(channel.WaitRx(100), -1);
  EXPECT_EQ(channel.RxCount(), 0);  // needs the lock, under which the worker waits
  tell("silent", 0);
  EXPECT_TRUE(echoes(channel, 10));
}

class FastBoot : public WithStandIn {
 protected:
  FastBoot() : WithStandIn("AdbWinApi.dll") {}

  const TConfig config_ = config_for(ChannelType::kFastBoot);
};

TEST_F(FastBoot, FindsTheRightInterfaceAndCarriesBulk) {
  {
    TChannel channel(config_);
    EXPECT_TRUE(echoes(channel, kBulkSize));
  }
  EXPECT_EQ(shown("handles"), 0);
}

TEST_F(FastBoot, GivesUpAfterTenSeconds) {
  tell("absent");
  const uint32_t start = os::tick_ms();
  EXPECT_THAT(failure_of(config_), HasSubstr("Cannot open FASTBOOT Port"));
  EXPECT_GE(os::ms_since(start), 10000u);
  EXPECT_EQ(shown("handles"), 0);
}

TEST_F(FastBoot, GoesOnAfterATimeOutAndStopsWhenTheDeviceIsGone) {
  TChannel channel(config_);
  tell("stalled");
  send(channel, "again");
  ASSERT_TRUE(shows("pending", 2));
  tell("fail", os::kErrorTimedOut);
  tell("stalled", 0);
  EXPECT_EQ(receive(channel, 5), "again");

  ASSERT_TRUE(shows("pending", 1));
  const int32_t started = shown("started");
  tell("fail", os::kErrorDeviceGone);
  EXPECT_EQ(channel.WaitRx(200), -1);
  EXPECT_EQ(shown("started"), started);
  channel.RxCount();
  EXPECT_EQ(take_log(), "");
}

TEST(FastBootMatch, HonoursSerialAndVendorFilter) {
  const UsbInterfaceProperties stranger{
      {.vendor = 0x1234}, {.interface_class = 0xFF, .subclass = 0x42, .protocol = 3}, "42"};
  EXPECT_FALSE(MatchFastbootInterface(stranger));
  EXPECT_TRUE(MatchFastbootInterface(stranger, "42", 0x1234));
  EXPECT_FALSE(MatchFastbootInterface(stranger, "43", 0x1234));
}

class VirtualPort : public WithStandIn {
 protected:
  static constexpr char kOpen[] = "event 0", kClose[] = "event 3", kSetRts[] = "event 6",
                        kSetBaud[] = "event 7", kSetHandshake[] = "event 22",
                        kSetFlowReplace[] = "event 30";

  VirtualPort() : WithStandIn("ftvspc.dll") {}

  TConfig config_ = config_for(ChannelType::kVirtualSerial, "COM12");
};

TEST_F(VirtualPort, CarriesBulkWhileAnApplicationHasItOpen) {
  config_.ChnlVSerialMode = VirtualPortMode::kUnpaced;
  TChannel channel(config_);
  send(channel, "before anyone listens");
  EXPECT_FALSE(channel.IsDeviceInited());
  tell(kOpen);
  EXPECT_TRUE(channel.IsDeviceInited());
  EXPECT_TRUE(echoes(channel, kBulkSize));
  send(channel, pattern(kBulkSize));
  tell(kClose);
  EXPECT_FALSE(channel.IsDeviceInited());
}

TEST_F(VirtualPort, KeepsToTheBaudRateAndRepeatsARefusedWrite) {
  TChannel channel(config_);
  tell(kOpen);
  tell(kSetBaud, 115200);
  tell("refuse_writes");
  const std::string bytes = pattern(1000);
  send(channel, bytes);
  ASSERT_TRUE(eventually([&] { return shown("refused") > 0; }));
  tell("refuse_writes", 0);
  EXPECT_TRUE(receive(channel, bytes.size()) == bytes);
  EXPECT_EQ(shown("longest_write"), 115);
}

TEST_F(VirtualPort, HardwareFlowGatesBothDirections) {
  TChannel channel(config_);
  tell(kOpen);
  tell(kSetHandshake, 0x09);
  tell(kSetFlowReplace, 0x80);
  tell(kSetRts, 0);
  send(channel, "held");
  channel.WaitRx(100);
  EXPECT_EQ(shown("written"), 0);

  tell(kSetRts);
  ASSERT_TRUE(shows("written", 4));
  channel.WaitRx(100);
  EXPECT_EQ(channel.RxCount(), 0);
  EXPECT_EQ(channel.device()->SetLines(kCts | kRi), 0);
  EXPECT_EQ((std::array{shown("cts"), shown("dsr"), shown("ring")}), (std::array{1, 0, 1}));
  EXPECT_EQ(receive(channel, 4), "held");
}

TEST_F(VirtualPort, ThePortStaysUnlessItIsToBeRemoved) {
  EXPECT_TRUE(TChannel(config_).IsInited());
  EXPECT_EQ(shown("port"), 12);
  {
    TChannel channel(config_);
    EXPECT_THAT(failure_of(config_), HasSubstr("Can not attach port"));
    channel.device()->SetRemoveOnClose(true);
  }
  EXPECT_EQ(shown("port"), 0);
}

}  // namespace
}  // namespace devkit::testing

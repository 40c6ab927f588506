// TSerial and TUsb: over a pty, and over a scripted driver for what a pty cannot do.
#include "devkit/os/error.h"
#include "devkit/testing/support.h"
#include "devkit/tserial.h"
#include "devkit/tusb.h"

namespace devkit::testing {
namespace {

class Pty : public KitTest {
 protected:
  // As the installer opens its ports.
  TConfig serial(bool synchronous) const {
    TConfig config = config_for(ChannelType::kSerial, cable_.port_name);
    config.ChnlSpeed = "115200";
    config.ChnlFlow = "H";
    config.ChnlQueueSize = 0x100000;
    config.ChnlSynchronous = synchronous;
    return config;
  }

  void carry_bulk_then_lose_the_peer(const TConfig& config) {
    TChannel channel(config);
    ASSERT_TRUE(channel.IsInited()) << take_log();
    {
      const Echo echo(*cable_.peer);
      EXPECT_TRUE(echoes(channel, kBulkSize));
    }
    send(channel, pattern(kBulkSize));
    receive(*cable_.peer, 1);
    cable_.peer.reset();
    EXPECT_EQ(channel.WaitRx(200), -1);
  }

  Cable cable_ = make_cable();
};

TEST_F(Pty, SerialCarriesBulk) { carry_bulk_then_lose_the_peer(serial(false)); }

TEST_F(Pty, UsbCarriesBulk) {
  carry_bulk_then_lose_the_peer(
      config_for(ChannelType::kUsb, os::serial_port_path(cable_.port_name)));
}

TEST_F(Pty, SynchronousSerialCarriesBulk) {
  TChannel channel(serial(true));
  ASSERT_TRUE(channel.IsInited() && channel.IsSynchronous()) << take_log();
  const Echo echo(*cable_.peer);
  EXPECT_TRUE(echoes(channel, kBulkSize));
}

TEST_F(Pty, SynchronousSerialKeepsWhatWasSentBeforeItOpened) {
  send(*cable_.peer, "HELLO");
  TChannel channel(serial(true));
  ASSERT_TRUE(eventually([&] { return channel.RxCount() == 5; }));
  EXPECT_EQ(receive(channel, 5), "HELLO");
}

TEST_F(Pty, SynchronousSerialReportsAPortThatVanishesMidWrite) {
  TChannel channel(serial(true));
  os::Thread unplug([&] {
    receive(*cable_.peer, 1);
    cable_.peer.reset();
  });
  const std::string bytes = pattern(Ring::kCapacity);
  EXPECT_TRUE(eventually([&] { return send(channel, bytes) == -2; }));
  unplug.join();

  char byte;
  EXPECT_EQ(channel.RxCount(), -1);
  EXPECT_EQ(channel.Rx(&byte, 1, false), -1);
  EXPECT_THAT(take_log(), HasSubstr("!-  Error in synchRx: ["));
}

// On Windows the system sees to this, and Wine does not.
#ifndef _WIN32
TEST_F(Pty, APortHasOneOwnerAtATime) {
  {
    const TChannel first(serial(true));
    EXPECT_FALSE(TChannel(serial(true)).IsInited());
    EXPECT_THAT(take_log(), HasSubstr("Cannot open Communication Port"));
  }
  EXPECT_TRUE(TChannel(serial(true)).IsInited());
}
#endif

// A driver whose transfers stay pending until the test ends them. Like the worker, the test touches
// it only under the device's lock.
struct Driver : os::SerialPort {
  using State = os::Transfer::State;

  bool open(const std::string&, Access) override { return true; }
  uint32_t error() const override { return last_error; }
  std::optional<os::PortProperties> properties() override { return abilities; }
  bool set_queue_sizes(uint32_t rx, uint32_t) override { return (rx_queue = rx) > 0; }
  bool make_reads_immediate() override { return true; }
  std::optional<os::PortState> state() override { return settings; }
  bool set_state(const os::PortState& wanted) override {
    if (wanted.baud == 0) return false;
    settings = wanted;
    rts = false;
    return true;
  }
  bool set_line(Line line, bool on) override {
    if (line == Line::kRts) rts = on;
    return true;
  }
  std::optional<os::ModemStatus> modem_status() override { return modem; }
  std::optional<os::PortStatus> status() override {
    return os::PortStatus{std::exchange(errors, 0), static_cast<uint32_t>(input.size()), output};
  }
  os::Transfer read(std::span<uint8_t> buffer) override {
    reading = buffer;
    return {State::kPending};
  }
  os::Transfer write(std::span<const uint8_t> bytes) override {
    writes.emplace_back(bytes.begin(), bytes.end());
    return {State::kPending};
  }
  os::Transfer poll_read() override {
    const State end = std::exchange(read_end, State::kPending);
    if (end != State::kDone) return {end};
    const size_t count = input.copy(reinterpret_cast<char*>(reading.data()), reading.size());
    input.erase(0, count);
    return {end, static_cast<uint32_t>(count)};
  }
  os::Transfer poll_write() override {
    const State end = std::exchange(write_end, State::kPending);
    return {end, end == State::kDone ? static_cast<uint32_t>(writes.back().size()) : 0};
  }
  void wait_for_transfers(uint32_t ms) override { os::sleep_ms(ms); }
  void abort_transfers() override {}

  os::PortProperties abilities{0x2000, 512, os::kSettableBaud | os::kSettableHandshaking};
  os::PortState settings;
  os::ModemStatus modem{};
  uint32_t rx_queue = 0, errors = 0, output = 0, last_error = 0;
  bool rts = false;
  std::string input;
  std::span<uint8_t> reading;
  std::vector<std::string> writes;
  State read_end = State::kPending, write_end = State::kPending;
};

class Scripted : public KitTest, public ::testing::WithParamInterface<ChannelType> {
 protected:
  using State = os::Transfer::State;

  TDevice& open(ChannelType type) {
    std::unique_ptr<TDevice> device;
    if (type == ChannelType::kUsb) {
      device = std::make_unique<TUsb>("port", std::move(unopened_));
    } else {
      device = std::make_unique<TSerial>("port", 0x100000, false, std::move(unopened_));
    }
    channel_ = std::make_unique<TChannel>(TConfig(), std::move(device));
    return *channel_->device();
  }

  auto locked(auto access) {
    const os::Guard guard(channel_->device()->rings().Lock);
    return access();
  }
  bool await(auto condition) {
    return eventually([&] { return locked(condition); });
  }

  // Ends the write with this number, counted from 1, and gives its bytes.
  std::string end_write(size_t number, State end) {
    if (!await([&] { return driver_.writes.size() == number; })) return "";
    return locked([&] {
      driver_.write_end = end;
      return driver_.writes.back();
    });
  }

  std::unique_ptr<Driver> unopened_ = std::make_unique<Driver>();
  Driver& driver_ = *unopened_;
  std::unique_ptr<TChannel> channel_;
};

INSTANTIATE_TEST_SUITE_P(Both, Scripted,
                         ::testing::Values(ChannelType::kSerial, ChannelType::kUsb));

TEST_P(Scripted, SettingsReachTheDriver) {
  TDevice& device = open(GetParam());
  const bool serial = GetParam() == ChannelType::kSerial;
  const os::PortState& settings = driver_.settings;
  EXPECT_EQ(driver_.rx_queue, 0x2000u);
  EXPECT_EQ(std::tuple(settings.baud, settings.xon_limit, settings.xoff_limit),
            std::tuple(115200u, 0x1000u, 0x400u));
  EXPECT_EQ(settings.rts_handshake, serial);
  EXPECT_EQ(settings.dtr_enabled, serial);

  device.SetLines(kRts);
  EXPECT_EQ(channel_->Configure("9600", "E72", ""), 0);
  EXPECT_EQ(settings.format, (os::CharacterFormat{os::Parity::kEven, 7, true}));
  EXPECT_TRUE(driver_.rts);

  device.SetFlow("C");
  EXPECT_EQ(std::tuple(settings.cts_flow, settings.rts_handshake), std::tuple(serial, false));
  device.SetFlow("S");
  EXPECT_EQ(std::tuple(settings.xon_xoff, settings.xon, settings.xoff),
            std::tuple(true, '\x11', '\x13'));
}

TEST_P(Scripted, ARefusedSettingIsRefusedAgain) {
  TDevice& device = open(GetParam());
  EXPECT_NE(channel_->Configure("fast", "", ""), 0);
  EXPECT_NE(channel_->Configure("fast", "", ""), 0);
  EXPECT_THAT(device.error_text(), HasSubstr("::SetSpeed - Can not SetCommState"));
  std::string speed;
  device.GetSpeed(speed);
  EXPECT_EQ(speed, "115200");
}

TEST_P(Scripted, FlushTxSparesTheBytesInFlight) {
  open(GetParam());
  const std::string bytes = pattern(1000);
  send(*channel_, bytes);
  ASSERT_TRUE(await([&] { return !driver_.writes.empty(); }));
  channel_->FlushTx();
  send(*channel_, "next");
  EXPECT_EQ(end_write(1, State::kDone), bytes.substr(0, 512));
  EXPECT_EQ(end_write(2, State::kDone), "next");
  EXPECT_TRUE(eventually([&] { return channel_->TxFree() == 0xFFFFF; }));
}

TEST_P(Scripted, AFailedTransferIsStartedAgain) {
  open(GetParam());
  send(*channel_, "out");
  EXPECT_EQ(end_write(1, State::kFailed), "out");
  EXPECT_EQ(end_write(2, State::kDone), "out");

  locked([&] { driver_.input = "in"; });
  for (const State end : {State::kFailed, State::kDone}) {
    ASSERT_TRUE(await([&] { return !driver_.reading.empty(); }));
    locked([&] {
      driver_.read_end = end;
      if (end == State::kFailed) driver_.reading = {};
    });
  }
  EXPECT_EQ(receive(*channel_, 2), "in");
}

TEST_P(Scripted, CommErrorsReachTheLogByTheirWeight) {
  open(GetParam());
  const auto logged_for = [&](uint32_t errors) {
    locked([&] { driver_.errors = errors; });
    await([&] { return driver_.errors == 0; });
    channel_->RxCount();
    return take_log();
  };
  EXPECT_THAT(logged_for(os::kCommOverrun), HasSubstr("!-  ThreadError [tcommport.cpp line: "));
  EXPECT_EQ(logged_for(os::kCommFramingError), "");
  EXPECT_THAT(logged_for(os::kCommBreak),
              ::testing::AllOf(HasSubstr("--  ThreadLog ["), HasSubstr(" - Code: 0x00000010]")));
}

TEST_F(Scripted, SerialMirrorsLinesAndMeasuresRates) {
  driver_.modem = {.cts = true, .carrier = true};
  driver_.output = 7;
  TDevice& device = open(ChannelType::kSerial);
  EXPECT_TRUE(lines_become(device, kCts | kDcd));
  EXPECT_EQ(device.WaitTxEmpty(0), 7);
  EXPECT_EQ(device.WaitTxEmpty(250), -1);

  send(*channel_, pattern(kBulkSize));
  int32_t tx_rate = 0;
  int32_t rx_rate = 0;
  EXPECT_TRUE(await([&] {
    if (!driver_.writes.empty()) driver_.write_end = State::kDone;
    device.GetRates(tx_rate, rx_rate);
    return tx_rate > 0;
  }));
  EXPECT_LE(tx_rate, 512 * 1000 / 8);
  EXPECT_EQ(rx_rate, 0);
}

TEST_F(Scripted, UsbNeedsASettableSpeed) {
  driver_.abilities = {};
  TDevice& device = open(ChannelType::kUsb);
  EXPECT_THAT(take_log(), HasSubstr("TUsb::TUsb - Can not set speed"));
  EXPECT_EQ(driver_.rx_queue, 0x8000u);
  EXPECT_EQ(device.SetLines(kRts), -1);
}

TEST_F(Scripted, UsbWorkerEndsWithItsDevice) {
  driver_.last_error = os::kErrorDeviceGone;
  open(ChannelType::kUsb);
  send(*channel_, "out");
  end_write(1, State::kFailed);
  ASSERT_TRUE(await([&] { return driver_.write_end == State::kPending; }));
  EXPECT_EQ(channel_->WaitRx(200), -1);
  EXPECT_EQ(locked([&] { return driver_.writes.size(); }), 1u);
}

}  // namespace
}  // namespace devkit::testing

/*
 * Drives the serial channels from both ends: a simulated host port sends and takes bytes, while
 * the kvax_vsd and VSD calls act as the consumer of a user port. The parameterized tests attach
 * kPort to one channel in SetUp(), and a callback appends what that port hears to the shared
 * `events`, whose order and counts the tests then check. The channel's task works concurrently, so
 * a test lets it catch up with settle() or polls with eventually() before it looks. The plain
 * tests after them attach ports themselves and cover refusals, shared lines and the less common
 * operations.
 */
#include <vector>

#include "atp/serial/channel.h"
#include "kvax/os/task.h"
#include "kvax/uart.h"
#include "platform/linux/scheduling.h"
#include "support/host_port.h"

namespace {

using support::eventually;
using testing::ElementsAre;

constexpr VSD_UPORT_E kPort = VSD_UPORT_AT0;

// Only kPort's callback adds to this; what another user port hears does not show up here.
std::vector<VSD_EVENT_E> events;

size_t count_of(VSD_EVENT_E event) {
  return static_cast<size_t>(std::count(events.begin(), events.end(), event));
}

// An error reads as an empty string, like a port without input. The receive ring holds at most
// 8191 bytes, so one call can empty it.
std::string read(VSD_UPORT_E port = kPort) {
  uint8_t buffer[8192];
  const auto count = static_cast<size_t>(std::max(kvax_vsd_rx(port, buffer), 0));
  return std::string(util::as_text({buffer, count}));
}

// A fixed wait is needed where a test expects that nothing happens, as there is no condition to
// poll for.
void settle() { kvax::sleep_ms(100); }

struct Wiring {
  VSD_LPORT_E channel;
  const char* connector;
};

// Inside this namespace the plain name means the fixture; the class under test is written
// atp::Channel.
class Channel : public testing::TestWithParam<Wiring> {
 protected:
  void SetUp() override {
    // The callback is in place before the port is attached, so no event of the new channel can be
    // missed.
    kvax_vsd_set_data_cb(kPort, [](VSD_UPORT_E, VSD_EVENT_E event, int32_t) {
      events.push_back(event);
      return 0;
    });
    ASSERT_EQ(VSD_Attach(kPort, GetParam().channel), 0);
  }

  // What the reader gets of a burst that comes before it has resumed.
  std::string early_burst() {
    // The first byte uses up the armed state: the channel indicates it and then waits for a
    // resume. So the second one arrives while nobody has asked for input, and ProcessRx either
    // leaves it in the device or drops it.
    host_.send("1");
    settle();
    EXPECT_EQ(read(), "1");
    host_.send("2");
    settle();
    kvax_vsd_rx_resume(kPort);
    settle();
    std::string kept = read();
    // Arms the channel again, so that the next burst starts from the same state whether or not
    // this one was dropped.
    kvax_vsd_rx_resume(kPort);
    return kept;
  }

  // As a member it exists before SetUp() attaches the channel, so the connector is there when the
  // device is opened.
  support::HostPort host_{GetParam().connector};
};

// One UART and one USB channel, since the two kinds of device have different drivers below the
// same rings.
INSTANTIATE_TEST_SUITE_P(, Channel,
                         testing::Values(Wiring{HW_ASC0, "tty0"}, Wiring{HW_ASC_USB1, "usb1"}),
                         [](const auto& each) { return each.param.connector; });

TEST_P(Channel, DropsEarlyInputOnlyWhileACommandRunsWithoutAPrompt) {
  EXPECT_EQ(early_burst(), "2");
  kvax_vsd_set_running(kPort, true);
  EXPECT_EQ(early_burst(), "");
  kvax_vsd_set_prompt(kPort, true);
  EXPECT_EQ(early_burst(), "2");
  kvax_vsd_set_prompt(kPort, false);
  kvax_vsd_set_online(kPort, true);
  EXPECT_EQ(early_burst(), "2");
  // One piece for each burst with an echo: the first in full, the second without its dropped byte,
  // the third in full again. The fourth was on-line and adds nothing.
  EXPECT_EQ(host_.take(),
            "12"
            "1"
            "12")
      << "what is dropped or on-line has no echo";
}

// A writer that filled the ring hears of room when the first piece leaves, and everybody once
// more when all is sent.
TEST_P(Channel, TellsOfRoomOnceThatAllIsSentAndOfTheWatchCharacter) {
  // The ring of 4096 bytes holds one less than its size, so 905 of the 5000 are refused.
  EXPECT_EQ(VSD_Tx(kPort, util::as_bytes(std::string(5000, '.'))), 4095);
  std::string received;
  EXPECT_TRUE(eventually([&] { return (received += host_.take()).size() >= 4095; }));
  EXPECT_EQ(received.size(), 4095u);
  // On-line input is not echoed; an echo would add a VSD_IT_SENT of its own to the list below. The
  // watch character is looked for only on-line as well.
  kvax_vsd_set_online(kPort, true);
  kvax_vsd_set_watch_char(kPort, true, '\r');
  host_.send("a\r");
  settle();
  EXPECT_THAT(events, ElementsAre(VSD_IT_SENT, VSD_IT_SENT, VSD_IT_RX_DATA, VSD_IT_FOC_CHAR));
}

TEST_P(Channel, EchoingToAHostThatDoesNotReadHoldsUpNeitherInputNorOtherPorts) {
  support::HostPort other("usb0");
  ASSERT_EQ(VSD_Attach(VSD_UPORT_AT1, HW_ASC_USB0), 0);
  const std::string burst(2000, '.');
  for (int round = 0; round < 100; ++round) {
    host_.send(burst);
    std::string received;
    ASSERT_TRUE(eventually([&] {
      // Each indication disarms the channel, and a burst may arrive in several parts, so every
      // poll resumes and adds to what came before.
      kvax_vsd_rx_resume(kPort);
      return (received += read()) == burst;
    }));
  }
  // 200000 bytes of echo went to a ring of 4095, so most were dropped, and still all input got
  // through.
  EXPECT_EQ(kvax_vsd_tx_free(kPort), 0);
  other.send("echo");
  EXPECT_EQ(other.read_until("echo"), "echo");

  // Room once the first piece leaves the full ring, and again when all has left.
  events.clear();
  // Each poll also takes what the line holds, which is what lets the remaining pieces leave.
  EXPECT_TRUE(eventually([&] { return host_.take().empty() && count_of(VSD_IT_SENT) == 2; }));
}

// The device may hold one piece for longer than a writer waits, when the host reads slowly; the
// writer hears of every byte that the host takes, and of nothing while it takes none.
// A pty is drained by the host system on a clock of its own, so this runs in real time.
TEST_P(Channel, TellsAWriterThatFoundItFullOfEachByteTheHostTakes) {
  platform::host::set_clock_speed(1);
  const std::string flood(4096, '.');
  // A ring that is still full after the wait has lost no piece since the last write, so the
  // channel still remembers that a writer found it full. Only then does it report the host's
  // reading.
  do {
    VSD_Tx(kPort, util::as_bytes(flood));
    settle();
  } while (kvax_vsd_tx_free(kPort) != 0);
  const platform::host::Pty& line = platform::host::port(GetParam().connector);
  ASSERT_TRUE(eventually([&] { return line.unread() >= platform::host::LineWriter::kMostUnread; }));

  // The first wait lets late events arrive before the count is cleared, the second one is the
  // silence that is measured.
  settle();
  events.clear();
  settle();
  EXPECT_EQ(count_of(VSD_IT_SENT), 0u) << "a host that takes nothing";
  // A byte that the host takes may be one that its pty had held back from the count.
  constexpr int kMostBytesPerRound = 20;
  for (int round = 0; round < 5; ++round) {
    const size_t before = count_of(VSD_IT_SENT);
    const auto heard = [&] { return count_of(VSD_IT_SENT) > before; };
    for (int bytes = 0; bytes < kMostBytesPerRound && !heard(); ++bytes) {
      uint8_t taken;
      ASSERT_EQ(::read(line.host_fd(), &taken, 1), 1);
      eventually(heard, 200);
    }
    EXPECT_TRUE(heard()) << "round " << round;
    // No room has come, so what was heard stems from the host's reading and not from a piece that
    // left the ring.
    EXPECT_EQ(kvax_vsd_tx_free(kPort), 0) << "the ring stays full";
  }
  EXPECT_TRUE(eventually([&] { return host_.take().empty() && kvax_vsd_tx_free(kPort) == 4095; }));
}

TEST_P(Channel, BelongsToOneUserPortAndKeepsItsSettings) {
  kvax_vsd_set_port_cfg(kPort, {.echo = VsdPortConfig::Echo::kOff});
  host_.send("unread");
  settle();
  // Attaching the channel elsewhere takes it from kPort. Its set_listener() then clears the ring
  // with "unread" in it and arms the channel for the next listener.
  ASSERT_EQ(VSD_Attach(VSD_UPORT_AT1, GetParam().channel), 0);
  EXPECT_EQ(kvax_vsd_tx_free(kPort), kVsdDetached);
  EXPECT_EQ(VSD_Attach(VSD_UPORT_AT1, HW_ASC_NULL), 0);
  host_.send("nobody's");
  settle();

  // Neither "unread" nor "nobody's" may turn up now: one was cleared with the ring, the other was
  // dropped while no port was attached. The echo setting is not part of what a detach resets.
  ASSERT_EQ(VSD_Reattach(kPort, GetParam().channel), 0);
  host_.send("AT");
  settle();
  EXPECT_EQ(read(), "AT");
  EXPECT_EQ(host_.take(), "");
}

TEST(Vsd, RefusesWhatIsNoPortAndSurvivesAFailedOpen) {
  EXPECT_EQ(VSD_Attach(VSD_UPORT_NULL, HW_ASC0), kVsdBadPort);
  EXPECT_EQ(VSD_Tx(VSD_UPORT_E{15}, util::as_bytes("x")), kVsdBadPort);
  EXPECT_EQ(VSD_Attach(kPort, VSD_LPORT_ATI3), -1);
  EXPECT_EQ(HW_ASC_Init(5), kHwAscBadChannel);

  // While another opener holds the device the open fails and gives its rings back, so the same
  // channel can be opened once the holder is gone.
  const int32_t holder = kvax_uart_open("/dev/tty1", 0);
  EXPECT_EQ(HW_ASC_Init(HW_ASC1), kHwAscOpenFailed);
  EXPECT_EQ(VSD_Attach(kPort, HW_ASC1), -1);
  kvax_uart_close(holder);
  EXPECT_EQ(VSD_Attach(kPort, HW_ASC1), 0);
  // Any flow value other than "none" and "unchanged" turns flow control on, so 5 shows up as
  // flow=1. Rate code 7 shows up as 9600.
  EXPECT_EQ(kvax_vsd_set_port_cfg(kPort, {.rate = 7, .format = 3, .flow = 5}), 0);
  EXPECT_EQ(support::control("uart 1"), "open=1 rate=9600 flow=1 parity=1 stop=1 bits=2 cts=1");
}

TEST(Vsd, OutputWhileAProgramHasThePortIsDroppedAndTheChannelGoesOn) {
  support::HostPort host("tty0");
  ASSERT_EQ(VSD_Attach(kPort, HW_ASC0), 0);
  const int32_t guest = kvax_uart_open("/dev/tty0", 0);
  VSD_Tx(kPort, util::as_bytes("lost"));
  // The channel has to try "lost" while the guest still has the port. A device that took nothing
  // reports nothing, so the task posts the completion itself; otherwise the channel would stay
  // busy and "back" would never leave.
  settle();
  kvax_uart_close(guest);
  VSD_Tx(kPort, util::as_bytes("back"));
  EXPECT_EQ(host.read_until("back"), "back");
}

TEST(Vsd, ASharedLineStaysUpWhileAnyServiceAssertsIt) {
  ASSERT_EQ(VSD_Attach(kPort, HW_ASC0), 0);
  const bool& state = atp::Channel::find(HW_ASC0)->notes().lines[2];
  kvax_vsd_set_line(kPort, 0x1, 0, true);
  kvax_vsd_set_line(kPort, 0x2, 0, true);
  // The other service, 0x2, still asserts the line, so it stays up until that one lets go too.
  kvax_vsd_set_line(kPort, 0x1, 0, false);
  EXPECT_TRUE(state);
  kvax_vsd_set_line(kPort, 0x2, 0, false);
  EXPECT_FALSE(state);
  EXPECT_EQ(kvax_vsd_set_line(kPort, 0x1, 4, true), kVsdUnsupported);
}

// Operations that no AT port uses, but that other consumers of an attached channel may.
TEST(Vsd, TheOtherConsumersOperationsActOnTheAttachedChannel) {
  support::HostPort host("tty0");
  ASSERT_EQ(VSD_Attach(kPort, HW_ASC0), 0);
  atp::Channel& channel = *atp::Channel::find(HW_ASC0);
  EXPECT_EQ(kvax_vsd_check(kPort), 0);

  ASSERT_EQ(kvax_vsd_set_lport_mode(kPort, {'A', 2, 3}, VsdReportMode::kAll, 7), 0);
  // UINT8_MAX and the two "unchanged" values must leave alone what the first call stored: 'A' and
  // 7.
  ASSERT_EQ(kvax_vsd_set_lport_mode(kPort, {UINT8_MAX, 2, 3}, VsdReportMode::kUnchanged,
                                    kVsdSpareModeUnchanged),
            0);
  uint8_t spare = 0;
  EXPECT_EQ(kvax_vsd_get_spare_mode(kPort, spare), 0);
  EXPECT_EQ(spare, 7);
  EXPECT_EQ(channel.notes().escape_character, 'A');
  EXPECT_EQ(channel.notes().escape_guard_time, 40) << "in units of 20";
  EXPECT_EQ(channel.notes().escape_timeout, 30) << "in units of 10";
  kvax_vsd_set_mode();
  EXPECT_TRUE(channel.notes().mode_flag);

  // Both start as false, so the first call is seen to set them and the second to clear them.
  bool first = false;
  bool second = false;
  EXPECT_EQ(kvax_vsd_get_line(kPort, first, second, false), 0);
  EXPECT_TRUE(first && second);
  EXPECT_EQ(kvax_vsd_get_line(kPort, first, second, true), 0);
  EXPECT_FALSE(first || second);

  KVAX_UART_CFG config{};
  EXPECT_EQ(kvax_vsd_ioctl(kPort, KVAX_UART_IOCTL_GET_CFG, &config), 0);
  EXPECT_THAT(support::control("uart 0"),
              testing::HasSubstr(" rate=" + std::to_string(config.rate)));

  host.send("abc");
  EXPECT_TRUE(eventually([] { return kvax_vsd_rx_count(kPort) == 3; }));
  EXPECT_EQ(read(), "abc");
  EXPECT_TRUE(kvax_vsd_rx_empty());
  VSD_Tx(kPort, util::as_bytes("out"));
  // The echo of "abc" was queued first and may still be in front.
  EXPECT_THAT(host.read_until("out"), testing::EndsWith("out")) << "after the echo";
  // Polled, because an empty ring is not enough: the channel counts as busy until the task has
  // handled the device's report on the last piece.
  EXPECT_TRUE(eventually([] { return kvax_vsd_tx_empty(HW_ASC0); }));
  EXPECT_TRUE(kvax_vsd_tx_empty(VSD_LPORT_ATI3)) << "no channel";
}

}  // namespace

/*
 * Tests the virtual serial driver and the client of the modem's AT service against a simulated
 * modem. The driver tests play both sides of device 2: the modem's through the registered
 * sio::Driver, the parser's through the m2m_vsd functions. The client tests steer the modem with
 * control(). Each of them starts by expecting a client that is not running, although the client is
 * state of the whole process.
 */
#include <vector>

#include "atp/modem/m2m_vsd.h"
#include "atp/modem/qmi_at_client.h"
#include "platform/linux/modem_channel.h"
#include "simulator/modem/at_parser.h"
#include "support/module_test.h"

namespace {

namespace dsm = platform::dsm;
namespace sio = platform::sio;
using support::control;
using ::testing::ElementsAre;
using ::testing::Pair;

class VirtualDevice : public testing::Test {
 protected:
  static constexpr sio::PortId kPort = m2m_vsd_dev2port_id(2);

  VirtualDevice() {
    m2m_vsd_driver_init();
    driver_ = sio::driver_of(kPort);
  }

  int open() {
    return driver_->open(
        {.port = kPort, .receive_queue = &received_, .transmit_queue = &to_send_, .pool = &pool_});
  }
  // Gives back the value as the driver left it, which shows the answer to a query.
  uint32_t ioctl(uint32_t command, uint32_t value = 0) {
    driver_->ioctl(kPort, sio::Command{command}, value);
    return value;
  }
  bool link(sio::PortId port) {
    // Recording has to begin before the link is made, since the kept commands are replayed inside
    // m2m_vsd_link_phy_dev().
    platform::host::on_port_control(port, [this](void*, sio::Command command, uint32_t& value) {
      commands_.emplace_back(static_cast<uint32_t>(command), value);
    });
    return m2m_vsd_link_phy_dev(2, port, this);
  }

  const sio::Driver* driver_;
  dsm::Item items_[4];
  dsm::Pool pool_{items_};
  dsm::Queue received_;
  dsm::Queue to_send_;
  std::vector<std::pair<uint32_t, uint32_t>> commands_;
};

TEST_F(VirtualDevice, ReplaysControlCommandsInTheFormOfItsPort) {
  EXPECT_FALSE(link(sio::kUart1));
  for (const sio::PortId port : {sio::kUart1, sio::kUsb0}) {
    ASSERT_EQ(open(), 0);
    EXPECT_NE(open(), 0);
    for (const uint32_t command : {80, 0, 1, 14, 6, 59}) ioctl(command, command + 100);
    EXPECT_EQ(ioctl(49), 1U);
    EXPECT_TRUE(link(port));
    EXPECT_FALSE(link(port));
    ioctl(6, 5);
    driver_->close(kPort, nullptr);
  }
  // Command 1 cancels the earlier 0, and 49 is answered without being kept. For the UART, 6 turns
  // into 48 with its argument 106, 14 is dropped, and 21 is added with the stored rate 17. For
  // USB, 6 and 14 stay and 80 is dropped.
  EXPECT_THAT(commands_,
              ElementsAre(Pair(1, 0), Pair(21, 17), Pair(48, 106), Pair(59, 0), Pair(80, 180),
                          Pair(48, 5),  // The UART's end here.
                          Pair(1, 0), Pair(6, 106), Pair(14, 114), Pair(59, 0), Pair(6, 5)));
}

TEST_F(VirtualDevice, CarriesBytesAcrossItemsAndGivesEveryItemBack) {
  std::vector<uint8_t> bytes(5000);
  // The period of 251 does not divide the item size of 1024, so the four items start with
  // different values and a swapped one would show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 251);
  EXPECT_EQ(m2m_vsd_rx_usr_data(2, bytes), 0U);
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(m2m_vsd_rx_usr_data(2, bytes), 4096U);
  EXPECT_EQ(m2m_vsd_get_pool_free_size(2), 0U);
  while (dsm::Item* item = received_.pop()) driver_->transmit(kPort, item);

  std::vector<uint8_t> back;
  // 700 does not divide 1024, so reads stop inside items and run across their ends.
  uint8_t piece[700];
  while (const size_t count = m2m_vsd_tx_usr_data(2, piece))
    back.insert(back.end(), piece, piece + count);
  bytes.resize(4096);
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(m2m_vsd_get_pool_free_size(2), 4096U);
}

TEST(QmiAtClient, SendsTypedCommands) {
  using enum QmiAtResult;
  for (const auto code : {modem::at::TypedCode::kGpio, modem::at::TypedCode::kFtpClose}) {
    modem::at::add_typed_command(code, [](auto text) { return "<" + std::string(text) + ">"; });
  }
  // Holds five characters and the terminator, so "<1,0,1>" is cut to "<1,0,".
  char reply[6] = "";
  EXPECT_EQ(m2m_qmi_at_send_cmd("at#gpio=1,0", reply), kUnavailable);
  ASSERT_TRUE(m2m_qmi_at_clnt());

  const std::tuple<const char*, QmiAtResult, const char*> kCases[] = {
      {"AT#GPIO=1,0", kOk, "<1,0>"}, {"at#gpio=1,0,1", kOk, "<1,0,"}, {"at#ftpclose=1", kOk, "<>"},
      {"at#ftpcwd=x", kRefused, ""}, {"at+csq", kUnavailable, ""},    {"a", kUnavailable, ""},
  };
  for (const auto& [text, result, expected] : kCases) {
    // A command that fails leaves the reply as it was, so old text has to be cleared to compare
    // with "".
    reply[0] = '\0';
    EXPECT_EQ(m2m_qmi_at_send_cmd(text, reply), result) << text;
    EXPECT_STREQ(reply, expected);
  }

  m2m_qmi_lwm2m_send_ind(Lwm2mNotice::kRing, "REG");
  m2m_qmi_lwm2m_send_ind(Lwm2mNotice::kOther, std::string(40, 'x'));
  EXPECT_EQ(control("at notices"), "14:REG 18:" + std::string(32, 'x'));

  control("fault modem silent vendor");
  EXPECT_EQ(m2m_qmi_at_send_cmd("at#gpio=1,0"), kNoAnswer);
}

TEST(QmiAtClient, StartsAtALaterTryAndThenHearsOfTheFunctionLevel) {
  control("fault modem refuse vendor");
  EXPECT_FALSE(m2m_qmi_at_clnt());
  control("fault modem normal vendor");
  ASSERT_TRUE(m2m_qmi_at_clnt());

  static uint32_t heard = 1;
  m2m_qmi_at_set_cfun_cb([](uint32_t level, bool) { heard = level; });
  (new modem::at::Port([](std::string_view) {}))->receive("AT+CFUN=4\r");
  // The level arrives on the QMI thread, so the test has to wait for it.
  EXPECT_TRUE(support::eventually([] { return heard == 4; }));
}

}  // namespace

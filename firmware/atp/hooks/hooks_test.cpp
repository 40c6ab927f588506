// What depends on the board. tests/system/test_ports.py has the hooks on an ordinary one.
#include "atp/hooks/hooks.h"

#include "atp/serial/port_config.h"
#include "kvax/os/task.h"
#include "kvax/uart.h"
#include "simulator/factory_record.h"
#include "support/host_port.h"

namespace {

using support::control;

void start_board(uint8_t variant) {
  simulator::write_factory_record({.factory_id = {1}, .hardware_variant = variant});
  qti_bridge_init();
}

// What a host gets that has pin 3 high, with flow control on.
std::string sent_while_cts_is_off(support::HostPort& host) {
  const int32_t handle = kvax_uart_open("/dev/tty0", 0);
  kvax_uart_ioctl(handle, KVAX_UART_IOCTL_SET_TX_TIMEOUT, 100);
  kvax_uart_ioctl(handle, KVAX_UART_IOCTL_SET_FCTL, 1);
  control("pin 3 1");
  kvax_uart_write(handle, "held", 4);
  return host.take();
}

TEST(Hooks, ABoardWithoutFlowLinesWatchesAPin) {
  support::HostPort host("tty0");
  start_board(0x12);
  EXPECT_EQ(sent_while_cts_is_off(host), "");
  EXPECT_EQ(control("pin 2"), "out 0");
  control("pin 3 0");
  EXPECT_EQ(host.read_until("held"), "held");
  EXPECT_EQ(kvax_uart_get_ipr(platform::sio::kUart2), 11) << "the board's default is 9600 bit/s";
  EXPECT_EQ(kvax_uart_get_ipr(platform::sio::kUsb0), 17);
}

TEST(Hooks, OtherBoardsLeaveThePinsAlone) {
  support::HostPort host("tty0");
  start_board(0x03);
  EXPECT_EQ(sent_while_cts_is_off(host), "held");
  EXPECT_EQ(control("pin 2"), "in 0");
}

}  // namespace

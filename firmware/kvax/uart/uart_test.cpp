#include "kvax/uart.h"

#include "kvax/os/heap.h"
#include "kvax/os/task.h"
#include "kvax/os/timer.h"
#include "kvax/uart/port_users.h"
#include "support/host_port.h"

namespace {

using support::eventually;

std::string read(int32_t handle, size_t size) {
  std::string bytes(size, '\0');
  bytes.resize(static_cast<size_t>(std::max(kvax_uart_read(handle, bytes.data(), size), 0)));
  return bytes;
}

KVAX_UART_CFG config_of(int32_t handle) {
  KVAX_UART_CFG config{};
  EXPECT_EQ(kvax_uart_ioctl(handle, KVAX_UART_IOCTL_GET_CFG, &config), 0);
  return config;
}

void count_received(int32_t, uint32_t event, uint32_t, void* data, void* total) {
  if (event == KVAX_UART_RX_EVENT) *static_cast<uint32_t*>(total) += *static_cast<uint32_t*>(data);
}

TEST(Uart, OpensByPathAndLeavesNothingBehind) {
  const size_t available = kvax::heap_usage().available;
  for (const char* path : {"/dev/tty24", "/dev/tty2", "/dev/tty-1", "/dev/Tty0", "/dev/tt", ""}) {
    EXPECT_EQ(kvax_uart_open(path, 0), -1) << path;
  }
  for (unsigned allocation = 1;; ++allocation) {
    platform::host::fail_allocation_at(allocation);
    const int32_t handle = kvax_uart_open("/dev/TTY", 0);
    if (handle == -1) continue;
    platform::host::fail_allocation_at(0);
    EXPECT_EQ(kvax_uart_open("/dev/tty0", 0), -1);
    EXPECT_EQ(kvax_uart_close(handle), 0);
    EXPECT_EQ(kvax_uart_close(handle), -1);
    break;
  }
  EXPECT_EQ(kvax::heap_usage().available, available);
}

TEST(Uart, ARefusedSettingChangesNothing) {
  const int32_t handle = kvax_uart_open("/dev/tty1", 0);
  KVAX_UART_CFG wanted = config_of(handle);
  wanted.rate = 9600;
  wanted.parity = 4;
  EXPECT_EQ(kvax_uart_ioctl(handle, KVAX_UART_IOCTL_SET_CFG, &wanted), -1);
  EXPECT_EQ(kvax_uart_ioctl(handle, KVAX_UART_IOCTL_SET_SPEED, 0), -1);
  EXPECT_EQ(kvax_uart_ioctl(handle, KVAX_UART_IOCTL_SET_FCTL, 257), -1);
  EXPECT_EQ(kvax_uart_ioctl(handle, KVAX_UART_IOCTL_GET_BITS, nullptr), -1);
  EXPECT_EQ(kvax_uart_ioctl(handle, 23, &wanted), -1);
  EXPECT_EQ(kvax_uart_ioctl(handle, KVAX_UART_IOCTL_SET_STOP, 3), 0);
  EXPECT_EQ(support::control("uart 1"), "open=1 rate=115200 flow=0 parity=0 stop=3 bits=3 cts=1");
}

TEST(Uart, NewBytesNeverReplaceUnreadOnes) {
  support::HostPort host("tty0");
  const int32_t handle = kvax_uart_open("/dev/tty0", 0);
  host.send("first");
  EXPECT_EQ(read(handle, 2), "fi");
  host.send("second");
  kvax::sleep_ms(100);
  EXPECT_EQ(read(handle, 100), "rst");
  EXPECT_EQ(read(handle, 100), "second");

  EXPECT_EQ(kvax_uart_write(handle, "out", 3), 3);
  EXPECT_EQ(host.read_until("out"), "out");
  kvax_uart_ioctl(handle, KVAX_UART_IOCTL_SET_LOOPBACK, 1);
  kvax_uart_write(handle, "loop", 4);
  EXPECT_EQ(read(handle, 100), "loop");
}

TEST(Uart, AReadEndsAtItsTimeOutOrAtTheClose) {
  const int32_t handle = kvax_uart_open("/dev/tty0", 0);
  kvax_uart_ioctl(handle, KVAX_UART_IOCTL_SET_RX_TIMEOUT, 500);
  const uint64_t start = kvax::uptime_ms();
  char byte = 0;
  EXPECT_EQ(kvax_uart_read(handle, &byte, 1), 0);
  EXPECT_NEAR(static_cast<double>(kvax::uptime_ms() - start), 500, 20);

  kvax_uart_ioctl(handle, KVAX_UART_IOCTL_SET_RX_TIMEOUT, 0);
  int32_t result = 0;
  const auto reader = [&] { result = kvax_uart_read(handle, &byte, 1); };
  kvax::Task task;
  ASSERT_TRUE(task.create({.name = "reader", .priority = 100, .stack_size = 2048}, reader));
  kvax::sleep_ms(100);
  kvax_uart_close(handle);
  EXPECT_TRUE(eventually([&] { return result == -1; }));
}

TEST(Uart, AChannelMakesWayForOneUserAndGetsItsPortBack) {
  support::HostPort host("tty0");
  const int32_t channel = kvax_uart_open("/dev/tty0", kvax::kOpenedByChannel);
  uint32_t received = 0;
  const KVAX_UART_CFG own{
      .rate = 9600, .flow_control = 1, .callback = count_received, .user = &received};
  ASSERT_EQ(kvax_uart_ioctl(channel, KVAX_UART_IOCTL_SET_CFG, &own), 0);

  const int32_t guest = kvax_uart_open("/dev/tty0", 0);
  EXPECT_EQ(kvax_uart_open("/dev/tty0", 0), -1);
  EXPECT_EQ(kvax_uart_write(channel, "x", 1), -1);
  EXPECT_THAT(support::control("uart 0"), testing::HasSubstr("rate=115200 flow=0"));
  host.send("guest's");
  EXPECT_EQ(read(guest, 5), "guest");
  EXPECT_EQ(kvax_uart_close(guest), 0);

  EXPECT_THAT(support::control("uart 0"), testing::HasSubstr("rate=9600 flow=1"));
  host.send("AT");
  EXPECT_TRUE(eventually([&] { return received == 2; }));
  EXPECT_EQ(read(channel, 100), "AT");

  const std::string more_than_a_pty_holds(1'000'000, '.');
  kvax_uart_write(channel, more_than_a_pty_holds.data(), more_than_a_pty_holds.size());
  EXPECT_EQ(kvax_uart_open("/dev/tty0", 0), -1);
}

}  // namespace

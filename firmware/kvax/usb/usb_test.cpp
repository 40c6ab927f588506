#include "kvax/usb.h"

#include "kvax/os/task.h"
#include "kvax/uart/port_users.h"
#include "platform/usb_serial.h"
#include "support/host_port.h"

namespace {

using support::eventually;

std::string read(int32_t handle, size_t size) {
  std::string bytes(size, '\0');
  bytes.resize(static_cast<size_t>(std::max(kvax_usb_read(handle, bytes.data(), size), 0)));
  return bytes;
}

// Bytes that were reported, by event.
struct Counts {
  void listen(int32_t handle) {
    const auto count = [](int32_t, uint32_t event, uint32_t, void* data, void* self) {
      static_cast<Counts*>(self)->bytes[event] += *static_cast<uint32_t*>(data);
    };
    const KVAX_USB_CFG config{count, this};
    EXPECT_EQ(kvax_usb_ioctl(handle, KVAX_USB_IOCTL_SET_CFG, &config), 0);
  }

  size_t bytes[2] = {};
};

std::string numbers(size_t size) {
  std::string text;
  for (unsigned number = 0; text.size() < size; ++number) text += std::to_string(number) + ' ';
  return text + "end";
}

TEST(Usb, OpensByPath) {
  EXPECT_EQ(kvax_usb_open("/dev/USB8", 0), -1);
  const int32_t handle = kvax_usb_open("/dev/usb3", 0);
  void* block = nullptr;
  ASSERT_EQ(kvax_usb_ioctl(handle, KVAX_USB_IOCTL_GET_DEV_HANDLE, &block), 0);
  EXPECT_EQ(static_cast<platform::usb_serial::OpenBlock*>(block)->port, 515);
  EXPECT_EQ(kvax_usb_ioctl(handle, 7, &block), -1);
  EXPECT_EQ(kvax_usb_open("/dev/USB3", 0), -1);
  EXPECT_EQ(kvax_usb_close(handle), 0);
  EXPECT_EQ(kvax_usb_write(handle, "x", 1), -1);
}

TEST(Usb, ASlowSideHoldsTheOtherBackAndNothingIsLost) {
  support::HostPort host("usb0");
  const int32_t handle = kvax_usb_open("/dev/USB0", 0);
  Counts counts;
  counts.listen(handle);

  const std::string input = numbers(10'000);
  host.send(input);
  kvax::sleep_ms(1000);
  EXPECT_LT(counts.bytes[KVAX_USB_RX_EVENT], input.size());
  std::string received;
  EXPECT_TRUE(eventually([&] { return (received += read(handle, 333)) == input; }));

  const std::string output = numbers(200'000);
  const auto writer = [&] { kvax_usb_write(handle, output.data(), output.size()); };
  kvax::Task task;
  ASSERT_TRUE(task.create({.name = "writer", .priority = 100, .stack_size = 2048}, writer));
  kvax::sleep_ms(1000);
  EXPECT_TRUE(task.alive());
  EXPECT_TRUE(host.read_until("end") == output);
  EXPECT_EQ(counts.bytes[KVAX_USB_TX_EVENT], output.size());
}

TEST(Usb, AChannelMakesWayForOneUserAndGetsItsPortBack) {
  support::HostPort host("usb1");
  const int32_t channel = kvax_usb_open("/dev/USB1", kvax::kOpenedByChannel);
  Counts counts;
  counts.listen(channel);

  const int32_t guest = kvax_usb_open("/dev/USB1", 0);
  EXPECT_EQ(kvax_usb_open("/dev/USB1", 0), -1);
  host.send("guest's");
  EXPECT_TRUE(eventually([&] { return read(guest, 5) == "guest"; }));
  EXPECT_EQ(kvax_usb_close(guest), 0);

  host.send("AT");
  EXPECT_TRUE(eventually([&] { return counts.bytes[KVAX_USB_RX_EVENT] == 2; }));
  EXPECT_EQ(read(channel, 100), "AT");
}

}  // namespace

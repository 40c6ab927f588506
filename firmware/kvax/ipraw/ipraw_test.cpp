#include "kvax/ipraw.h"

#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "kvax/os/testing.h"
#include "kvax/pdp/testing.h"

namespace kvax::testing {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;

// An ICMP echo request. The host fills in the length and the checksum of the IP header.
std::string ping(const std::string& from, const std::string& to) {
  const auto bytes = [](const std::string& text) {
    return std::string(util::as_text(platform::net::IpAddress::parse(text)->bytes()));
  };
  return "\x45\0\0\0\0\0\0\0\x40\x01\0\0"s + bytes(from) + bytes(to) + "\x08\0\xF7\xFE\0\0\0\x01"s;
}

class IpRaw : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kvax_ipraw_open(&handle_, note, this), KVAX_SUCCESS); }

  static void note(KVAX_IPRAW_HANDLE, uint32_t, uint16_t count, void* context) {
    static_cast<IpRaw*>(context)->counts_.push_back(count);
  }

  int32_t write(const std::string& packet) {
    return kvax_ipraw_write(handle_, packet.data(), packet.size());
  }
  std::string read() {
    char packet[256];
    const int32_t size = kvax_ipraw_read(handle_, packet, sizeof packet);
    return size < 0 ? "(failed)" : std::string(packet, size);
  }

  KVAX_IPRAW_HANDLE handle_ = nullptr;
  std::vector<int> counts_;
};

TEST_F(IpRaw, APacketComesBackThroughTheTunnelAndIsAnnouncedUntilItIsRead) {
  UdpPeer peer;
  peer.serve(1);
  bring_up(1);
  ASSERT_EQ(kvax_ipraw_setup(handle_, KVAX_IPRAW_IPV4, 500, 1), KVAX_SUCCESS);
  const std::string packet = ping(address_of(1), "10.0.0.1");
  EXPECT_EQ(write(packet), 28);
  EXPECT_EQ(peer.receive(), packet);

  peer.reply(std::string(120, 'p'));
  sleep_ms(2500);
  EXPECT_EQ(read(), std::string(120, 'p'));
  EXPECT_EQ(read(), "(failed)");
  sleep_ms(2000);
  EXPECT_THAT(counts_, ElementsAre(120, 120));

  EXPECT_EQ(kvax_ipraw_close(handle_), KVAX_SUCCESS);
  EXPECT_EQ(kvax_ipraw_close(handle_), KVAX_FAILURE);
  EXPECT_EQ(write(packet), -1);
  EXPECT_EQ(support::control("count sockets"), "0");
}

// Takes CAP_NET_RAW out of the effective set of this thread, which runs every task, and gives it
// back afterwards when it was there.
class WithoutRawSockets {
 public:
  WithoutRawSockets() {
    capget(&header_, before_);
    __user_cap_data_struct less[kWords];
    std::copy(std::begin(before_), std::end(before_), std::begin(less));
    less[CAP_NET_RAW / kBits].effective &= ~(1U << CAP_NET_RAW % kBits);
    EXPECT_EQ(capset(&header_, less), 0);
  }
  ~WithoutRawSockets() { capset(&header_, before_); }

  bool had_them() const {
    return before_[CAP_NET_RAW / kBits].effective & 1U << CAP_NET_RAW % kBits;
  }

 private:
  static constexpr int kWords = _LINUX_CAPABILITY_U32S_3;
  static constexpr int kBits = 32;
  static int capget(__user_cap_header_struct* header, __user_cap_data_struct* data) {
    return static_cast<int>(::syscall(SYS_capget, header, data));
  }
  static int capset(__user_cap_header_struct* header, const __user_cap_data_struct* data) {
    return static_cast<int>(::syscall(SYS_capset, header, data));
  }

  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct before_[kWords] = {};
};

// A host that refuses raw sockets fails the setup, whose socket then goes with the handle, and
// the tunnel of another cid still works; one that allows them answers a ping itself.
TEST_F(IpRaw, WithoutATunnelTheHostAnswersIfItAllowsRawSocketsAndElseTheSetupFails) {
  bring_up(1);
  bool allowed = false;
  {
    const WithoutRawSockets denied;
    allowed = denied.had_them();
    EXPECT_EQ(kvax_ipraw_setup(handle_, KVAX_IPRAW_IPV4, 0, 1), KVAX_FAILURE);
    EXPECT_EQ(write(ping(address_of(1), "127.0.0.1")), -1);
  }
  EXPECT_EQ(kvax_ipraw_close(handle_), KVAX_SUCCESS);
  EXPECT_EQ(support::control("count sockets"), "0");
  ASSERT_EQ(kvax_ipraw_open(&handle_, note, this), KVAX_SUCCESS);
  UdpPeer peer;
  peer.serve(2);
  bring_up(2);
  ASSERT_EQ(kvax_ipraw_setup(handle_, KVAX_IPRAW_IPV4, 0, 2), KVAX_SUCCESS);
  EXPECT_EQ(write(ping(address_of(2), "10.0.0.1")), 28);
  EXPECT_EQ(peer.receive(), ping(address_of(2), "10.0.0.1"));
  ASSERT_EQ(kvax_ipraw_close(handle_), KVAX_SUCCESS);
  if (!allowed) {
    std::puts("This host refuses raw sockets: its own answer was not asked for.");
    return;
  }

  ASSERT_EQ(kvax_ipraw_open(&handle_, note, this), KVAX_SUCCESS);
  ASSERT_EQ(kvax_ipraw_setup(handle_, KVAX_IPRAW_IPV4, 0, 1), KVAX_SUCCESS);
  EXPECT_EQ(write(ping(address_of(1), "127.0.0.1")), 28);
  // From the addresses on: the same packet as an echo reply.
  EXPECT_EQ(read().substr(12),
            ping("127.0.0.1", address_of(1)).substr(12, 8) + "\0\0\xFF\xFE\0\0\0\x01"s);
}

TEST_F(IpRaw, AHandleIsSetUpOnce) {
  KVAX_IPRAW_HANDLE twin = this;
  EXPECT_EQ(kvax_ipraw_open(&twin, note, this), KVAX_FAILURE);
  EXPECT_EQ(twin, nullptr);

  EXPECT_EQ(kvax_ipraw_setup(handle_, KVAX_IPRAW_IPV4, 0, 0), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_ipraw_setup(handle_, 2, 0, 1), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_ipraw_get_setup(handle_, nullptr, nullptr, nullptr), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_ipraw_setup(handle_, KVAX_IPRAW_IPV6, 70, 3), KVAX_FAILURE) << "the cid is down";
  EXPECT_EQ(kvax_ipraw_setup(handle_, KVAX_IPRAW_IPV4, 0, 1), KVAX_BAD_ARGUMENT);

  uint8_t version = 0, cid = 0;
  uint16_t timeout = 0;
  EXPECT_EQ(kvax_ipraw_get_setup(handle_, &version, &timeout, &cid), KVAX_SUCCESS);
  EXPECT_EQ(std::tuple(version, timeout, cid), std::tuple(1, 70, 3));
}

}  // namespace
}  // namespace kvax::testing

#include "kvax/ipraw.h"

#include <netinet/in.h>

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

TEST_F(IpRaw, WithoutATunnelTheHostAnswersIfItAllowsRawSockets) {
  const bool allowed = !!platform::host::UniqueFd(::socket(AF_PACKET, SOCK_DGRAM, 0));
  bring_up(1);
  ASSERT_EQ(kvax_ipraw_setup(handle_, KVAX_IPRAW_IPV4, 0, 1),
            allowed ? KVAX_SUCCESS : KVAX_FAILURE);
  EXPECT_EQ(write(ping(address_of(1), "127.0.0.1")), allowed ? 28 : -1);
  if (allowed) {
    // From the addresses on: the same packet as an echo reply.
    EXPECT_EQ(read().substr(12),
              ping("127.0.0.1", address_of(1)).substr(12, 8) + "\0\0\xFF\xFE\0\0\0\x01"s);
  }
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

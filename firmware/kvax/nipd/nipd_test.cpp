#include "kvax/nipd/nipd.h"

#include "kvax/os/testing.h"
#include "kvax/pdp/testing.h"

namespace kvax::testing {
namespace {

using namespace std::string_literals;
using support::control;
using ::testing::ElementsAre;

constexpr uint8_t kCid = 2;

class Nipd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kvax_nipd_init(&handle_, note, this), KVAX_SUCCESS);
    ASSERT_EQ(kvax_pdp_type_set(nullptr, kCid, KVAX_PDP_TYPE_NON_IP), KVAX_SUCCESS);
    peer_.serve(kCid);
  }

  static void note(KVAX_NIPD_HANDLE, uint32_t event, const uint8_t* data, uint32_t length,
                   uint8_t cid, void* context) {
    const char* const kNames[] = {"up", "down", "data "};
    EXPECT_EQ(cid, kCid);
    static_cast<Nipd*>(context)->events_.push_back(kNames[event] +
                                                   std::string(data, data + length));
  }

  std::vector<std::string> events() {
    sleep_ms(1000);
    return std::exchange(events_, {});
  }

  KVAX_RESULT_E activate(uint8_t cid = kCid, bool exception = false) {
    return kvax_nipd_activate(handle_, cid, "meter", "secret", exception);
  }
  KVAX_RESULT_E send(const std::string& packet, uint8_t cid = kCid) {
    return kvax_nipd_send(handle_, cid, util::as_bytes(packet).data(), packet.size());
  }
  int status(uint8_t cid = kCid) {
    uint8_t connected = 9;
    return _kvax_nipd_get_status_cid(handle_, cid, &connected) == KVAX_SUCCESS ? connected : -1;
  }

  KVAX_NIPD_HANDLE handle_ = nullptr;
  UdpPeer peer_;
  std::vector<std::string> events_;
};

TEST_F(Nipd, PacketsCrossBothWays) {
  ASSERT_EQ(activate(), KVAX_SUCCESS);
  EXPECT_EQ(send("too early"), KVAX_FAILURE);
  EXPECT_EQ(activate(), KVAX_FAILURE) << "no second call over one that is connecting";
  EXPECT_THAT(events(), ElementsAre("up"));
  EXPECT_EQ(status(), 1);

  EXPECT_EQ(send("up\0link"s), KVAX_SUCCESS);
  EXPECT_EQ(peer_.receive(), "up\0link"s);
  peer_.reply("one");
  peer_.reply("t\0o"s);
  EXPECT_THAT(events(), ElementsAre("data one", "data t\0o"s));
  EXPECT_EQ(send(std::string(1501, 'x')), KVAX_FAILURE);

  EXPECT_EQ(kvax_nipd_deactivate(handle_, kCid), KVAX_SUCCESS);
  EXPECT_THAT(events(), ElementsAre("down"));
}

TEST_F(Nipd, TheExceptionFlagLastsForOneCall) {
  for (const bool exception : {true, false}) {
    ASSERT_EQ(activate(kCid, exception), KVAX_SUCCESS);
    events();
    EXPECT_EQ(send("alarm"), KVAX_SUCCESS);
    EXPECT_EQ(control("data call 2"),
              "apn=admin user=meter exceptions=" + std::to_string(exception));
    control(exception ? "data lose-address 2" : "data drop 2");
    EXPECT_THAT(events(), ElementsAre("down"));
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(send("late"), KVAX_BAD_ARGUMENT);
  }
}

TEST_F(Nipd, OnlyANonIpProfileWithAnApnIsDialled) {
  kvax_pdp_APN_set(nullptr, kCid, "");
  for (const uint8_t cid : {1, 2, 3, 25}) EXPECT_EQ(activate(cid, true), KVAX_FAILURE) << cid;
  EXPECT_THAT(events(), ElementsAre());
  EXPECT_EQ(send("x", 25), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(status(25), -1);
  EXPECT_EQ(kvax_nipd_deactivate(handle_, 255), KVAX_SUCCESS);
}

}  // namespace
}  // namespace kvax::testing

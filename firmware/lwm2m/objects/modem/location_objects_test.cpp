#include "lwm2m/objects/modem/location_objects.h"

#include "lwm2m/client/testing.h"

namespace lwm2m::objects {
namespace {

using testing::ClientTest;

class Location : public ClientTest {
 protected:
  void start(Profile profile) {
    boot_registered();
    objects.emplace(profile, fixes);
    ASSERT_EQ(define_location_objects(*client, *objects), Result::kSuccess);
  }
  void TearDown() override {
    fixes.stop();
    ClientTest::TearDown();
  }

  Value read(const Path& path) {
    Value value;
    EXPECT_EQ(Lwm2mClient_Read(*client, path, value), Code::kContent);
    return value;
  }
  std::vector<uint8_t> velocity() {
    const Value value = read({6, 0, 4});
    return {value.bytes().begin(), value.bytes().end()};
  }

  GnssFixStore fixes;
  std::optional<LocationObjects> objects;
};

TEST_F(Location, ReadsZerosBeforeTheFirstFix) {
  start(Profile::kTmo);
  for (const int32_t resource : {0, 1, 2, 3, 6}) {
    const Value value = read({6, 0, resource});
    EXPECT_EQ(value.size(), 4u) << resource;
    EXPECT_EQ(value.view().real(), 0.0) << resource;
  }
  EXPECT_EQ(read({6, 0, 5}).size(), 8u);
  EXPECT_EQ(read({6, 0, 5}).view().integer(), 0);
  EXPECT_EQ(velocity(), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(server.put("/6/0/0", "1").code, 405);
  EXPECT_NE(Lwm2mClient_CheckPath(*client, {33209, 0}), Result::kSuccess) << "the maker's alone";
}

TEST_F(Location, FollowsTheFixesOfTheModem) {
  start(Profile::kVarlo);
  ASSERT_TRUE(fixes.start());
  support::control(
      "gnss fix lat=45.5 lon=-9.25 alt=120 unc=7.5 speed=258 heading=300 time=1700000000999");
  ASSERT_TRUE(support::eventually([this] { return fixes.fix().timestamp_valid != 0; }));
  EXPECT_EQ(read({6, 0, 0}).view().real(), 45.5);
  EXPECT_EQ(read({6, 0, 1}).view().real(), -9.25);
  EXPECT_EQ(read({6, 0, 2}).view().real(), 120.0);
  EXPECT_EQ(read({6, 0, 3}).view().real(), 7.5);
  EXPECT_EQ(read({6, 0, 5}).view().integer(), 1700000000);
  EXPECT_EQ(read({6, 0, 6}).view().real(), 258.0);
  EXPECT_EQ(velocity(), (std::vector<uint8_t>{1, 44, 1, 2}));
  EXPECT_EQ(server.get("/6/0/5").payload, "1700000000");

  // The speed comes from both components once there are two.
  support::control("gnss fix lat=45.5 speed=3 vspeed=4 heading=10.4 time=1700000001000");
  ASSERT_TRUE(support::eventually([this] { return fixes.fix().velocity_3d_valid != 0; }));
  EXPECT_EQ(read({6, 0, 6}).view().real(), 5.0);
  EXPECT_EQ(velocity(), (std::vector<uint8_t>{0, 10, 0, 5}));

  // Without a velocity, the last one stays.
  support::control("gnss fix lat=1 time=1700000002000");
  ASSERT_TRUE(support::eventually([this] { return fixes.fix().velocity_valid == 0; }));
  EXPECT_EQ(velocity(), (std::vector<uint8_t>{0, 10, 0, 5}));
  EXPECT_EQ(read({6, 0, 6}).view().real(), 0.0);
}

TEST_F(Location, RefusesAVelocityThatIsNotHorizontalAlone) {
  start(Profile::kVarlo);
  KVAX_GNSS_FIX fix = {};
  fix.velocity_valid = 1;
  fix.velocity.type = 1;
  fix.velocity.speed = 10;
  fixes.store(fix);
  Value value;
  EXPECT_EQ(Lwm2mClient_Read(*client, {6, 0, 4}, value), Code::kInternalError);
  EXPECT_FALSE(encode_horizontal_velocity(1, 0, 0));
  EXPECT_EQ(encode_horizontal_velocity(0, 511, 65535), (std::array<uint8_t, 4>{1, 255, 255, 255}));
}

TEST_F(Location, KeepsTheCellBasedPositionThatAServerWrites) {
  start(Profile::kVarlo);
  EXPECT_EQ(server.put("/33209/0/12", "50").code, 204);
  const Value accuracy = read({33209, 0, 12});
  EXPECT_EQ(accuracy.size(), 4u);
  EXPECT_EQ(accuracy.view().integer(), 50);
  EXPECT_EQ(server.get("/33209/0/12").payload, "50");

  EXPECT_EQ(server.put("/33209/0/10", "45.25").code, 204);
  const Value latitude = read({33209, 0, 10});
  EXPECT_EQ(latitude.size(), 4u);
  EXPECT_EQ(latitude.view().real(), 45.25);

  EXPECT_EQ(Lwm2mClient_Write(*client, {33209, 0, 15}, ValueView::of(int8_t{-2})), Code::kChanged);
  EXPECT_EQ(read({33209, 0, 15}).view().integer(), -2);
  EXPECT_EQ(Lwm2mClient_Write(*client, {33209, 0, 14}, ValueView::of(int64_t{0x100000007})),
            Code::kChanged);
  EXPECT_EQ(read({33209, 0, 14}).view().integer(), 7) << "the low 32 bits";
  EXPECT_EQ(Lwm2mClient_Write(*client, {33209, 0, 10}, ValueView("x")), Code::kInternalError);
  EXPECT_EQ(server.remove("/33209/0").code, 405) << "its one instance stays";
}

}  // namespace
}  // namespace lwm2m::objects

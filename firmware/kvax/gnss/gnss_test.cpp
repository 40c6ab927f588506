#include "kvax/gnss.h"

#include <string>
#include <vector>

#include "kvax/os/testing.h"
#include "support/module_test.h"

namespace kvax::gnss {
namespace {

using support::control;
using support::eventually;

class Gnss : public testing::LeakCheckedTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(kvax_gnss_init(&handle_, note, this), KVAX_SUCCESS);
    ASSERT_EQ(kvax_gnss_enable(handle_, KVAX_GNSS_POSITION_SERVICE), KVAX_SUCCESS);
    ASSERT_EQ(kvax_gnss_start(handle_), KVAX_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(kvax_gnss_deinit(handle_), KVAX_SUCCESS);
    LeakCheckedTest::TearDown();
  }

  static void note(void*, uint32_t event, uint32_t size, void* record, void* context) {
    EXPECT_EQ(event, uint32_t{KVAX_GNSS_POSITION_EVENT});
    EXPECT_EQ(size, sizeof(KVAX_GNSS_FIX));
    static_cast<Gnss*>(context)->fixes_.push_back(*static_cast<KVAX_GNSS_FIX*>(record));
  }

  // The fix that the report becomes, or nothing.
  std::optional<KVAX_GNSS_FIX> fix(const std::string& fields) {
    const size_t before = fixes_.size();
    control("gnss fix " + fields);
    if (!eventually([&] { return fixes_.size() > before; }, 1000)) return std::nullopt;
    return fixes_.back();
  }

  KVAX_GNSS_HANDLE handle_ = nullptr;
  std::vector<KVAX_GNSS_FIX> fixes_;
};

TEST_F(Gnss, ReportsBecomeFixesFieldForField) {
  EXPECT_EQ(control("gnss state"), "mode 4 interval 2000; mask 1 session 0 interval 3000");
  const auto full =
      fix("lat=48.1372 lon=11.5756 alt=519.5 unc=3.5 speed=1.25 heading=270 vspeed=-0.5 "
          "time=1767225600123");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->latitude_valid + full->longitude_valid + full->altitude_valid +
                full->uncertainty_valid + full->velocity_valid + full->timestamp_valid +
                full->velocity_3d_valid,
            7);
  EXPECT_DOUBLE_EQ(full->latitude, 48.1372);
  EXPECT_DOUBLE_EQ(full->longitude, 11.5756);
  EXPECT_DOUBLE_EQ(full->altitude, 519.5);
  EXPECT_DOUBLE_EQ(full->uncertainty, 3.5);
  EXPECT_EQ(full->velocity.type, 0);
  EXPECT_DOUBLE_EQ(full->velocity.speed, 1.25);
  EXPECT_DOUBLE_EQ(full->velocity.heading, 270);
  EXPECT_EQ(full->timestamp, 1767225600123u);
  EXPECT_DOUBLE_EQ(full->velocity_3d.horizontal, 1.25);
  EXPECT_DOUBLE_EQ(full->velocity_3d.vertical, -0.5);
  EXPECT_DOUBLE_EQ(full->velocity_3d.reserved, 0.0);

  // What a report lacks is flagged, and keeps what the last fix had.
  const auto partial = fix("lat=1.5 speed=2");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->latitude_valid, 1);
  EXPECT_EQ(partial->altitude_valid + partial->longitude_valid + partial->velocity_3d_valid, 0);
  EXPECT_DOUBLE_EQ(partial->altitude, 519.5);
  EXPECT_EQ(partial->velocity_valid, 1);
  EXPECT_DOUBLE_EQ(partial->velocity.speed, 2);
}

TEST_F(Gnss, ReportsOfOtherSessionsFailuresAndDisabledHandlesAreDropped) {
  EXPECT_FALSE(fix("lat=1 session=9"));
  EXPECT_FALSE(fix("lat=1 status=2"));
  EXPECT_TRUE(fix("lat=1"));
  EXPECT_EQ(kvax_gnss_stop(handle_), KVAX_SUCCESS);
  EXPECT_EQ(control("gnss state"), "mode 4 interval 2000; mask 1 session none interval 3000");
  EXPECT_EQ(kvax_gnss_start(handle_), KVAX_SUCCESS);
  EXPECT_FALSE(fix("lat=1 session=0"));  // The new start took the next fix id.
  EXPECT_TRUE(fix("lat=1"));

  EXPECT_EQ(kvax_gnss_enable(handle_, 1), KVAX_FAILURE);
  EXPECT_EQ(kvax_gnss_disable(handle_, 1), KVAX_FAILURE);
  ASSERT_EQ(kvax_gnss_disable(handle_, KVAX_GNSS_POSITION_SERVICE), KVAX_SUCCESS);
  EXPECT_EQ(control("gnss state"), "mode 4 interval 2000; mask 0 session none interval 3000");
  EXPECT_EQ(kvax_gnss_start(handle_), KVAX_FAILURE);
  EXPECT_EQ(kvax_gnss_stop(handle_), KVAX_FAILURE);
  EXPECT_EQ(control("gnss fix lat=1"), "0");
}

TEST_F(Gnss, FixIdsWrapAfter255) {
  for (int start = 0; start < 300; ++start) ASSERT_EQ(kvax_gnss_start(handle_), KVAX_SUCCESS);
  EXPECT_EQ(control("gnss state"), "mode 4 interval 2000; mask 1 session 44 interval 3000");
  EXPECT_TRUE(fix("lon=2"));
}

TEST(GnssModem, ARefusingOrSilentModemFailsTheCalls) {
  const auto ignore = [](void*, uint32_t, uint32_t, void*, void*) {};
  KVAX_GNSS_HANDLE handle = &handle;
  EXPECT_EQ(kvax_gnss_init(&handle, nullptr, nullptr), KVAX_FAILURE);
  EXPECT_EQ(handle, nullptr);
  control("fault modem refuse loc 0x4A");
  EXPECT_EQ(kvax_gnss_init(&handle, ignore, nullptr), KVAX_FAILURE);
  control("fault modem normal loc");
  ASSERT_EQ(kvax_gnss_init(&handle, ignore, nullptr), KVAX_SUCCESS);
  control("fault modem silent loc 0x21");
  EXPECT_EQ(kvax_gnss_enable(handle, KVAX_GNSS_POSITION_SERVICE), KVAX_FAILURE);
  control("fault modem normal loc");
  EXPECT_EQ(kvax_gnss_deinit(handle), KVAX_SUCCESS);
  EXPECT_EQ(kvax_gnss_deinit(handle), KVAX_FAILURE);
  EXPECT_EQ(kvax_gnss_start(nullptr), KVAX_FAILURE);
}

}  // namespace
}  // namespace kvax::gnss

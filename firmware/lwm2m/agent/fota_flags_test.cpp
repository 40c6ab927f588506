#include "lwm2m/agent/fota_flags.h"

#include "kvax/fs.h"
#include "kvax/fs/file.h"
#include "support/module_test.h"

namespace lwm2m::agent {
namespace {

void place(const char* path) { ASSERT_TRUE(kvax::fs::write_file(path, "")); }

TEST(FotaFlagsTest, AnUpdateIsReportedToTheServersThatAskedForIt) {
  EXPECT_EQ(fota_update_reported(FotaServers::kMaker), false);
  place(kFotaMakerFlag);
  EXPECT_EQ(fota_update_reported(FotaServers::kMaker), false) << "not applied yet";
  place(kFotaSuccessFlag);
  EXPECT_EQ(fota_update_reported(FotaServers::kMaker), true);
  EXPECT_EQ(fota_update_reported(FotaServers::kCarrier), false);
  EXPECT_EQ(fota_update_reported(FotaServers::kBoth), std::nullopt);

  // The carrier's removal leaves the maker's report alone.
  EXPECT_EQ(remove_fota_persistency(FotaServers::kCarrier), 0);
  EXPECT_EQ(fota_update_reported(FotaServers::kMaker), true);
  EXPECT_EQ(remove_fota_persistency(FotaServers::kMaker), 0);
  EXPECT_FALSE(kvax::fs::exists(kFotaMakerFlag));
  EXPECT_FALSE(kvax::fs::exists(kFotaSuccessFlag));
  EXPECT_EQ(remove_fota_persistency(FotaServers::kBoth), 0) << "nothing left to remove";
}

TEST(FotaFlagsTest, BothServersFlagsGo) {
  place(kFotaCarrierFlag);
  place(kFotaSuccessFlag);
  place(kFotaFailedFlag);  // An earlier update's outcome goes with them.
  EXPECT_EQ(fota_update_reported(FotaServers::kCarrier), true);
  EXPECT_EQ(remove_fota_persistency(FotaServers::kBoth), 0);
  EXPECT_FALSE(kvax::fs::exists(kFotaCarrierFlag));
  EXPECT_FALSE(kvax::fs::exists(kFotaSuccessFlag));
  EXPECT_FALSE(kvax::fs::exists(kFotaFailedFlag));
}

}  // namespace
}  // namespace lwm2m::agent

#include "fota/update/sms_trigger.h"

#include <gtest/gtest.h>

#include "fota/update/kvax_fota.h"
#include "kvax/os/heap.h"
#include "support/module_test.h"

namespace fota::update {
namespace {

TEST(SmsTrigger, TheOperatorChoosesTheContextsToTry) {
  const struct {
    std::string_view code;
    SmsFotaRetries retries;
  } cases[] = {{"VZW", {3, 3}}, {"ATT", {1, 1}}, {"TMO", {1, 6}}, {"", {1, 6}}};
  for (const auto& c : cases) {
    const SmsFotaRetries retries = sms_fota_retries(c.code);
    EXPECT_EQ(retries.first_cid, c.retries.first_cid) << c.code;
    EXPECT_EQ(retries.last_cid, c.retries.last_cid) << c.code;
  }
}

TEST(SmsTrigger, FieldsKeepTheirTerminator) {
  SmsFotaFields fields;
  EXPECT_TRUE(fields.set(SmsFotaFields::kHost, std::string(kSmsFieldSize - 1, 'h')));
  EXPECT_EQ(fields.field(SmsFotaFields::kHost).size(), kSmsFieldSize - 1);
  EXPECT_FALSE(fields.set(SmsFotaFields::kHost, std::string(kSmsFieldSize, 'h')));
  EXPECT_EQ(fields.field(SmsFotaFields::kHost), "");
  EXPECT_FALSE(fields.set(kSmsFieldCount, "x"));
}

// While another writer holds the package partition the download is refused at once: the run
// ends there, and the next one reuses what the first opened.
TEST(SmsTrigger, ARefusedDownloadFreesTheTriggerAndLeavesNothingBehind) {
  KVAX_FOTA_HANDLE writer = nullptr;
  ASSERT_TRUE(kvax_fota_init(&writer, nullptr, nullptr));
  ASSERT_TRUE(begin_download(writer));
  SmsFotaFields fields;
  ASSERT_TRUE(fields.set(SmsFotaFields::kHost, "ftp://127.0.0.1:9"));
  ASSERT_TRUE(fields.set(SmsFotaFields::kPath, "package.bin"));

  size_t available_after_first = 0;
  for (int run = 0; run < 3; ++run) {
    sms_fota_busy_set(true);
    ASSERT_EQ(sms_fota_start(fields), 1);
    ASSERT_TRUE(support::eventually([] { return !sms_fota_busy_get(); })) << run;
    const size_t available = kvax::heap_usage().available;
    if (run == 0) available_after_first = available;
    EXPECT_EQ(available, available_after_first) << "run " << run << " kept something";
  }
  end_download();
  EXPECT_TRUE(kvax_fota_deinit(writer));
}

}  // namespace
}  // namespace fota::update

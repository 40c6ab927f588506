#include <vector>

#include "fota/flash/kvax_fota_base.h"
#include "kvax/os/task.h"
#include "platform/flash.h"
#include "platform/static_pool.h"
#include "support/module_test.h"

namespace {

using platform::flash::kBlockSize;
using platform::flash::kPageSize;
using support::control;
using Content = std::vector<uint8_t>;

constexpr uint32_t kState = KVAX_FOTA_PARTITION_STATE;  // Two blocks.
constexpr uint32_t kRam = KVAX_FOTA_PARTITION_RAM;

Content pattern(uint32_t offset, uint32_t size) {
  Content content(size);
  for (uint32_t i = 0; i < size; ++i) content[i] = static_cast<uint8_t>((offset + i) % 251);
  return content;
}

Content read(uint32_t id, uint32_t offset, uint32_t size) {
  Content content(size);
  EXPECT_TRUE(kvax_fota_base_partition_data_read(id, offset, content.data(), size));
  return content;
}

TEST(FotaFlash, ReadsWritesAndErasesAcrossBorders) {
  const Content all = pattern(0, 2 * kBlockSize);
  ASSERT_TRUE(kvax_fota_base_partition_data_write(KVAX_FOTA_PARTITION_PACKAGE, 0, all.data(),
                                                  2 * kBlockSize));
  constexpr uint32_t kId = KVAX_FOTA_PARTITION_SCRATCH;
  EXPECT_EQ(read(kId, kPageSize - 4, 10), pattern(kPageSize - 4, 10));
  EXPECT_THAT(control("count flash"), testing::StartsWith("reads=2 "));
  EXPECT_EQ(read(kId, kBlockSize - 3000, 7000), pattern(kBlockSize - 3000, 7000));
  Content block(kBlockSize);
  ASSERT_TRUE(kvax_fota_base_block_read(kId, kPageSize + 5, block.data()));
  EXPECT_TRUE(block == pattern(kPageSize, kBlockSize));

  ASSERT_TRUE(kvax_fota_base_block_write(kId, kBlockSize, block.data()));
  ASSERT_TRUE(kvax_fota_base_block_unlock(kId, 77));
  EXPECT_EQ(read(kId, kBlockSize - 1, 2), (Content{0xFF, block[0]}));
  ASSERT_TRUE(kvax_fota_base_block_erase(kId, kBlockSize));
  EXPECT_EQ(read(kId, kBlockSize, 1), Content{0xFF});
}

TEST(FotaFlash, ARefusedCallChangesNothing) {
  Content block = pattern(0, kBlockSize);
  for (const uint32_t id : {9U, 20U}) {
    const char* name = nullptr;
    uint32_t size = 0;
    EXPECT_FALSE(kvax_fota_base_partition_name(id, &name));
    EXPECT_FALSE(kvax_fota_base_partition_info_get(id, &size, &size));
    EXPECT_FALSE(kvax_fota_base_block_read(id, 0, block.data()));
    EXPECT_FALSE(kvax_fota_base_block_write(id, 0, block.data()));
    EXPECT_FALSE(kvax_fota_base_block_unlock(id, 0));
  }
  EXPECT_FALSE(kvax_fota_base_partition_data_write(kState, 0, block.data(), kPageSize / 2));
  EXPECT_FALSE(kvax_fota_base_partition_data_write(kState, 1, block.data(), kPageSize));
  EXPECT_FALSE(kvax_fota_base_partition_data_write(kState, kBlockSize + kPageSize, block.data(),
                                                   kBlockSize));
  EXPECT_FALSE(
      kvax_fota_base_partition_data_write(kState, 0U - kPageSize, block.data(), 2 * kPageSize));
  EXPECT_FALSE(kvax_fota_base_block_write(kState, kPageSize, block.data()));
  EXPECT_FALSE(kvax_fota_base_block_write(kState, 2 * kBlockSize, block.data()));
  EXPECT_FALSE(kvax_fota_base_partition_data_read(kState, 2 * kBlockSize - 1, block.data(), 2));
  EXPECT_FALSE(kvax_fota_base_partition_data_read(kState, 0, block.data(), 0));
  EXPECT_EQ(control("count flash"), "reads=0 programs=0 erases=0");

  control("fault flash 5");
  EXPECT_FALSE(kvax_fota_base_block_write(kState, 0, block.data()));
  control("fault flash-read 2");
  EXPECT_FALSE(kvax_fota_base_block_read(kState, 0, block.data()));
}

TEST(FotaFlash, TheRamWindowIsMemoryAtAnyOffset) {
  uint32_t block_size = 0, size = 0;
  ASSERT_TRUE(kvax_fota_base_partition_info_get(kRam, &block_size, &size));
  const Content block = pattern(1, block_size);
  const std::pair<uint32_t, uint32_t> places[] = {
      {0, 0x80C40000}, {0x80C40000, 0x01880000}, {size + 3, 0x80C40000 + size + 3}};
  for (const auto& [offset, address] : places) {
    ASSERT_TRUE(kvax_fota_base_block_write(kRam, offset, block.data()));
    EXPECT_EQ(platform::map_static_pool(address, 1)[0], block[0]);
    Content back(block_size);
    ASSERT_TRUE(kvax_fota_base_block_read(kRam, offset, back.data()));
    EXPECT_TRUE(back == block);
  }
  EXPECT_FALSE(kvax_fota_base_block_write(kRam, 0x40000000, block.data()));
  EXPECT_FALSE(kvax_fota_base_ram_write(KVAX_FOTA_PARTITION_QDSP, 0, block.data(), 1));
  EXPECT_TRUE(kvax_fota_base_block_unlock(kRam, 0));
  EXPECT_EQ(control("count flash"), "reads=0 programs=0 erases=0");
}

TEST(FotaFlash, AnUpdateVotesOnceAndBlinksEverySecond) {
  EXPECT_TRUE(kvax_fota_base_disable_lpm());
  EXPECT_FALSE(kvax_fota_base_disable_lpm());
  EXPECT_EQ(control("votes"), "FOTA_client=1");

  const auto pin_after = [](uint32_t ms) {
    kvax::sleep_ms(ms);
    kvax_fota_base_activity_tick();
    return control("pin 76");
  };
  EXPECT_EQ(pin_after(2000), "in 0");
  ASSERT_TRUE(kvax_fota_base_activity_init());
  EXPECT_EQ(pin_after(600), "out 0");
  EXPECT_EQ(pin_after(600), "out 1");
  EXPECT_EQ(pin_after(600), "out 1");
  EXPECT_EQ(pin_after(600), "out 0");
}

}  // namespace

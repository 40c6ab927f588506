/*
 * Exercises Partition against its host files: how far a file grows and shrinks, which requests are
 * refused, and what injected faults and power cuts leave behind. The exact counts expected in the
 * second test need the operation counters to start from zero there.
 */
#include "platform/flash.h"

#include <algorithm>
#include <array>

#include "platform/linux/storage.h"
#include "support/module_test.h"

namespace platform::flash {
namespace {

using Page = std::array<uint8_t, kPageSize>;

Page filled(uint8_t value) {
  Page page;
  page.fill(value);
  return page;
}

Page read(Partition& partition, uint32_t index) {
  // Starts as zeros, so a read that succeeds without filling the page cannot pass for an erased
  // one.
  Page page{};
  EXPECT_EQ(partition.read_page(index, page), Status::kOk);
  return page;
}

TEST(Flash, StoresOnlyUpToTheLastProgrammedPage) {
  Partition partition("0:APPS");
  EXPECT_EQ(read(partition, 1000), filled(kErased));
  ASSERT_EQ(partition.program_page(1, filled(0x11)), Status::kOk);
  ASSERT_EQ(partition.program_page(kPagesPerBlock + 2, filled(0x22)), Status::kOk);
  EXPECT_EQ(read(partition, 0), filled(kErased));
  // This page lies in the gap between the two programmed ones and must hold erased bytes, not the
  // zeros of a file hole.
  EXPECT_EQ(read(partition, kPagesPerBlock), filled(kErased));

  ASSERT_EQ(partition.erase_block(0), Status::kOk);
  EXPECT_EQ(read(partition, 1), filled(kErased));
  EXPECT_EQ(read(partition, kPagesPerBlock + 2), filled(0x22));
  ASSERT_EQ(partition.erase_block(1), Status::kOk);
  // Block 300 is beyond the end of the file, so erasing it must succeed without lengthening the
  // file.
  ASSERT_EQ(partition.erase_block(300), Status::kOk);
  // Block 0 was overwritten because block 1 still held data; erasing block 1 then cut the file
  // down to one block.
  EXPECT_EQ(std::filesystem::file_size(host::partition_file("0:APPS")), kBlockSize);
}

TEST(Flash, RefusesWhatNandWouldRefuse) {
  // Must come before the partition is constructed, which is when the size is read.
  host::resize_partition("0:QDSP", 1);
  Partition partition("0:QDSP");
  Page page = filled(0x0F);
  EXPECT_EQ(partition.geometry().size(), kBlockSize);
  EXPECT_EQ(Partition("0:NONE").erase_block(0), Status::kNoPartition);
  EXPECT_EQ(partition.erase_block(1), Status::kOutOfRange);
  EXPECT_EQ(partition.read_page(kPagesPerBlock, page), Status::kOutOfRange);
  EXPECT_EQ(partition.program_page(0, std::span(page).first(10)), Status::kBadSize);
  ASSERT_EQ(partition.program_page(0, page), Status::kOk);
  // Going from 0x0F to 0xF0 would set the upper four bits again.
  EXPECT_EQ(partition.program_page(0, filled(0xF0)), Status::kNotErased);

  // The program below is the first operation counted and passes; the erase is the second and
  // fails, leaving page 0 as it was.
  support::control("fault flash 2");
  EXPECT_EQ(partition.program_page(1, page), Status::kOk);
  EXPECT_EQ(partition.erase_block(0), Status::kDeviceFailed);
  EXPECT_EQ(read(partition, 0), page);
  // The programs are pages 0 and 1. Refused requests are not counted, but the failed erase is.
  EXPECT_EQ(support::control("count flash"), "reads=1 programs=2 erases=1");
}

TEST(Flash, APowerCutTearsTheOperation) {
  Partition partition("0:TZ");
  Page record = filled(kErased);
  std::fill_n(record.begin(), 100, 0x42);
  ASSERT_TRUE(support::run_until_power_cut(1, [&] { partition.program_page(0, record); }));
  const Page torn = read(partition, 0);
  EXPECT_EQ(std::count(torn.begin(), torn.end(), 0x42), 50);

  // The last page of the block lies in the half that an interrupted erase does not reach, while
  // page 0 lies in the half that it does.
  ASSERT_EQ(partition.program_page(kPagesPerBlock - 1, record), Status::kOk);
  ASSERT_TRUE(support::run_until_power_cut(1, [&] { partition.erase_block(0); }));
  EXPECT_EQ(read(partition, 0), filled(kErased));
  EXPECT_EQ(read(partition, kPagesPerBlock - 1), record);
}

}  // namespace
}  // namespace platform::flash

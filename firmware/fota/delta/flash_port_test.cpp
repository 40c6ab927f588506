// The delta agent on the module's flash: the maker's deltas, cut at many points, and what the agent
// must refuse.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "fota/delta/flash_port.h"
#include "fota/flash/kvax_fota_base.h"
#include "support/delta_samples.h"
#include "support/module_test.h"

namespace fota::delta {
namespace {

using delta_maker::Buffer;
using delta_maker::View;
using support::concatenated;
using support::noise;

constexpr uint32_t kTarget = KVAX_FOTA_PARTITION_ACDB;
constexpr uint32_t kPackage = KVAX_FOTA_PARTITION_PACKAGE;
constexpr uint32_t kScratch = KVAX_FOTA_PARTITION_SCRATCH;
constexpr uint32_t kBlock = 128 * 1024;
constexpr uint32_t kImageBlocks = 6;              // then two blocks that no delta may touch
constexpr uint32_t kDataOffset = 3 * 2048 + 100;  // not aligned to anything
constexpr uint32_t kCutStride = 61;               // an odd step, to cut blocks at every stage

Buffer read(uint32_t id, uint32_t offset, uint32_t size) {
  Buffer bytes(size);
  EXPECT_TRUE(kvax_fota_base_partition_data_read(id, offset, bytes.data(), size));
  return bytes;
}

// Writes `bytes` from `offset` on, in whole blocks that are erased first.
void write(uint32_t id, uint32_t offset, View bytes) {
  Buffer blocks((offset % kBlock + bytes.size() + kBlock - 1) / kBlock * kBlock, 0xFF);
  std::ranges::copy(bytes, blocks.begin() + offset % kBlock);
  for (uint32_t at = 0; at + kBlock <= blocks.size(); at += kBlock) {
    ASSERT_TRUE(kvax_fota_base_block_write(id, offset / kBlock * kBlock + at, &blocks[at]));
  }
}

Buffer record(uint32_t ram_size, uint32_t block_size, uint32_t backup_count) {
  Buffer bytes;
  for (const uint32_t word : {ram_size, block_size, backup_count}) {
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<uint8_t>(word >> shift));
  }
  return bytes;
}

class DeltaAgent : public testing::Test {
 protected:
  void SetUp() override {
    uint32_t block_size = 0, size = 0;
    ASSERT_TRUE(kvax_fota_base_partition_info_get(kScratch, &block_size, &size));
    backup_area_ = size - QxAgentRecord::kMaxBackupSectors * kBlock;
  }

  // The target partition holds `image` and then the neighbours; the package holds the phase.
  void prepare(View image, View phase_data) {
    write(kTarget, 0, image);
    write(kTarget, kImageBlocks * kBlock, neighbours_);
    write(kPackage, kDataOffset, phase_data);
    write(kScratch, backup_area_, Buffer(QxAgentRecord::kMaxBackupSectors * kBlock, 0x5A));
  }

  void expect_holds(View image, View phase_data) {
    EXPECT_TRUE(read(kTarget, 0, static_cast<uint32_t>(image.size())) ==
                Buffer(image.begin(), image.end()));
    EXPECT_TRUE(read(kTarget, kImageBlocks * kBlock, 2 * kBlock) == neighbours_);
    EXPECT_TRUE(read(kPackage, kDataOffset, static_cast<uint32_t>(phase_data.size())) ==
                Buffer(phase_data.begin(), phase_data.end()));
  }

  static int run() { return qx_agent_run({.target = kTarget, .data_offset = kDataOffset}); }

  const Buffer source_ = noise(5 * kBlock + 3000, 1);
  const Buffer target_ = concatenated(
      {View(source_).subspan(70000), noise(9000, 2), View(source_).first(120000), noise(100, 3)});
  const Buffer neighbours_ = noise(2 * kBlock, 4);
  uint32_t backup_area_ = 0;
};

TEST_F(DeltaAgent, GivesTheTargetWhereverThePowerIsCut) {
  const delta_maker::Delta delta =
      delta_maker::make_delta(source_, target_, {.sector_size = kBlock});
  ASSERT_LT(delta.bytes.size(), target_.size() / 10);
  const Buffer phase = delta.for_agent(kBlock);
  bool was_cut = true;
  uint32_t cuts = 0;
  for (uint32_t cut = 1; was_cut; cut += kCutStride, ++cuts) {
    SCOPED_TRACE(testing::Message() << "cut " << cut);
    prepare(source_, phase);
    was_cut = support::run_until_power_cut(cut, [] { EXPECT_EQ(run(), 0); }).has_value();
    ASSERT_EQ(run(), 0);
    expect_holds(target_, phase);
  }
  EXPECT_GT(cuts, 10u);
  EXPECT_TRUE(support::traced("[OTA] Starting agent qx"));
  EXPECT_TRUE(support::traced("[OTA] Rdd [0x03] Offset: 0x00000000, Size: 0x"));
  EXPECT_TRUE(support::traced("[OTA] Wbb [0x04] Offset: "));
  EXPECT_TRUE(support::traced("[OTA] Wr  [0x0E] Offset: 0x00000000, Size: 0x00020000"));
  EXPECT_TRUE(support::traced("[OTA] Prctg 100"));
  EXPECT_TRUE(support::traced("[OTA] Done"));
}

TEST_F(DeltaAgent, RefusesBeforeAnyWrite) {
  const delta_maker::Delta delta =
      delta_maker::make_delta(source_, target_, {.sector_size = kBlock});
  ASSERT_GT(delta.backup_size, 0u);
  ASSERT_GT(delta.ram_size, 0x10004u);
  const Buffer body = delta.bytes;
  const uint32_t backups = delta.backup_size / kBlock;
  const Buffer tree =
      delta_maker::join({delta_maker::tree_section({}, {.folders = {"new"}})}).bytes;
  const Buffer wrong_source = noise(source_.size(), 9);
  const struct {
    const char* what;
    Buffer phase;
    int result;
    View image;
    uint32_t engine_result = 0;
  } cases[] = {
      {"eleven backup sectors", concatenated({record(delta.ram_size, kBlock, 11), body}), -2,
       source_},
      {"another block size", concatenated({record(delta.ram_size, 2048, backups), body}), -4,
       source_},
      {"no RAM", concatenated({record(0, kBlock, backups), body}), -5, source_},
      {"more RAM than the pool has", concatenated({record(0xFFFFF000, kBlock, backups), body}), -5,
       source_},
      {"too little RAM", concatenated({record(0x10004, kBlock, backups), body}), -6, source_,
       0x8000001E},
      {"too few backup sectors", concatenated({record(delta.ram_size, kBlock, 0), body}), -6,
       source_, 0x80000130},
      {"a wrong source", delta.for_agent(kBlock), -6, wrong_source, 0x80000140},
      {"a file-system delta", concatenated({record(0x800000, kBlock, 2), tree}), -6, source_,
       0x80000002},
  };
  for (const auto& [what, phase, expected, image, engine_result] : cases) {
    SCOPED_TRACE(what);
    prepare(image, phase);
    const size_t writes = support::trace_count("Wr  [") + support::trace_count("Wbb [");
    char failure[40];
    std::snprintf(failure, sizeof failure, "[OTA] Engine failed: 0x%08X", engine_result);
    const size_t failures = support::trace_count(failure);
    EXPECT_EQ(run(), expected);
    EXPECT_EQ(support::trace_count("Wr  [") + support::trace_count("Wbb ["), writes);
    if (engine_result != 0) {
      EXPECT_EQ(support::trace_count(failure), failures + 1);
    }
    expect_holds(image, phase);
  }
}

TEST_F(DeltaAgent, ARecordBeyondThePackageCannotBeRead) {
  uint32_t block_size = 0, size = 0;
  ASSERT_TRUE(kvax_fota_base_partition_info_get(kPackage, &block_size, &size));
  EXPECT_EQ(qx_agent_run({.target = kTarget, .data_offset = size - 4}), -1);
}

// The backup blocks lie in the package's partition, behind it: no offset reaches outside them.
TEST(FlashPort, KeepsBackupsInTheirBlocksAndDeltaReadsInThePackage) {
  FlashPort port({.target = kTarget, .data_offset = kDataOffset});
  ASSERT_EQ(port.qx_port_backup_base_set(2), 0);
  Buffer block(kBlock, 0x11);
  EXPECT_EQ(port.qx_port_write_backup_block(kBlock, block), Status::kOk);
  EXPECT_EQ(port.qx_port_write_backup_block(2 * kBlock, block), Status::kFailed);
  EXPECT_EQ(port.qx_port_write_backup_block(0U - port.backup_base(), block), Status::kFailed);
  Buffer marker(6);
  EXPECT_EQ(port.qx_port_read_backup_block(2 * kBlock - 6, marker), Status::kOk);
  EXPECT_EQ(marker, Buffer(6, 0x11));
  EXPECT_EQ(port.qx_port_read_backup_block(2 * kBlock - 5, marker), Status::kFailed);
  EXPECT_EQ(port.qx_port_read_delta(uint64_t{1} << 32, marker), Status::kFailed);
  EXPECT_EQ(port.qx_port_read_block(0, {}), Status::kOk);
  EXPECT_EQ(port.qx_port_backup_base_set(0xFFFFFFFF), -1);

  uint8_t* memory = &block[0];
  QxPool pool;
  EXPECT_EQ(qx_port_pool_create(nullptr, 16, &memory), -2);
  EXPECT_EQ(memory, nullptr);
  EXPECT_EQ(qx_port_pool_create(&pool, 0, &memory), -1);
  ASSERT_EQ(qx_port_pool_create(&pool, 64 * 1024 * 1024, &memory), 0);
  EXPECT_NE(memory, nullptr);
  qx_port_pool_release(&pool);
  EXPECT_EQ(pool.start, nullptr);
}

// On the RAM window the engine's pool and the target are the same memory: no block, however its
// offset wraps, lands on the engine's RAM.
TEST(FlashPort, WritesNoBlockOverTheEngineRamOnTheRamWindow) {
  constexpr uint32_t kEngineRam = 3 * kBlock + 100;
  QxPool pool;
  uint8_t* ram = nullptr;
  ASSERT_EQ(qx_port_pool_create(&pool, kEngineRam, &ram), 0);
  ASSERT_EQ(kvax_fota_base_ram_map(0, kEngineRam).data(), ram) << "the window shows the pool";
  std::fill_n(ram, kEngineRam, uint8_t{0xA5});

  FlashPort window({.target = KVAX_FOTA_PARTITION_RAM, .data_offset = kDataOffset});
  ASSERT_EQ(window.qx_port_get_block_size(), kBlock);
  window.qx_port_engine_ram_set(kEngineRam);
  const Buffer block(kBlock, 0x3C);
  const struct {
    uint32_t offset;
    Status result;
  } writes[] = {
      {0, Status::kFailed},
      {2 * kBlock + 7, Status::kFailed},
      {3 * kBlock, Status::kFailed},       // 100 bytes of it are the engine's
      {0U - kBlock / 2, Status::kFailed},  // wraps into the pool from below
      {3 * kBlock + 100, Status::kOk},
      {0U - kBlock, Status::kOk},  // ends where the pool begins
  };
  for (const auto& [offset, expected] : writes) {
    EXPECT_EQ(window.qx_port_write_block(offset, block), expected) << offset;
  }
  EXPECT_TRUE(std::all_of(ram, ram + kEngineRam, [](uint8_t byte) { return byte == 0xA5; }));
  EXPECT_EQ(kvax_fota_base_ram_map(3 * kBlock + 100, 1)[0], 0x3C);
  EXPECT_TRUE(support::traced("[OTA] Block in the engine RAM refused: 0x00000000"));

  // A flash target shares nothing with the pool.
  FlashPort flash({.target = kTarget, .data_offset = kDataOffset});
  ASSERT_EQ(flash.qx_port_get_block_size(), kBlock);
  flash.qx_port_engine_ram_set(kEngineRam);
  EXPECT_EQ(flash.qx_port_write_block(0, block), Status::kOk);
  qx_port_pool_release(&pool);
}

// Deltas for the RAM window that place their image over the engine's RAM: at window offset 0,
// where the pool lies, or at the top of the window, from where a growing image would wrap into
// it. Both are refused before any block is written.
TEST_F(DeltaAgent, AnImageOverTheEngineRamIsRefusedBeforeAnyWrite) {
  const Buffer source = noise(kBlock, 5);
  const Buffer target = concatenated({View(source).first(kBlock / 2), noise(kBlock, 6)});
  const struct {
    uint32_t offset;
    uint32_t engine_result;
  } cases[] = {{0, 0x80000140}, {0U - kBlock, 0x8000013C}};
  for (const auto& [offset, engine_result] : cases) {
    SCOPED_TRACE(offset);
    const delta_maker::Delta delta =
        delta_maker::make_delta(source, target, {.sector_size = kBlock, .offset = offset});
    ASSERT_TRUE(kvax_fota_base_block_write(KVAX_FOTA_PARTITION_RAM, offset, source.data()));
    write(kPackage, kDataOffset, delta.for_agent(kBlock));
    const size_t writes = support::trace_count("Wr  [");
    EXPECT_EQ(qx_agent_run({.target = KVAX_FOTA_PARTITION_RAM, .data_offset = kDataOffset}), -6);
    char failure[40];
    std::snprintf(failure, sizeof failure, "[OTA] Engine failed: 0x%08X", engine_result);
    EXPECT_TRUE(support::traced(failure));
    EXPECT_EQ(support::trace_count("Wr  ["), writes);
  }
}

}  // namespace
}  // namespace fota::delta

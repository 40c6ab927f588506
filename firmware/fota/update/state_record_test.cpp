#include "fota/update/state_record.h"

#include <vector>

#include "fota/flash/kvax_fota_base.h"
#include "platform/flash.h"
#include "support/module_test.h"

namespace fota::update {
namespace {

using Content = std::vector<uint8_t>;
using platform::flash::kBlockSize;
using support::run_until_power_cut;

constexpr uint32_t kPartition = KVAX_FOTA_PARTITION_STATE;
constexpr uint32_t kShadow = kBlockSize;

Content block_at(uint32_t offset) {
  Content block(kBlockSize);
  EXPECT_TRUE(kvax_fota_base_block_read(kPartition, offset, block.data()));
  return block;
}

void write_block_at(uint32_t offset, util::Bytes record) {
  Content block(kBlockSize, 0xFF);
  std::copy(record.begin(), record.end(), block.begin());
  ASSERT_TRUE(kvax_fota_base_block_write(kPartition, offset, block.data()));
}

FotaStateRecord read_record() {
  FotaStateRecord record;
  EXPECT_TRUE(kvax_fota_state_record_read(&record));
  return record;
}

const FotaStateRecord kBusy{.state = 3,
                            .verbose_level = 2,
                            .trace_speed = 1,
                            .customisation_phase = 0x1000,
                            .apps_flag = kFotaLoadUpdatedApps,
                            .file_system_progress = 7,
                            .q6zip_phase = 4};

TEST(FotaState, AnInvalidRecordReadsAsTheDefaultOne) {
  EXPECT_EQ(read_record(), FotaStateRecord{}) << "erased";
  EXPECT_EQ(read_record().trace_speed, 3);
  EXPECT_FALSE(kvax_fota_update_pending());

  StateRecordBytes bytes = encode_state_record(kBusy);
  EXPECT_EQ(decode_state_record(bytes), kBusy);
  EXPECT_EQ(util::as_text(util::Bytes(bytes).last(4)), "higi");
  bytes[2] ^= 0x01;
  write_block_at(0, bytes);
  EXPECT_EQ(read_record(), FotaStateRecord{}) << "bad complement";

  bytes = encode_state_record(kBusy);
  bytes[244] = 'x';
  write_block_at(0, bytes);
  EXPECT_EQ(read_record(), FotaStateRecord{}) << "no magic";

  support::control("fault flash-read 1");
  FotaStateRecord record;
  EXPECT_FALSE(kvax_fota_state_record_read(&record));
}

TEST(FotaState, ANewStateResetsTheAgentsAndKeepsTheTraceSettings) {
  ASSERT_TRUE(kvax_fota_state_record_write(&kBusy));
  EXPECT_EQ(read_record(), kBusy);
  EXPECT_TRUE(kvax_fota_update_pending());

  ASSERT_TRUE(kvax_fota_state_set(kFotaStateApplied));
  FotaStateRecord expected{.state = kFotaStateApplied,
                           .verbose_level = 2,
                           .trace_speed = 1,
                           .apps_flag = kFotaLoadUpdatedApps};
  EXPECT_EQ(read_record(), expected);
  EXPECT_FALSE(kvax_fota_update_pending());

  ASSERT_TRUE(kvax_fota_fs_progress_set(4));
  ASSERT_TRUE(kvax_fota_cust_phase_set(0x1500));
  ASSERT_TRUE(kvax_fota_q6zip_phase_set(2));
  uint16_t value = 0;
  ASSERT_TRUE(kvax_fota_fs_progress_get(&value));
  EXPECT_EQ(value, 4);
  ASSERT_TRUE(kvax_fota_cust_phase_get(&value));
  EXPECT_EQ(value, 0x1500);
  ASSERT_TRUE(kvax_fota_q6zip_phase_get(&value));
  EXPECT_EQ(value, 2);
  EXPECT_EQ(kvax_fota_state_read(), kFotaStateApplied);

  ASSERT_TRUE(kvax_fota_state_set_with_apps_flag(1, 0xFFFF));
  expected = {.state = 1, .verbose_level = 2, .trace_speed = 1};
  EXPECT_EQ(read_record(), expected);
  EXPECT_TRUE(kvax_fota_update_pending());

  ASSERT_TRUE(kvax_fota_state_clear());
  EXPECT_EQ(block_at(0), Content(kBlockSize, 0xFF));
  EXPECT_EQ(read_record(), FotaStateRecord{});
  EXPECT_EQ(block_at(kShadow), Content(kBlockSize, 0xFF)) << "no shadow is left";

  support::control("fault flash 1");
  EXPECT_FALSE(kvax_fota_state_set(0));
  EXPECT_EQ(read_record(), FotaStateRecord{});
}

TEST(FotaState, AnInvalidRecordIsMendedFromAValidShadow) {
  const StateRecordBytes bytes = encode_state_record(kBusy);
  write_block_at(0, util::Bytes(bytes).first(100));  // Torn.
  write_block_at(kShadow, bytes);
  EXPECT_EQ(read_record(), kBusy);
  const Content mended = block_at(0);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), mended.begin()));
  EXPECT_EQ(block_at(kShadow), Content(kBlockSize, 0xFF));

  // A valid record wins over a leftover shadow, which the next write replaces.
  write_block_at(kShadow, encode_state_record(FotaStateRecord{.state = 9}));
  EXPECT_EQ(read_record(), kBusy);
}

// Whatever cut a write or a clear, the record reads as before or after it, never as none.
TEST(FotaState, EveryPowerCutLeavesTheOldOrTheNewRecord) {
  const FotaStateRecord next{
      .state = 4, .verbose_level = 2, .trace_speed = 1, .apps_flag = kFotaLoadUpdatedApps};
  struct Change {
    const char* what;
    std::function<void()> work;
    FotaStateRecord after;
  };
  const Change kChanges[] = {
      {"set", [] { kvax_fota_state_set(4); }, next},
      {"clear", [] { kvax_fota_state_clear(); }, FotaStateRecord{}},
  };
  for (const Change& change : kChanges) {
    bool was_cut = true;
    for (unsigned cut = 1; was_cut; ++cut) {
      SCOPED_TRACE(testing::Message() << change.what << ", cut " << cut);
      ASSERT_TRUE(kvax_fota_state_record_write(&kBusy));
      was_cut = run_until_power_cut(cut, change.work).has_value();
      // The read that follows may mend block 0: cut that too, then read again.
      run_until_power_cut(1, [] {
        FotaStateRecord ignored;
        kvax_fota_state_record_read(&ignored);
      });
      const FotaStateRecord found = read_record();
      if (was_cut) {
        EXPECT_TRUE(found == kBusy || found == change.after);
      } else {
        EXPECT_EQ(found, change.after);
      }
    }
  }
}

// Only the steps in which an agent's scratch blocks hold the one whole copy keep a failed
// update waiting for the next power-on.
TEST(FotaState, SavedDataIsInScratchOnlyWhileAnAgentsCopyIsInUse) {
  struct Case {
    uint16_t customisation_phase;
    uint16_t q6zip_phase;
    int saved;
  };
  constexpr Case kCases[] = {
      {kFotaPhaseInitial, kFotaPhaseInitial, 0},
      {kFotaCustPhaseUpdate, kFotaPhaseInitial, 1},
      {kFotaCustPhaseEraseUpdate, kFotaPhaseInitial, 1},
      {0x1000, kFotaPhaseInitial, 0},  // clearing the backup: "0:ICO" holds the result
      {kFotaPhaseInitial, 3, 1},       // a block kept in the save slot
      {kFotaPhaseInitial, kFotaQ6zipStepClear, 0},
      {kFotaPhaseInitial, kFotaQ6zipStepDone, 0},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(testing::Message() << test.customisation_phase << " " << test.q6zip_phase);
    ASSERT_TRUE(kvax_fota_state_set(1));
    ASSERT_TRUE(kvax_fota_cust_phase_set(test.customisation_phase));
    ASSERT_TRUE(kvax_fota_q6zip_phase_set(test.q6zip_phase));
    EXPECT_EQ(kvax_fota_scratch_holds_saved_data(), test.saved);
  }
}

}  // namespace
}  // namespace fota::update

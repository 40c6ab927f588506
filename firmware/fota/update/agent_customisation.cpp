// Agents 3 and 5 change the customisation slots of "0:ICO", whose first blocks also hold the
// factory record and the IMEI. Both first copy those blocks into the backup area at the end of the
// package partition and then edit a copy of the backup, never of "0:ICO" itself: a cut while the
// blocks are written back repeats the edit from the same intact backup.
#include <algorithm>

#include "fota/factory/ico_layout.h"
#include "fota/flash/kvax_fota_base.h"
#include "fota/update/agents.h"
#include "fota/update/state_record.h"
#include "fota/update/update_trace.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("fota_agent_cust", KVAX_TRACE_MODULE_FOTA);

namespace {

namespace ico = fota::ico;
using fota::update::CustomisationBackup;
using fota::update::ImageHeader;

constexpr uint32_t kIco = KVAX_FOTA_PARTITION_ICO;
constexpr uint32_t kScratch = KVAX_FOTA_PARTITION_SCRATCH;
// The update RAM pool, at offset 0 of the RAM window.
constexpr uint32_t kRamPool = 0;
constexpr uint8_t kErased = 0xFF;

constexpr uint16_t kPhaseBackUp = kFotaPhaseInitial;
constexpr uint16_t kPhaseUpdate = kFotaCustPhaseUpdate;
constexpr uint16_t kPhaseEraseUpdate = kFotaCustPhaseEraseUpdate;
constexpr uint16_t kPhaseClearBackup = 0x1000;
constexpr uint16_t kPhaseDone = 0x2000;

constexpr int16_t kLastErasableElement = static_cast<int16_t>(ico::kSlotCount);
constexpr uint16_t kRecordVersion = 5;
constexpr uint32_t kCustomisationStamp = 1;
constexpr uint8_t kRestoreAfterUpdate = 3;
constexpr uint8_t kRestoreOther = 4;

// 0 or false.
bool copy_blocks(uint32_t from, uint32_t from_offset, uint32_t to, uint32_t to_offset,
                 const CustomisationBackup& backup) {
  const util::MutableBytes block = kvax_fota_base_ram_map(kRamPool, backup.block_size);
  if (block.empty()) return false;
  for (uint32_t i = 0; i < backup.blocks; ++i) {
    const uint32_t step = i * backup.block_size;
    if (!kvax_fota_base_block_read(from, from_offset + step, block.data()) ||
        !kvax_fota_base_block_write(to, to_offset + step, block.data())) {
      return false;
    }
  }
  return true;
}

bool back_up(const CustomisationBackup& backup) {
  return copy_blocks(kIco, 0, kScratch, backup.offset, backup);
}

bool clear_backup(const CustomisationBackup& backup) {
  for (uint32_t i = 0; i < backup.blocks; ++i) {
    if (!kvax_fota_base_block_erase(kScratch, backup.offset + i * backup.block_size)) return false;
  }
  return true;
}

// The saved blocks in RAM, with room for `extra` bytes behind them.
util::MutableBytes load_backup(const CustomisationBackup& backup, uint32_t extra) {
  const uint32_t size = backup.blocks * backup.block_size;
  const util::MutableBytes ram = kvax_fota_base_ram_map(kRamPool, size + extra);
  if (ram.empty()) return {};
  for (uint32_t i = 0; i < backup.blocks; ++i) {
    const uint32_t step = i * backup.block_size;
    if (!kvax_fota_base_block_read(kScratch, backup.offset + step, ram.data() + step)) return {};
  }
  return ram;
}

bool write_back(const CustomisationBackup& backup, util::Bytes ram) {
  for (uint32_t i = 0; i < backup.blocks; ++i) {
    const uint32_t step = i * backup.block_size;
    if (!kvax_fota_base_block_write(kIco, step, ram.data() + step)) return false;
  }
  return true;
}

void put32(util::MutableBytes ram, uint32_t offset, uint32_t value) {
  util::ByteWriter(ram.subspan(offset, sizeof value)).le32(value);
}

void put_slot(util::MutableBytes ram, uint32_t slot, uint32_t magic, util::Bytes data,
              uint8_t filler) {
  put32(ram, ico::slot_offset(slot), magic);
  put32(ram, ico::slot_offset(slot) + ico::kSlotLengthOffset, static_cast<uint32_t>(data.size()));
  const util::MutableBytes area = ram.subspan(ico::slot_data_offset(slot), ico::kSlotDataSize);
  std::fill(area.begin(), area.end(), filler);
  std::copy(data.begin(), data.end(), area.begin());
}

// Restore bytes A and B of section 1 that are equal ask for a restore after the update.
void mark_restore_after_update(util::MutableBytes ram) {
  uint8_t& a = ram[ico::kRestoreByteAOffset];
  uint8_t& b = ram[ico::kRestoreByteBOffset];
  if (a != b) return;
  b = a == kRestoreOther ? kRestoreAfterUpdate : kRestoreOther;
  kvax_fota_printf(kFotaTraceProgress, 0, "ICO, SetRestoreAfterUpdateData\r\n");
}

bool update_slot(const ImageHeader& image, const CustomisationBackup& backup) {
  const uint32_t slot = image.partition;
  if (slot >= ico::kSlotCount || image.data_size > ico::kSlotDataSize ||
      image.data_size > backup.block_size) {
    KVAX_TRACE_ERROR("Customisation slot %u of %u bytes refused", slot, image.data_size);
    return false;
  }
  const util::MutableBytes ram = load_backup(backup, backup.block_size);
  if (ram.empty()) return false;
  const util::MutableBytes data = ram.subspan(backup.blocks * backup.block_size, image.data_size);
  if (!kvax_fota_base_partition_data_read(KVAX_FOTA_PARTITION_PACKAGE, image.data_offset,
                                          data.data(), image.data_size) ||
      !ico::is_valid_customisation(ram.subspan(ico::kCustomisationOffset))) {
    return false;
  }
  put_slot(ram, slot, ico::kSlotMagic, data, kErased);
  mark_restore_after_update(ram);
  return write_back(backup, ram.first(backup.blocks * backup.block_size));
}

bool erase_slots(int16_t first, const CustomisationBackup& backup) {
  if (first < 0 || first > kLastErasableElement) return false;
  if (first == kLastErasableElement) return true;
  const util::MutableBytes ram = load_backup(backup, 0);
  if (ram.empty()) return false;
  if (!ico::is_valid_record(ram)) {
    util::ByteWriter(ram).le16(ico::kRecordMagic).u8(kRecordVersion);
  }
  if (!ico::is_valid_customisation(ram.subspan(ico::kCustomisationOffset))) {
    util::ByteWriter(ram.subspan(ico::kCustomisationOffset))
        .le32(ico::kCustomisationMagic)
        .le32(kCustomisationStamp);
  }
  for (auto slot = static_cast<uint32_t>(first); slot < ico::kSlotCount; ++slot) {
    put_slot(ram, slot, 0, {}, 0);
  }
  return write_back(backup, ram);
}

enum CustomisationStep : int {
  kCustPhaseUnreadable = -1,
  kCustNoData = -2,
  kCustNoGeometry = -3,
  kCustNoBlocks = -4,
  kCustNoBackupArea = -5,
  kCustBackupFailed = -6,
  kCustUpdateFailed = -7,
  kCustClearFailed = -8,
  kCustBadPhase = -9,
  kCustPhaseNotStored = -10,
};

}  // namespace

int fota_agent_xqcn(ImageHeader& image) {
  kvax_fota_printf(kFotaTraceStart, 0, "Starting agent cust\r\n");
  uint16_t phase = 0;
  if (!kvax_fota_cust_phase_get(&phase)) return kCustPhaseUnreadable;
  if (image.data_size == 0) return kCustNoData;
  CustomisationBackup backup{};
  if (const int step = fota::update::locate_customisation_backup(backup, kCustNoGeometry,
                                                                 kCustNoBlocks, kCustNoBackupArea);
      step != 0) {
    return step;
  }
  while (phase != kPhaseDone) {
    kvax_fota_printf(kFotaTraceProgress, 0, "Phase %d\r\n", phase);
    switch (phase) {
      case kPhaseBackUp:
        if (!back_up(backup)) return kCustBackupFailed;
        phase = kPhaseUpdate;
        break;
      case kPhaseUpdate:
        if (!update_slot(image, backup)) return kCustUpdateFailed;
        phase = kPhaseClearBackup;
        break;
      case kPhaseClearBackup:
        if (!clear_backup(backup)) return kCustClearFailed;
        phase = kPhaseDone;
        break;
      default:
        return kCustBadPhase;
    }
    if (!kvax_fota_cust_phase_set(phase)) return kCustPhaseNotStored;
  }
  kvax_fota_printf(kFotaTraceStart, 0, "Done\r\n");
  return 0;
}

namespace {

// The erase reports the steps of locating the backup by their texts; nothing, once it is found.
const char* locate_erase_backup(CustomisationBackup& backup) {
  enum Step { kNoGeometry = -1, kNoBlocks = -2, kNoArea = -3 };
  switch (fota::update::locate_customisation_backup(backup, kNoGeometry, kNoBlocks, kNoArea)) {
    case 0:
      return nullptr;
    case kNoGeometry:
      return "Error, info get";
    case kNoBlocks:
      return "Error, num backup sectors";
    default:
      return "Error, init";
  }
}

}  // namespace

// Slots from `first` on are emptied; 5 empties none, but the backup is still made and cleared.
int fota_agent_special_cases(ImageHeader& image) {
  kvax_fota_printf(kFotaTraceStart, 0, "Starting agent special cases\r\n");
  if (image.cnv == 0) {
    kvax_fota_printf(kFotaTraceStart, 0, "Erasing CNV elements from ( %d )...\r\n",
                     image.first_erased_element);
    KVAX_TRACE_LOG("Starting erase XQCN");
    uint16_t phase = 0;
    if (!kvax_fota_cust_phase_get(&phase)) {
      KVAX_TRACE_LOG("Error, state get");
      return -1;
    }
    CustomisationBackup backup{};
    if (const char* error = locate_erase_backup(backup)) {
      KVAX_TRACE_LOG("%s", error);
      return -1;
    }
    while (phase != kPhaseDone) {
      const char* error = nullptr;
      switch (phase) {
        case kPhaseBackUp:
          error = back_up(backup) ? nullptr : "Error, backup";
          phase = kPhaseEraseUpdate;
          break;
        case kPhaseEraseUpdate:
          error = erase_slots(image.first_erased_element, backup) ? nullptr : "Error, UpdateData";
          phase = kPhaseClearBackup;
          break;
        case kPhaseClearBackup:
          error = clear_backup(backup) ? nullptr : "Error, EraseBackupSectors";
          phase = kPhaseDone;
          break;
        default:
          error = "Error, state machine";
      }
      if (!error && !kvax_fota_cust_phase_set(phase)) error = "Error, state set";
      if (error) {
        KVAX_TRACE_LOG("%s", error);
        return -1;
      }
    }
    KVAX_TRACE_LOG("Done");
  }
  kvax_fota_printf(kFotaTraceStart, 0, "Done\r\n");
  return 0;
}

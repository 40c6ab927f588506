#include "fota/update/state_record.h"

#include <algorithm>

#include "fota/flash/kvax_fota_base.h"
#include "kvax/os/heap.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_fota_state", KVAX_TRACE_MODULE_FOTA);

namespace fota::update {
namespace {

using util::ByteReader;
using util::ByteWriter;

constexpr uint32_t kPartition = KVAX_FOTA_PARTITION_STATE;
constexpr uint32_t kRecordOffset = 0;
constexpr uint32_t kMagic = 0x69676968;  // "higi"
constexpr size_t kFieldsSize = 16;
constexpr size_t kMagicOffset = 244;
constexpr uint8_t kErased = 0xFF;

struct Blocks {
  uint32_t size;
  uint32_t page_size;
  uint32_t shadow_offset;
};

std::optional<Blocks> blocks() {
  uint32_t block_size = 0;
  uint32_t partition_size = 0;
  uint32_t page_size = 0;
  if (!kvax_fota_base_partition_info_get_extended(kPartition, &block_size, &partition_size,
                                                  &page_size)) {
    return std::nullopt;
  }
  if (block_size < kStateRecordSize || page_size < kStateRecordSize) {
    KVAX_TRACE_ERROR("BlockSize too small");
    return std::nullopt;
  }
  if (partition_size / block_size < 2) {
    KVAX_TRACE_ERROR("No block for the shadow record");
    return std::nullopt;
  }
  return Blocks{block_size, page_size, block_size};
}

std::optional<FotaStateRecord> read_copy(uint32_t offset, bool& unreadable) {
  StateRecordBytes bytes;
  if (!kvax_fota_base_partition_data_read(kPartition, offset, bytes.data(), bytes.size())) {
    unreadable = true;
    return std::nullopt;
  }
  return decode_state_record(bytes);
}

// A record at the start of an otherwise erased block: the block is erased and only the page
// that holds the record is programmed.
bool write_block(uint32_t offset, const StateRecordBytes& bytes, const Blocks& geometry) {
  kvax::Buffer page;
  if (!page.allocate(geometry.page_size)) {
    KVAX_TRACE_ERROR("No memory for the state record");
    return false;
  }
  std::fill(page.begin(), page.end(), kErased);
  std::copy(bytes.begin(), bytes.end(), page.begin());
  return kvax_fota_base_block_erase(kPartition, offset) &&
         kvax_fota_base_partition_data_write(kPartition, offset, page.data(), geometry.page_size);
}

// The shadow is written before block 0 changes and erased once it has.
bool store(const StateRecordBytes& primary, const StateRecordBytes& shadow) {
  const auto geometry = blocks();
  return geometry && write_block(geometry->shadow_offset, shadow, *geometry) &&
         write_block(kRecordOffset, primary, *geometry) &&
         kvax_fota_base_block_erase(kPartition, geometry->shadow_offset);
}

std::optional<FotaStateRecord> mend_from_shadow(bool& unreadable) {
  const auto geometry = blocks();
  if (!geometry) return std::nullopt;
  const auto shadow = read_copy(geometry->shadow_offset, unreadable);
  if (!shadow) return std::nullopt;
  KVAX_TRACE_WARNING("State record restored from its shadow");
  const StateRecordBytes bytes = encode_state_record(*shadow);
  if (!write_block(kRecordOffset, bytes, *geometry) ||
      !kvax_fota_base_block_erase(kPartition, geometry->shadow_offset)) {
    KVAX_TRACE_ERROR("State record not mended");
  }
  return shadow;
}

template <typename Change>
int change_record(Change change) {
  FotaStateRecord record;
  if (!kvax_fota_state_record_read(&record)) return false;
  change(record);
  return kvax_fota_state_record_write(&record);
}

// What every new state brings: each agent starts its phase afresh.
void enter_state(FotaStateRecord& record, uint16_t state) {
  record.state = state;
  record.customisation_phase = kFotaPhaseInitial;
  record.file_system_progress = 0;
  record.q6zip_phase = kFotaPhaseInitial;
}

int field_get(uint16_t FotaStateRecord::*field, uint16_t* value) {
  FotaStateRecord record;
  if (!value || !kvax_fota_state_record_read(&record)) return false;
  *value = record.*field;
  return true;
}

int field_set(uint16_t FotaStateRecord::*field, uint16_t value) {
  return change_record([&](FotaStateRecord& record) { record.*field = value; });
}

}  // namespace

StateRecordBytes encode_state_record(const FotaStateRecord& record) {
  StateRecordBytes bytes;
  bytes.fill(kErased);
  ByteWriter out(bytes);
  out.le16(record.state)
      .le16(static_cast<uint16_t>(~record.state))
      .le16(record.verbose_level)
      .le16(record.trace_speed)
      .le16(record.customisation_phase)
      .le16(record.apps_flag)
      .le16(record.file_system_progress)
      .le16(record.q6zip_phase)
      .fill(kErased, kMagicOffset - kFieldsSize)
      .le32(kMagic);
  return bytes;
}

std::optional<FotaStateRecord> decode_state_record(util::Bytes bytes) {
  if (bytes.size() < kStateRecordSize) return std::nullopt;
  ByteReader in(bytes);
  FotaStateRecord record;
  record.state = *in.le16();
  const uint16_t complement = *in.le16();
  record.verbose_level = *in.le16();
  record.trace_speed = *in.le16();
  record.customisation_phase = *in.le16();
  record.apps_flag = *in.le16();
  record.file_system_progress = *in.le16();
  record.q6zip_phase = *in.le16();
  ByteReader magic(bytes.subspan(kMagicOffset));
  if (*magic.le32() != kMagic || complement != static_cast<uint16_t>(~record.state)) {
    return std::nullopt;
  }
  return record;
}

}  // namespace fota::update

using namespace fota::update;

int kvax_fota_state_record_read(FotaStateRecord* record) {
  if (!record) return false;
  bool unreadable = false;
  auto found = read_copy(0, unreadable);
  if (!found && !unreadable) found = mend_from_shadow(unreadable);
  if (unreadable) {
    KVAX_TRACE_ERROR("State record read failed");
    return false;
  }
  *record = found.value_or(FotaStateRecord{});
  return true;
}

int kvax_fota_state_record_write(const FotaStateRecord* record) {
  if (!record) return false;
  const StateRecordBytes bytes = encode_state_record(*record);
  if (store(bytes, bytes)) return true;
  KVAX_TRACE_ERROR("State record write failed");
  return false;
}

int kvax_fota_state_set(uint16_t state) {
  return change_record([&](FotaStateRecord& record) { enter_state(record, state); });
}

int kvax_fota_state_set_with_apps_flag(uint16_t state, uint16_t apps_flag) {
  return change_record([&](FotaStateRecord& record) {
    enter_state(record, state);
    record.apps_flag = apps_flag;
  });
}

// The shadow holds the default record, which reads as a cleared one does.
int kvax_fota_state_clear() {
  StateRecordBytes cleared;
  cleared.fill(kErased);
  if (store(cleared, encode_state_record(FotaStateRecord{}))) return true;
  KVAX_TRACE_ERROR("State record clear failed");
  return false;
}

uint16_t kvax_fota_state_read() {
  FotaStateRecord record;
  return kvax_fota_state_record_read(&record) ? record.state : kFotaStateIdle;
}

int kvax_fota_fs_progress_get(uint16_t* progress) {
  return field_get(&FotaStateRecord::file_system_progress, progress);
}
int kvax_fota_fs_progress_set(uint16_t progress) {
  return field_set(&FotaStateRecord::file_system_progress, progress);
}
int kvax_fota_q6zip_phase_get(uint16_t* phase) {
  return field_get(&FotaStateRecord::q6zip_phase, phase);
}
int kvax_fota_q6zip_phase_set(uint16_t phase) {
  return field_set(&FotaStateRecord::q6zip_phase, phase);
}
int kvax_fota_cust_phase_get(uint16_t* phase) {
  return field_get(&FotaStateRecord::customisation_phase, phase);
}
int kvax_fota_cust_phase_set(uint16_t phase) {
  return field_set(&FotaStateRecord::customisation_phase, phase);
}

int kvax_fota_update_pending() {
  FotaStateRecord record;
  return kvax_fota_state_record_read(&record) && record.state <= kFotaStateLastPhase;
}

int kvax_fota_scratch_holds_saved_data() {
  FotaStateRecord record;
  // Unreadable: the safe answer keeps the step to repeat.
  if (!kvax_fota_state_record_read(&record)) return 1;
  const bool customisation = record.customisation_phase == kFotaCustPhaseUpdate ||
                             record.customisation_phase == kFotaCustPhaseEraseUpdate;
  return customisation || record.q6zip_phase < kFotaQ6zipStepDone ? 1 : 0;
}

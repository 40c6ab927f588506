// The FOTA state record in "0:T_FOTA_STAT", which hands an update on from boot to boot.
//
// Block 0 holds the record. A write first puts the new record into block 1 as a shadow, then
// rewrites block 0 and erases the shadow, so a power cut during any of these leaves one valid
// copy: a reader that finds block 0 invalid and the shadow valid mends block 0 before it answers.
//
// Every call gives 1 on success and 0 on failure, and traces its failures.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "util/bytes.h"

inline constexpr uint16_t kFotaStateIdle = 0xFFFF;
inline constexpr uint16_t kFotaStateLastPhase = 0xF000;
inline constexpr uint16_t kFotaStateCheckAndStart = 0xF800;
inline constexpr uint16_t kFotaStateApplied = 0xFF10;
inline constexpr uint16_t kFotaStateFirstStart = 0xFF40;
inline constexpr uint16_t kFotaStateAnnounced = 0xFF50;
// A phase could not be applied: the old firmware was put back, and its next start tells of it.
inline constexpr uint16_t kFotaStateFailed = 0xFF70;
// A phase could not be applied and the old firmware is being put back; meanwhile the boot loader
// starts the copy of it in "0:APPS_BACKUP".
inline constexpr uint16_t kFotaStateRestoring = 0xFF80;
// Agent fields at the start of a phase.
inline constexpr uint16_t kFotaPhaseInitial = 0xFFFF;
// The customisation agents' steps in which the backup of "0:ICO" is the only whole copy.
inline constexpr uint16_t kFotaCustPhaseUpdate = 0;
inline constexpr uint16_t kFotaCustPhaseEraseUpdate = 0x1500;
// The q6zip copy's last two steps; any step below them is a block kept in the save slot.
inline constexpr uint16_t kFotaQ6zipStepClear = 0xFFFE;
inline constexpr uint16_t kFotaQ6zipStepDone = 0xFFFD;
inline constexpr uint16_t kFotaLoadUpdatedApps = 0xAABB;

struct FotaStateRecord {
  uint16_t state = kFotaStateIdle;
  uint16_t verbose_level = 0;
  uint16_t trace_speed = 3;
  uint16_t customisation_phase = kFotaPhaseInitial;
  uint16_t apps_flag = 0xFFFF;
  uint16_t file_system_progress = 0;
  uint16_t q6zip_phase = kFotaPhaseInitial;

  bool operator==(const FotaStateRecord&) const = default;
};

namespace fota::update {

inline constexpr size_t kStateRecordSize = 248;
using StateRecordBytes = std::array<uint8_t, kStateRecordSize>;

StateRecordBytes encode_state_record(const FotaStateRecord& record);
// Nothing when the magic is missing or the complement does not match.
std::optional<FotaStateRecord> decode_state_record(util::Bytes bytes);

}  // namespace fota::update

// An invalid record reads as the default one; only a failed read gives 0.
int kvax_fota_state_record_read(FotaStateRecord* record);
int kvax_fota_state_record_write(const FotaStateRecord* record);

// Each resets the agents' fields and keeps the trace settings and the apps flag.
int kvax_fota_state_set(uint16_t state);
int kvax_fota_state_set_with_apps_flag(uint16_t state, uint16_t apps_flag);
// Leaves no valid record, which reads as the default one.
int kvax_fota_state_clear();
// The state of the record read, the idle state when it cannot be read.
uint16_t kvax_fota_state_read();

// Each set changes its one field and nothing else.
int kvax_fota_fs_progress_get(uint16_t* progress);
int kvax_fota_fs_progress_set(uint16_t progress);
int kvax_fota_q6zip_phase_get(uint16_t* phase);
int kvax_fota_q6zip_phase_set(uint16_t phase);
int kvax_fota_cust_phase_get(uint16_t* phase);
int kvax_fota_cust_phase_set(uint16_t phase);

// 1 when an agent's recorded step says that its scratch blocks hold data found nowhere else, so
// that only repeating the step keeps it.
int kvax_fota_scratch_holds_saved_data();

// 1 when an update is under way: a phase is to be applied at this boot.
int kvax_fota_update_pending();

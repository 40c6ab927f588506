#include "fota/update/fota_main.h"

#include <array>

#include "fota/flash/kvax_fota_base.h"
#include "fota/update/agents.h"
#include "fota/update/kvax_fota.h"
#include "fota/update/package_check.h"
#include "fota/update/state_record.h"
#include "fota/update/update_trace.h"
#include "kvax/atp.h"
#include "kvax/fs.h"
#include "kvax/os/sync.h"
#include "kvax/os/task.h"
#include "kvax/os/timer.h"
#include "kvax/trace/trace.h"
#include "lwm2m/agent/fota_flags.h"
#include "platform/system.h"

KVAX_TRACE_SOURCE("fota_main", KVAX_TRACE_MODULE_FOTA);

namespace {

using fota::update::AgentType;
using fota::update::ImageHeader;
using fota::update::UpdatePackageHeader;

constexpr char kDriverVersion[] = "2.1";
constexpr uint32_t kRebootDelayMs = 2000;
constexpr uint32_t kNewFirmwareDelayMs = 6000;
constexpr uint32_t kAnnounceRetryMs = 5000;
constexpr uint32_t kAnnounceAttempts = 5;
constexpr uint16_t kFileMode = 0660;
constexpr uint32_t kHaltPollMs = 60000;

struct Prepared {
  KVAX_FOTA_HANDLE handle;
  FotaStateRecord record;
};

// Only where repeating the step is the one way to keep data: the state record stays as it is, so
// the next power-on repeats it. Until then the diagnostic port goes on answering, so that the
// installer can still reach the module.
[[noreturn]] void halt(const char* reason) {
  KVAX_TRACE_ERROR("Update halted: %s", reason);
  for (;;) kvax::sleep_ms(kHaltPollMs);
}

// Puts back what the phases rewrote, from the backups that the source check made; a backup is
// never copied over what no phase touched. The state says that this is under way, so the boot
// loader starts the old firmware's copy, and a cut in the middle starts the copies again.
[[noreturn]] void restore_old_firmware() {
  constexpr uint32_t kEveryBackup = ~uint32_t{0};  // when the package no longer tells
  const uint32_t rewritten = fota::update::partitions_rewritten_by_package().value_or(kEveryBackup);
  if (kvax_fota_partition_restore(rewritten) != KVAX_FOTA_RESULT_SUCCESS) {
    halt("old firmware not restored");
  }
  if (!kvax_fota_state_set(kFotaStateFailed)) halt("state not stored");
  fota_main_reboot();
}

// Whatever else stops an update ends it: the old firmware goes back and starts, and its start
// tells of the failure. The state is stored first, since until then the boot loader may start
// the "0:APPS" that the restore rewrites.
[[noreturn]] void end_failed_update(const char* reason) {
  KVAX_TRACE_ERROR("Update failed: %s", reason);
  if (!kvax_fota_state_set(kFotaStateRestoring)) halt("state not stored");
  restore_old_firmware();
}

// The steps of the driver's start, each with the result that its failure gives.
enum PrepareStep : int {
  kPrepareNoHandle = -1,
  kPrepareResetFailed = -2,
  kPrepareNoState = -3,
  kPrepareNoTraceConfig = -4,
};

// The result code of the handle's last call.
int result_of(KVAX_FOTA_HANDLE handle) {
  uint8_t code = KVAX_FOTA_RESULT_FAILURE;
  kvax_fota_result_code_get(handle, &code);
  return code;
}

std::optional<int> prepare(Prepared& prepared) {
  // Without a handle there is no result code to read; given one to fill, the init fails only
  // for want of memory.
  if (!kvax_fota_init(&prepared.handle, nullptr, nullptr)) {
    KVAX_TRACE_ERROR("kvax_fota_init failed: %d", KVAX_FOTA_RESULT_NO_MEMORY);
    return kPrepareNoHandle;
  }
  if (!kvax_fota_reset(prepared.handle)) {
    KVAX_TRACE_ERROR("kvax_fota_reset failed: %d", result_of(prepared.handle));
    return kPrepareResetFailed;
  }
  if (!kvax_fota_state_get(prepared.handle, &prepared.record.state)) {
    KVAX_TRACE_ERROR("FotaState Error %d", result_of(prepared.handle));
    return kPrepareNoState;
  }
  if (!kvax_fota_trace_config_get(prepared.handle, &prepared.record.verbose_level,
                                  &prepared.record.trace_speed)) {
    KVAX_TRACE_ERROR("FotaState Error %d, TraceSpeed, VerboseLevel", result_of(prepared.handle));
    return kPrepareNoTraceConfig;
  }
  const FotaStateRecord& record = prepared.record;
  KVAX_TRACE_LOG("Fota update");
  KVAX_TRACE_LOG("Fota state: 0x%04X", record.state);
  KVAX_TRACE_LOG("Fota config: Verbose 0x%02X, TraceSpeed 0x%02X", record.verbose_level,
                 record.trace_speed);
  return std::nullopt;
}

// One outcome flag at a time: the one left by an earlier update goes.
void create_flag(const char* name, const char* other_outcome) {
  kvax_fs_remove(other_outcome);
  const int32_t file = kvax_fs_open(name, KVAX_O_WRONLY | KVAX_O_CREAT, kFileMode);
  if (file < 0) {
    KVAX_TRACE_ERROR("%s not created", name);
    return;
  }
  kvax_fs_close(file);
}

// ---- The announcement on the first start of the new firmware

struct Announcement {
  const char* message;
  kvax::Semaphore done;
  kvax::Timer timer;
  KVAX_ATP_HANDLE parser = nullptr;
  uint32_t attempts = 0;
};

void atp_events(void*, uint32_t, uint32_t, void*, void*) {}

void timerFotaCb(Announcement& announcement) {
  const KVAX_RESULT_E result = kvax_atp_unsolicited_broadcast(
      announcement.parser, announcement.message, KVAX_ATP_UNSOLICITED_KEEP);
  ++announcement.attempts;
  KVAX_TRACE_LOG("timerFotaCb ret: %d, retry: %d", static_cast<int>(result),
                 static_cast<int>(announcement.attempts));
  if (result != KVAX_SUCCESS && announcement.attempts < kAnnounceAttempts) {
    announcement.timer.start();
    return;
  }
  announcement.done.put();
}

void announce(const char* message) {
  Announcement announcement{.message = message};
  if (!announcement.done.create_binary("SleepFotaSem")) return;
  if (kvax_atp_init(&announcement.parser, atp_events, nullptr) != KVAX_SUCCESS) {
    announcement.parser = nullptr;  // Each broadcast then fails and is retried.
  }
  if (!announcement.timer.create<&timerFotaCb>(
          {.name = "mytmrFota", .period = kvax::ms_to_ticks(kAnnounceRetryMs)}, &announcement) ||
      !announcement.timer.start()) {
    return;
  }
  announcement.done.get();
}

void finish_update(bool announce_first) {
  if (announce_first) {
    announce(kFotaUpgradedMessage);
    if (!kvax_fota_state_set(kFotaStateAnnounced)) KVAX_TRACE_ERROR("Error, state set");
  }
  create_flag(lwm2m::agent::kFotaSuccessFlag, lwm2m::agent::kFotaFailedFlag);
  if (!kvax_fota_state_clear()) KVAX_TRACE_ERROR("Error, state clear");
}

// The flag comes first: a cut after it repeats only the announcement.
void report_failed_update() {
  create_flag(lwm2m::agent::kFotaFailedFlag, lwm2m::agent::kFotaSuccessFlag);
  announce(kFotaFailedMessage);
  if (!kvax_fota_state_clear()) KVAX_TRACE_ERROR("Error, state clear");
}

// ---- Applying the phases

template <size_t kSize>
std::array<uint8_t, kSize> read_package(uint32_t offset) {
  std::array<uint8_t, kSize> bytes;
  if (!kvax_fota_base_partition_data_read(KVAX_FOTA_PARTITION_PACKAGE, offset, bytes.data(),
                                          kSize)) {
    kvax_fota_printf(kFotaTraceStart, 0, "Error, read data %d\r\n", static_cast<int>(offset));
    halt("package unreadable");
  }
  return bytes;
}

struct AgentName {
  AgentType type;
  const char* error;
};

constexpr AgentName kAgentErrors[] = {
    {AgentType::kRaw, "Agent RAW Error %d\r\n"},
    {AgentType::kCompressor, "Agent Compressor Error %ld\r\n"},
    {AgentType::kDelta, "Agent QX Error %ld\r\n"},
    {AgentType::kCustomisation, "Agent XQCN Error %ld\r\n"},
    {AgentType::kFileSystem, "Agent FILESYSTEM Error %ld\r\n"},
    {AgentType::kSpecialCases, "Agent SPECIAL CASES Error %ld\r\n"},
    {AgentType::kQ6zipConfigure, "Agent q6zip configure Error %ld\r\n"},
    {AgentType::kQ6zipUpdate, "Agent q6zip update Error %ld\r\n"},
};

const char* error_format(AgentType type) {
  for (const AgentName& entry : kAgentErrors) {
    if (entry.type == type) return entry.error;
  }
  return nullptr;
}

// A failing file-system agent leaves the files as they are and the update goes on. Any other
// failing agent ends the update, unless its scratch blocks hold what only a repeat can put back.
void run_agent(ImageHeader& image) {
  const auto type = static_cast<unsigned>(image.agent);
  kvax_fota_printf(kFotaTraceProgress, 0, "Updating partition 0x%02X, type 0x%02X\r\n",
                   image.partition, type);
  if (image.agent == AgentType::kNone) return;
  const fota::update::Agent agent = fota::update::agent_for(image.agent);
  if (!agent) {
    kvax_fota_printf(kFotaTraceStart, 0, "Unsupported agent 0x%02X\r\n", type);
    end_failed_update("unsupported agent");
  }
  const long result = agent(image);
  if (result >= 0) return;
  kvax_fota_printf(kFotaTraceStart, 0, error_format(image.agent), result);
  if (image.agent == AgentType::kFileSystem) return;
  if (kvax_fota_scratch_holds_saved_data()) halt("agent failed with its backup in use");
  end_failed_update("agent failed");
}

// The boot loader starts these. A phase may leave one that it would not start (cut short, or
// with a checksum that does not match) without any digest telling, where the maker vouched for
// none: the update then ends on the old firmware rather than hand the module over to it.
constexpr uint32_t kStartedImages[] = {KVAX_FOTA_PARTITION_APPS, KVAX_FOTA_PARTITION_TZ};

void require_startable(uint32_t partition) {
  if (kvax_fota_base_image_whole(partition)) return;
  kvax_fota_printf(kFotaTraceStart, 0, "Error, partition 0x%02X holds no image to start\r\n",
                   static_cast<unsigned>(partition));
  end_failed_update("an image that the boot loader would not start");
}

// Those that a phase of the package rewrote, once all phases are done.
void require_rewritten_images_startable() {
  constexpr uint32_t kEveryImage = ~uint32_t{0};  // when the package no longer tells
  const uint32_t rewritten = fota::update::partitions_rewritten_by_package().value_or(kEveryImage);
  for (const uint32_t partition : kStartedImages) {
    if ((rewritten & 1U << partition) != 0) require_startable(partition);
  }
}

void record_phase(uint16_t next, const ImageHeader& image) {
  if (image.apps == fota::update::kLoadUpdatedApps) {
    require_startable(KVAX_FOTA_PARTITION_APPS);
    if (!kvax_fota_state_set_with_apps_flag(next, kFotaLoadUpdatedApps)) {
      kvax_fota_printf(kFotaTraceStart, 0, "Error, load updated apps %d\r\n", next);
      halt("state not stored");
    }
  } else if (!kvax_fota_state_set(next)) {
    kvax_fota_printf(kFotaTraceStart, 0, "Error, state set %d\r\n", next);
    halt("state not stored");
  }
}

void apply_phase(uint16_t index) {
  kvax_fota_printf(kFotaTraceProgress, 0, "Phase %d\r\n", index);
  kvax_fota_printf(kFotaTraceBlocks, 0, "Read partition header\r\n");
  const auto bytes = read_package<fota::update::kImageHeaderSize>(
      static_cast<uint32_t>(fota::update::image_header_offset(index)));
  ImageHeader image = *fota::update::parse_image_header(bytes);
  if (image.runs()) {
    run_agent(image);
  } else {
    kvax_fota_printf(kFotaTraceProgress, 0, "Skipping partition 0x%02X, type 0x%02X\r\n",
                     image.partition, static_cast<unsigned>(image.agent));
  }
  const auto next = static_cast<uint16_t>(index + 1);
  record_phase(next, image);
  if (image.reboot == fota::update::kFlagSet) {
    kvax_fota_printf(kFotaTraceStart, 0, "Rebooting..\r\n");
    fota_main_reboot();
  }
}

void start_trace(const FotaStateRecord& record) {
  KVAX_TRACE_LOG("kvax_fota_base_disable_lpm %d", kvax_fota_base_disable_lpm());
  if (kvax_fota_printfInit(record.trace_speed, record.verbose_level)) {
    KVAX_TRACE_LOG("kvax_fota_printfInit OK");
  } else {
    KVAX_TRACE_LOG("kvax_fota_printfInit Error");
  }
  kvax_fota_base_activity_init();
  kvax_fota_printf(kFotaTraceStart, 0, "FW Update...\r\n");
  kvax_fota_printf(kFotaTraceStart, 0, "Ver.%s, engine ver.%s\r\n", kDriverVersion,
                   fota::update::engine_version());
}

// The package may have been written again since it was checked: before the first phase changes
// anything, it must still be the package that passed.
void recheck_before_first_phase() {
  const KvaxFotaResult result = fota::update::check_package_header();
  if (result == KVAX_FOTA_RESULT_SUCCESS) return;
  KVAX_TRACE_ERROR("Error %d", result);
  kvax_fota_state_clear();
  fota_main_reboot();
}

[[noreturn]] void apply_phases(KVAX_FOTA_HANDLE handle, const FotaStateRecord& record) {
  start_trace(record);
  const auto bytes = read_package<fota::update::kPackageHeaderSize>(0);
  const UpdatePackageHeader header = *fota::update::parse_package_header(bytes);
  if (record.state == 0) recheck_before_first_phase();
  kvax_fota_printf(kFotaTraceStart, 0, "Baseline: %s ---> Baseline: %s",
                   header.source_baseline.data(), header.destination_baseline.data());
  kvax_fota_printf(kFotaTraceStart, 0, "ImageHeadersNumber %d", header.image_header_count);
  for (uint16_t index = record.state; index < header.image_header_count; ++index) {
    apply_phase(index);
  }
  if (!kvax_fota_update_package_check_setup(handle, KVAX_FOTA_CHECK_DESTINATION)) {
    kvax_fota_printf(kFotaTraceStart, 0, "Error, update_package_check_setup destination %d\r\n",
                     result_of(handle));
    end_failed_update("destination check failed");
  }
  require_rewritten_images_startable();
  if (!kvax_fota_state_set(kFotaStateApplied)) halt("state not stored");
  kvax_fota_partition_erase(handle, KVAX_FOTA_PARTITION_APPS_BACKUP);
  kvax_fota_printf(kFotaTraceStart, 0, "Update OK\r\n");
  fota_main_reboot();
}

[[noreturn]] void check_and_start(KVAX_FOTA_HANDLE handle) {
  if (kvax_fota_update_package_check_setup(handle, KVAX_FOTA_CHECK_SOURCE)) {
    if (!kvax_fota_state_set(0)) halt("state not stored");
    kvax_fota_base_disable_lpm();
  } else {
    KVAX_TRACE_ERROR("Error %d", result_of(handle));
    kvax_fota_state_clear();
  }
  fota_main_reboot();
}

bool is_left_alone(uint16_t state) {
  constexpr uint16_t kLeftAlone[] = {0xFF00, 0xFF20, 0xFF30, 0xFF60, kFotaStateIdle};
  return std::find(std::begin(kLeftAlone), std::end(kLeftAlone), state) != std::end(kLeftAlone);
}

}  // namespace

void fota_main_reboot() {
  kvax::sleep_ms(kRebootDelayMs);
  platform::request_restart();
  for (;;) kvax::sleep_ms(kRebootDelayMs);
}

int fota_main_update_pending() { return kvax_fota_update_pending(); }

int fota_main_run() {
  Prepared prepared{};
  if (const auto failed = prepare(prepared)) return *failed;
  const uint16_t state = prepared.record.state;
  if (state <= kFotaStateLastPhase) apply_phases(prepared.handle, prepared.record);
  if (state == kFotaStateCheckAndStart) check_and_start(prepared.handle);
  if (state == kFotaStateRestoring) {
    KVAX_TRACE_LOG("Update failed: restoring the old firmware");
    restore_old_firmware();
  }
  if (state == kFotaStateApplied) {
    if (!kvax_fota_state_set(kFotaStateFirstStart)) halt("state not stored");
    kvax::sleep_ms(kNewFirmwareDelayMs);
    fota_main_reboot();
  }
  if (state == kFotaStateFirstStart || state == kFotaStateAnnounced) {
    finish_update(state == kFotaStateFirstStart);
  } else if (state == kFotaStateFailed) {
    report_failed_update();
  } else if (!is_left_alone(state)) {
    KVAX_TRACE_ERROR("Fota state protection Error 0x%04X", state);
  }
  kvax_fota_deinit(prepared.handle);
  return 0;
}

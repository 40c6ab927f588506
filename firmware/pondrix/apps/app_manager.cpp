#include "pondrix/apps/app_manager.h"

#include <atomic>
#include <cstring>

#include "fota/backup/kvax_backup.h"
#include "kvax/fs/file.h"
#include "kvax/os/queue.h"
#include "kvax/os/sync.h"
#include "kvax/os/task.h"
#include "kvax/os/timer.h"
#include "kvax/sys/sys.h"
#include "kvax/trace/trace.h"
#include "util/bytes.h"
#include "util/crc32_msb.h"

KVAX_TRACE_SOURCE("kvax_appcfg", KVAX_TRACE_MODULE_GENERAL);

namespace pondrix {
namespace {

using fota::backup::kCodeCrcOffset;
using fota::backup::kHeaderCrcOffset;
using fota::backup::kProgramHeaderSize;
using kvax::ScopedLock;

constexpr uint32_t kQueueLength = 40;
// The start task and the dynamic one run the programs' starts alike.
constexpr uint16_t kStartPriority = 231;
constexpr uint32_t kStartStackSize = 2048;
constexpr kvax::TaskOptions kStartTask{.name = "TskAppStart",
                                       .priority = kStartPriority,
                                       .stack_size = kStartStackSize,
                                       .threshold = kStartPriority};
constexpr uint32_t kPauseAfterUnloadMs = 200;
constexpr uint32_t kStopPollMs = 10;
constexpr uint32_t kPauseBeforeRebootMs = 1000;
constexpr uint32_t kMsPerSecond = 1000;
constexpr size_t kReadPiece = 1024;
constexpr size_t kSavedPathMax = 255;

// By name: the entry may leave the list, or be replaced, while the message waits.
struct msg_app {
  uint32_t primitive;
  AppName name;
};

struct SavedCheck {
  KVAX_BACKUP_CRC crc;
  uint32_t size;
};

struct Manager {
  util::FixedText<kSavedPathMax> app_saved_path;
  SavedCheck app_saved_check{};
  kvax::Queue<msg_app> queue;
  kvax::Task start_task;

  kvax::StaticMutex dyn_mutex;  // Guards the delayed-start task, its list and its timer.
  kvax::Vector<AppPtr> dyn_apps;
  kvax::Timer dyn_task_tmr;
  kvax::Task dyn_task;
  std::atomic<KVAX_APP_TASK_STATE_E> dyn_state = KVAX_APP_TASK_NONE;
};

constinit Manager manager;

// ---- Checks

KVAX_APP_CHECK_E check_open_file(kvax::fs::File& file, bool first) {
  uint8_t header[kProgramHeaderSize];
  if (!file.read_exactly(header)) {
    KVAX_TRACE_ERROR("app error reading header");
    return KVAX_APP_SHORT_HEADER;
  }
  kvax::Buffer piece;
  if (!piece.allocate(kReadPiece)) {
    KVAX_TRACE_ERROR("app error malloc");
    return KVAX_APP_NO_MEMORY;
  }
  const uint32_t header_crc = fota::backup::program_header_crc(header);
  if (header_crc != util::le32_at(header, kHeaderCrcOffset)) {
    KVAX_TRACE_ERROR("calculated bin header crc: 0x%X read hcrc from header: 0x%X", header_crc,
                     util::le32_at(header, kHeaderCrcOffset));
    return KVAX_APP_HEADER_CRC;
  }
  uint32_t data_crc = fota::backup::program_crc_seed();
  uint32_t size = kProgramHeaderSize;
  while (const auto read = file.read(piece)) {
    if (read->empty()) break;
    data_crc = util::crc32_msb(data_crc, *read);
    size += static_cast<uint32_t>(read->size());
  }
  if (data_crc != util::le32_at(header, kCodeCrcOffset)) {
    KVAX_TRACE_ERROR("calculated crc: 0x%X crc from h: 0x%X", data_crc,
                     util::le32_at(header, kCodeCrcOffset));
    return KVAX_APP_DATA_CRC;
  }
  KVAX_TRACE_LOG("CRC OK, file size: %d", static_cast<int>(size));
  if (first) manager.app_saved_check = {{header_crc, data_crc}, size};
  return KVAX_APP_OK;
}

int32_t fold(KVAX_APP_CHECK_E check) {
  switch (check) {
    case KVAX_APP_OK:
      return KVAX_APP_RUN_OK;
    case KVAX_APP_NO_FILE:
    case KVAX_APP_NO_NAME:
      return KVAX_APP_RUN_MISSING;
    case KVAX_APP_HEADER_CRC:
    case KVAX_APP_DATA_CRC:
      return KVAX_APP_RUN_BAD_CRC;
    case KVAX_APP_NOT_RUN:
    case KVAX_APP_SHORT_HEADER:
    case KVAX_APP_NO_MEMORY:
      break;
  }
  return KVAX_APP_RUN_UNREADABLE;
}

// ---- The start task

void load(const AppPtr& app) {
  if (!app) {
    KVAX_TRACE_ERROR("AppStartOSThread APP_LOAD app_tostart == NULL");
    return;
  }
  if (app->is_running) {
    KVAX_TRACE_LOG("AppStartOSThread APP_LOAD app_tostart is_running TRUE");
    return;
  }
  {
    const ScopedLock lock(manager.dyn_mutex);
    app->timerHandle.reset();
  }
  if (!app_mng_start(*app)) {
    KVAX_TRACE_ERROR("AppStartOSThread APP_LOAD app_tostart == KVAX_RESULT_FAIL");
    return;
  }
  app->is_running = 1;
  KVAX_TRACE_LOG("AppStartOSThread app_mng_start app: %s STARTED", app->name.c_str());
}

void unload(const AppPtr& app) {
  if (!app) {
    KVAX_TRACE_ERROR("AppStartOSThread APP_UNLOAD app_tostart == NULL");
  } else if (!app->is_running) {
    KVAX_TRACE_LOG("AppStartOSThread APP_UNLOAD app_tostart is_running FALSE");
  } else if (app_mng_stop(*app)) {
    app->is_running = 0;
    KVAX_TRACE_LOG("AppStartOSThread app_mng_start app: %s STOPPED", app->name.c_str());
  }
  kvax::sleep_ms(kPauseAfterUnloadMs);
}

void AppStartOSThread() {
  for (;;) {
    const auto message = manager.queue.receive();
    if (!message) continue;
    switch (message->primitive) {
      case APP_LOAD:
        load(app_named(message->name));
        break;
      case APP_UNLOAD:
        unload(app_named(message->name));
        break;
      default:
        KVAX_TRACE_ERROR("AppStartOSThread error deault case");
        break;
    }
  }
}

// ---- The delayed-start task

void tmr_app_cb(kvax::Semaphore& started) { started.put(); }

// The timer and semaphore are this task's own, so nobody else can delete them under it.
bool select_start_app_on_delay(const app_node& app, uint32_t elapsed_ms) {
  const uint32_t delay_ms = app.delay < 1 ? 0 : static_cast<uint32_t>(app.delay) * kMsPerSecond;
  const uint32_t wait_ms = elapsed_ms < delay_ms ? delay_ms - elapsed_ms : 0;
  if (wait_ms > 0) {
    kvax::Semaphore started;
    if (!started.create("AppStartSem", 0, 1)) {
      KVAX_TRACE_ERROR("select_start_app_on_delay kvax_os_sem_init ERROR");
      return false;
    }
    kvax::Timer timer;
    const kvax::TimerOptions options{.name = app.name.c_str(),
                                     .period = kvax::ms_to_ticks(wait_ms)};
    if (!timer.create<tmr_app_cb>(options, &started) || !timer.start()) {
      KVAX_TRACE_ERROR("select_start_app_on_delay kvax_os_tmr_setAttrItem ERROR");
      return false;
    }
    started.get();
  }
  return send_msgdata_to_appOSThread(app, true);
}

void AppStartDynamicThread() {
  manager.dyn_state = KVAX_APP_TASK_RUN;
  const uint64_t start_ms = kvax::uptime_ms();
  KVAX_TRACE_DEBUG("AppStartDynamicThread: %d programs", static_cast<int>(manager.dyn_apps.size()));
  const kvax::Vector<AppPtr>& apps = manager.dyn_apps;
  for (size_t index = 0; index < apps.size(); ++index) {
    const app_node& app = *apps[index];
    const KVAX_APP_CHECK_E check = check_crc_single_app(app, index == 0);
    if (check != KVAX_APP_OK) {
      // Without a name or a run flag there is no file to restore.
      if (check != KVAX_APP_NOT_RUN && check != KVAX_APP_NO_NAME) verifyAndRestoreBackupApp(index);
      continue;
    }
    verifyAndStoreBackupApp(index);
    if (app.is_running) continue;
    select_start_app_on_delay(app, static_cast<uint32_t>(kvax::uptime_ms() - start_ms));
  }
  manager.dyn_state = KVAX_APP_TASK_STOP;
}

void dyn_task_tmr_cb() {
  manager.dyn_task.resume();
  manager.dyn_task_tmr.stop();
}

// Delay 0 starts the task at once, rather than arming a timer that would never run.
bool set_delay_m2mdynamic_task(uint32_t seconds) {
  if (seconds == 0) return manager.dyn_task.resume().ok();
  const kvax::TimerOptions options{.name = "dyn_task_tmr",
                                   .period = kvax::ms_to_ticks(seconds * kMsPerSecond)};
  if (!manager.dyn_task_tmr.create<dyn_task_tmr_cb>(options) || !manager.dyn_task_tmr.start()) {
    KVAX_TRACE_ERROR("set_delay_m2mdynamic_task timer ERROR");
    return false;
  }
  return true;
}

bool create_dyn_task(bool suspended) {
  const ScopedLock lock(manager.dyn_mutex);
  if (manager.dyn_task) return false;
  manager.dyn_apps = app_list_snapshot();
  const kvax::TaskOptions options{.name = "TskAppDyn",
                                  .priority = kStartPriority,
                                  .stack_size = kStartStackSize,
                                  .threshold = kStartPriority,
                                  .suspended = suspended};
  manager.dyn_state = KVAX_APP_TASK_RUN;
  if (!manager.dyn_task.create<AppStartDynamicThread>(options)) {
    manager.dyn_state = KVAX_APP_TASK_NONE;
    manager.dyn_apps = {};
    return false;
  }
  return true;
}

bool create_start_task() {
  if (manager.start_task) {
    KVAX_TRACE_ERROR("kvax_apps_start_manager apptaskHandle already created");
    return false;
  }
  if (!manager.queue.create("tskAppSupport_Q", kQueueLength)) {
    KVAX_TRACE_ERROR("kvax_apps_start_manager kvax_os_q_init error EXIT");
    return false;
  }
  if (const auto result = manager.start_task.create<AppStartOSThread>(kStartTask); !result) {
    KVAX_TRACE_ERROR("kvax_apps_start_manager Thread creation failed; error %d", result.code());
    manager.queue.reset();
    return false;
  }
  return true;
}

// ---- The backup of the first program

class BackupHandle {
 public:
  BackupHandle() { kvax_backup_init(&handle_, nullptr, nullptr); }
  ~BackupHandle() {
    if (handle_) kvax_backup_deinit(handle_);
  }
  KVAX_BACKUP_HANDLE get() const { return handle_; }
  bool allowed() const {
    uint8_t enabled = 0;
    return kvax_backup_get_enable(handle_, &enabled) == 1 && enabled == 1;
  }

 private:
  KVAX_BACKUP_HANDLE handle_ = nullptr;
};

}  // namespace

KVAX_APP_CHECK_E check_crc_single_app(const app_node& app, bool first) {
  if (app.run == 0) {
    KVAX_TRACE_LOG("check_crc_single_app KVAX_APP_NOT_RUN");
    return KVAX_APP_NOT_RUN;
  }
  if (app.name.empty()) {
    KVAX_TRACE_ERROR("check_crc_single_app KVAX_APP_NO_NAME");
    return KVAX_APP_NO_NAME;
  }
  const auto path = app_path(app.name);
  if (first) manager.app_saved_path.assign(path ? path->view() : "");
  kvax::fs::File file = path ? kvax::fs::File(path->c_str()) : kvax::fs::File();
  if (!file) {
    KVAX_TRACE_ERROR("app %s DO NOT EXIST", app.name.c_str());
    return KVAX_APP_NO_FILE;
  }
  return check_open_file(file, first);
}

int32_t check_and_run_single_app(size_t index, int mode) {
  const AppPtr app = app_at(index);
  if (mode != 1) return app && app->is_running;
  if (!app) return KVAX_APP_RUN_MISSING;
  return check_and_run_single_app(*app, index == 0);
}

int32_t check_and_run_single_app(app_node& app, bool first) {
  if (app.is_running) return KVAX_APP_RUN_ALREADY;
  app.run = 1;
  return fold(check_crc_single_app(app, first));
}

bool arm_delayed_start(app_node& app, uint32_t seconds) {
  const kvax::TimerOptions options{.name = app.name.c_str(),
                                   .period = kvax::ms_to_ticks(seconds * kMsPerSecond)};
  const auto timer_single_app_cb = [](KVAX_OS_TMR_HANDLE, void* argument) {
    const bool posted = send_msgdata_to_appOSThread(*static_cast<app_node*>(argument), true);
    KVAX_TRACE_LOG("timer_single_app_cb APP_LOAD %s", posted ? "posted" : "not posted");
  };
  const ScopedLock lock(manager.dyn_mutex);
  if (!app.timerHandle.create(options, timer_single_app_cb, &app) || !app.timerHandle.start()) {
    KVAX_TRACE_ERROR("load_single_app kvax_os_tmr_init ERROR");
    app.timerHandle.reset();
    return false;
  }
  return true;
}

bool is_single_app_already_started(size_t index) {
  const AppPtr app = app_at(index);
  return app && app->is_running == 1;
}

bool send_msgdata_to_appOSThread(const app_node& app, bool load) {
  msg_app message{load ? APP_LOAD : APP_UNLOAD, {}};
  message.name.assign(app.name);
  const auto result = manager.queue.send(message);
  if (!result) {
    KVAX_TRACE_ERROR("send_msgdata_to_appOSThread to appHandle_Q queue failed; error %d",
                     result.code());
  }
  return result.ok();
}

bool stop_app_and_wait(std::string_view name) {
  const AppPtr app = app_named(name);
  if (!app || !app->is_running) return true;
  if (!send_msgdata_to_appOSThread(*app, false)) return false;
  for (uint32_t waited = 0; app->is_running && waited < kStopPatienceMs; waited += kStopPollMs) {
    kvax::sleep_ms(kStopPollMs);
  }
  return !app->is_running;
}

bool app_mng_start(app_node& app) {
  const auto path = app_path(app.name);
  if (!path) {
    KVAX_TRACE_ERROR("app_mng_start file_path calloc error");
    return false;
  }
  if (app.module_instance) {
    if (const auto error = app.module_instance->restart(); error != platform::ModuleError::kNone) {
      KVAX_TRACE_ERROR("Pondrix:pDamsInstance != NULL app %s NOT STARTED! error: %d ",
                       app.name.c_str(), static_cast<int>(error));
      return false;
    }
    KVAX_TRACE_LOG("Pondrix:pDamsInstance != NULL app %s STARTED ", app.name.c_str());
    return true;
  }
  // A program that does not load or start leaves no instance, so the next try loads it anew.
  auto program = kvax::try_make_unique<LoadedProgram>();
  if (!program || !program->load(path->c_str())) return false;
  app.module_phys_base = program->physical_base();
  if (app.address != program->virtual_base()) {
    app.address = program->virtual_base();
    ini_app_mod_exe_field(app.name, AppField::kAddress, {}, static_cast<int32_t>(app.address));
  }
  if (!program->start_first(path->c_str())) return false;
  app.module_instance = std::move(program);
  return true;
}

bool app_mng_stop(app_node& app) {
  if (!app.module_instance) {
    KVAX_TRACE_ERROR("app_mng_stop ERROR module NULL");
    return false;
  }
  if (!app.module_instance->stop()) {
    KVAX_TRACE_ERROR("app_mng_stop ERROR module stop");
    return false;
  }
  KVAX_TRACE_LOG("app_mng_stop end >>> ok");
  return true;
}

bool kvax_apps_start_manager() {
  manager.dyn_state = KVAX_APP_TASK_NONE;
  if (!read_app_ini()) KVAX_TRACE_ERROR("kvax_apps_start_manager read_app_ini ERROR");
  const uint8_t run = m2m_run();
  if (run == 0) {
    KVAX_TRACE_LOG("kvax_apps_start_manager m2m_total_run = 0");
    return true;
  }
  if (run != 1 && run != 4) {
    KVAX_TRACE_ERROR("kvax_apps_start_managerm2m_total_run = %d ERROR EXIT", run);
    return false;
  }
  const size_t count = app_list_size();
  if (count == 0) KVAX_TRACE_LOG("kvax_apps_start_manager APP list nbr_elements: 0");
  if (!create_start_task()) return false;
  if (count == 0) return true;

  if (manager.dyn_task && !terminate_dynamic_app_task()) return false;
  const bool delayed = run == 4;
  if (!create_dyn_task(delayed)) return false;
  if (!delayed) return true;
  const uint8_t delay = m2m_delay();
  if (delay > kMaxAppDelay) {
    terminate_dynamic_app_task();
    KVAX_TRACE_ERROR("kvax_apps_start_manager dynamic_task_delay %d ERROR", delay);
    return false;
  }
  return set_delay_m2mdynamic_task(delay);
}

bool kvax_start_apps_task() {
  if (!app_list_exists() || !manager.start_task) return false;
  if (!create_dyn_task(false)) {
    KVAX_TRACE_ERROR("kvax_apps_start_manager apptaskHandle already created");
    return false;
  }
  return true;
}

bool terminate_dynamic_app_task() {
  const ScopedLock lock(manager.dyn_mutex);
  const bool existed = static_cast<bool>(manager.dyn_task);
  if (existed) {
    if (const auto result = manager.dyn_task.terminate(); !result && manager.dyn_task.alive()) {
      KVAX_TRACE_ERROR("terminate_dynamic_app_task kvax_os_taskDelete ERROR %d", result.code());
      return false;
    }
    manager.dyn_task.reset();
  }
  manager.dyn_task_tmr.reset();
  manager.dyn_apps = {};
  manager.dyn_state = KVAX_APP_TASK_NONE;
  return existed;
}

KVAX_APP_TASK_STATE_E app_dyn_task_state() { return manager.dyn_state; }

bool app_ini_exists() {
  KVAX_FS_FILE* file = kvax_fs_fopen(kAppListPath, "r");
  if (!file) return false;
  kvax_fs_fclose(file);
  return true;
}

void verifyAndStoreBackupApp(size_t index) {
  if (index != 0) {
    KVAX_TRACE_LOG("verifyAndStoreBackupApp -- idx: %d not supported", static_cast<int>(index));
    return;
  }
  const BackupHandle backup;
  if (!backup.get()) {
    KVAX_TRACE_ERROR("verifyAndStoreBackupApp -- Impossible to start BACKUP");
    return;
  }
  if (!backup.allowed()) {
    KVAX_TRACE_LOG("verifyAndStoreBackupApp -- Backup not allowed");
    return;
  }
  const SavedCheck& saved = manager.app_saved_check;
  uint8_t same = 0;
  if (kvax_backup_check(backup.get(), &saved.crc, saved.size, &same) == 1 && same) {
    KVAX_TRACE_LOG("verifyAndStoreBackupApp -- Valid backup");
    return;
  }
  KVAX_TRACE_LOG("verifyAndStoreBackupApp -- BACKUP must be done");
  if (kvax_backup_store(backup.get(), manager.app_saved_path.c_str(), &saved.crc, saved.size) !=
      1) {
    KVAX_TRACE_ERROR("verifyAndStoreBackupApp -- BACKUP FAIL");
  }
}

void verifyAndRestoreBackupApp(size_t index) {
  if (index != 0) {
    KVAX_TRACE_LOG("verifyAndRestoreBackupApp -- idx: %d not supported", static_cast<int>(index));
    return;
  }
  const BackupHandle backup;
  if (!backup.get()) {
    KVAX_TRACE_ERROR("verifyAndRestoreBackupApp -- Impossible to start BACKUP");
    return;
  }
  if (!backup.allowed()) {
    KVAX_TRACE_LOG("verifyAndRestoreBackupApp -- Backup not allowed");
    return;
  }
  if (kvax_backup_check(backup.get(), nullptr, 0, nullptr) != 1) {
    KVAX_TRACE_LOG("verifyAndRestoreBackupApp -- BACKUP not available");
    return;
  }
  KVAX_TRACE_LOG("verifyAndRestoreBackupApp -- BACKUP can be restored");
  if (kvax_backup_restore(backup.get(), manager.app_saved_path.c_str()) != 1) {
    KVAX_TRACE_ERROR("verifyAndRestoreBackupApp -- Impossible to restore the BACKUP");
    return;
  }
  KVAX_TRACE_LOG("verifyAndRestoreBackupApp -- BACKUP restored");
  KVAX_TRACE_LOG("verifyAndRestoreBackupApp -- Rebooting...");
  kvax::sleep_ms(kPauseBeforeRebootMs);
  kvax_sys_reboot();
}

}  // namespace pondrix

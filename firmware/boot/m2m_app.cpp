// No step stops the boot: a failure is traced and the next step runs.

#include "boot/m2m_app.h"

#include <clocale>
#include <cstdlib>

#include "atp/commands/basic_commands.h"
#include "atp/commands/lwm2m_commands.h"
#include "atp/commands/program_commands.h"
#include "atp/nipd/nipd_commands.h"
#include "atp/ntp/ntp_commands.h"
#include "atp/parser/parser.h"
#include "boot/lwm2m_events.h"
#include "boot/version.h"
#include "fota/delta/agent.h"
#include "fota/qjv/service_mode.h"
#include "fota/update/fota_main.h"
#include "kvax/fs/file.h"
#include "kvax/os/task.h"
#include "kvax/secure_ms.h"
#include "kvax/trace/trace.h"
#include "lwm2m/agent/agent_main.h"
#include "lwm2m/agent/fota_flags.h"
#include "platform/system.h"
#include "pondrix/apps/app_manager.h"
#include "pondrix/families/families.h"

KVAX_TRACE_SOURCE("kvax_main", KVAX_TRACE_MODULE_GENERAL);

namespace boot {
namespace {

constexpr unsigned kRandomSeed = 0x520C0DE5;

constexpr uint32_t kPauseBeforeParserMs = 1000;
constexpr uint32_t kPauseBeforeApplicationsMs = 6000;
constexpr uint32_t kPauseBeforeCommandsMs = 2000;
constexpr uint32_t kSupervisionPeriodMs = 1000;
constexpr size_t kUpdateHeapSize = 512000;

constexpr const char* kProgramFolder = "mod";
constexpr const char* kDefaultModule = "core/file_load";
constexpr uint32_t kFirstAppTaskCheck = 20;
constexpr uint32_t kAppTaskCheckPeriod = 60;
constexpr uint16_t kProgramFolderMode = 0660;
constexpr uint32_t kLwm2mStackSize = 32768;
constexpr uint32_t kLwm2mAfterUpdateSecond = 15;
constexpr uint16_t kLwm2mPriority = 220;
constexpr const char* kLwm2mTaskName = "lwm2m";

// The start task decides which agents run and ends; its stack stays reserved for the boot's life.
alignas(16) uint8_t lwm2m_stack[kLwm2mStackSize];
KVAX_OS_TASK_HANDLE lwm2m_task = nullptr;

void start_runtime() {
  std::setlocale(LC_ALL, "C");
  std::srand(kRandomSeed);
  kvax_os_memInitDefault();
}

// A pending update phase takes the boot over before anything else keeps memory, and reboots.
// The agents are registered in every boot: the package check asks them too.
void apply_pending_update() {
  fota_register_delta_agents();
  if (!fota_main_update_pending()) return;
  kvax_os_memDeinit();
  kvax_os_memInit(kUpdateHeapSize);
  kvax_trace_enable_all();
  fota_main_run();
}

void atpCallback_test(void*, uint32_t event, uint32_t, void*, void*) {
  KVAX_TRACE_DEBUG("atpCallback_test: event [%d]", static_cast<int>(event));
}

// Null when there is no parser.
KVAX_ATP_HANDLE start_at_commands() {
  KVAX_ATP_HANDLE parser = nullptr;
  if (kvax_atp_init(&parser, atpCallback_test, nullptr) != KVAX_SUCCESS) return nullptr;
  app_init_atbase();
  app_init_atamp();
  app_init_atplus();
  app_init_NIPD();
  app_init_atm2m();
  app_init_atversion();
  app_init_atlwm2m();
  if (ntp_at_init() != 1) KVAX_TRACE_ERROR("NTP commands not registered");
  return parser;
}

// Made from its items here rather than through kvax::Task, so that a refused attribute object and a
// refused task are told apart; the task is never deleted.
void start_lwm2m() {
  constexpr uintptr_t kNoValue = 0;
  constexpr uint32_t kAutoStart = 1;
  constexpr uint32_t kLwm2mItemCount = 8;
  KVAX_OS_TASK_ATTR_HANDLE attr = nullptr;
  const KVAX_OS_RESULT_E built = kvax_os_taskSetAttrItem(
      &attr, kLwm2mItemCount, KVAX_OS_ITEM_CREATE, KVAX_OS_TASK_STACK, KVAX_OS_TASK_STACK_SIZE,
      KVAX_OS_ITEM_NAME, KVAX_OS_TASK_PRIORITY, KVAX_OS_TASK_THRESHOLD, KVAX_OS_TASK_AUTO_START,
      KVAX_OS_ITEM_USER_NAME, kNoValue, lwm2m_stack, kLwm2mStackSize, kLwm2mTaskName,
      static_cast<uint32_t>(kLwm2mPriority), static_cast<uint32_t>(kLwm2mPriority), kAutoStart,
      kLwm2mTaskName);
  if (built != KVAX_OS_SUCCESS) {
    KVAX_TRACE_DEBUG("LWM2M not started ATTR error:%d", static_cast<int>(built));
  } else if (const KVAX_OS_RESULT_E created = kvax_os_taskCreate(
                 &lwm2m_task, &attr, [](void*) { lwm2m::agent::lwm2m_start_task(); }, nullptr);
             created != KVAX_OS_SUCCESS) {
    KVAX_TRACE_DEBUG("LWM2M not started INIT error:%d", static_cast<int>(created));
  } else {
    KVAX_TRACE_DEBUG("LWM2M INIT SUCCESS");
  }
  // A task that was made consumed its attribute object and cleared the handle.
  if (attr) kvax_os_taskSetAttrItem(&attr, 1, KVAX_OS_ITEM_DELETE, kNoValue);
}

void start_applications() {
  pondrix::m2m_app_load_module(kDefaultModule);
  if (!pondrix::kvax_apps_start_manager()) KVAX_TRACE_ERROR("ERROR starting pondrix applications");
}

void start_application_commands() {
  if (!pondrix::init_m2mapps_AT_cmd()) KVAX_TRACE_ERROR("application commands not registered");
}

// The delayed-start task ends its walk by itself, but only another task can delete it.
void end_finished_app_task(uint32_t seconds) {
  if (seconds != kFirstAppTaskCheck && seconds % kAppTaskCheckPeriod != 0) return;
  const auto state = pondrix::app_dyn_task_state();
  if (seconds == kFirstAppTaskCheck) {
    KVAX_TRACE_DEBUG("20 tick >>> check if the app start task still running %d", state);
  } else {
    KVAX_TRACE_DEBUG("check if the app start task still running %d", state);
  }
  if (state == pondrix::KVAX_APP_TASK_STOP) pondrix::terminate_dynamic_app_task();
}

bool provide_program_folder() {
  if (kvax::fs::Directory(kProgramFolder)) return true;
  return kvax_fs_mkdir(kProgramFolder, kProgramFolderMode) == 0;
}

// After an update that the maker's LWM2M server started, its agent reports back unasked. The extra
// second moves the later checks one second earlier, as they always were.
void enable_lwm2m_after_update(uint32_t& seconds) {
  if (seconds != kLwm2mAfterUpdateSecond || !kvax::fs::exists(lwm2m::agent::kFotaSuccessFlag) ||
      !kvax::fs::exists(lwm2m::agent::kFotaMakerFlag)) {
    return;
  }
  ++seconds;
  KVAX_TRACE_DEBUG("FOTA_LWM2M: Enable VLQ LWM2M AGENT");
  if (!enable_maker_agent()) KVAX_TRACE_ERROR("the maker's agent was not enabled");
}

// Until the modem's AT service takes the client, every line that goes to the modem fails.
void join_ports_to_the_modem(KVAX_ATP_HANDLE parser, bool& joined) {
  if (joined) return;
  joined = kvax_atp_start_ports(parser) == KVAX_SUCCESS;
  if (joined) KVAX_TRACE_LOG("AT ports joined to the modem");
}

[[noreturn]] void supervise(KVAX_ATP_HANDLE parser, bool ports_joined) {
  for (uint32_t seconds = 0;;) {
    kvax::sleep_ms(kSupervisionPeriodMs);
    KVAX_TRACE_DEBUG("Cnt M2M main [%u]", seconds);
    ++seconds;
    join_ports_to_the_modem(parser, ports_joined);
    enable_lwm2m_after_update(seconds);
    end_finished_app_task(seconds);
  }
}

}  // namespace

void m2m_app() {
  platform::startup_handshake();
  start_runtime();
  // An update re-creates OsHeap, so it is asked about before secure storage keeps memory. Programs
  // may call as soon as they run, so the dispatcher's support tasks come next. Traces are off until
  // every module is switched on, so failures are traced after that.
  apply_pending_update();
  const bool storage_whole = kvax_secure_ms_init();
  const bool serving_programs = pondrix::serve_programs();
  kvax_trace_enable_all();
  if (!storage_whole) KVAX_TRACE_ERROR("secure storage is not whole");
  if (!serving_programs) KVAX_TRACE_ERROR("request dispatcher not started");
  KVAX_TRACE_LOG("apps version %s", apps_version());
  // With a service-mode cookie the boot stays here until the module restarts.
  fota::qjv::uart_service_mode();

  kvax::sleep_ms(kPauseBeforeParserMs);
  const KVAX_ATP_HANDLE parser = start_at_commands();
  // Settles the states that follow a completed update; the announcement waits for the ports.
  fota_main_run();
  const bool ports_joined = kvax_atp_start_ports(parser) == KVAX_SUCCESS;
  if (!ports_joined) KVAX_TRACE_ERROR("AT ports not started");
  const bool has_program_folder = provide_program_folder();

  kvax::sleep_ms(kPauseBeforeApplicationsMs);
  KVAX_TRACE_LOG("M2M Main started...");
  if (!has_program_folder) KVAX_TRACE_LOG("Folder mod not created ");
  start_lwm2m();
  start_applications();

  kvax::sleep_ms(kPauseBeforeCommandsMs);
  start_application_commands();
  kvax_atp_clac_list_init();
  if (!start_lwm2m_events()) KVAX_TRACE_ERROR("no LWM2M handle for the boot task");

  supervise(parser, ports_joined);
}

}  // namespace boot

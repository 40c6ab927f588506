// No step stops the boot: a failure is traced and the next step runs.

#include "boot/m2m_app.h"

#include <clocale>
#include <cstdlib>

#include "atp/commands/atp_write.h"
#include "atp/commands/basic_commands.h"
#include "atp/parser/parser.h"
#include "fota/qjv/service_mode.h"
#include "kvax/fs/file.h"
#include "kvax/os/task.h"
#include "kvax/trace/trace.h"
#include "platform/system.h"
#include "pondrix/families/families.h"

KVAX_TRACE_SOURCE("kvax_main", KVAX_TRACE_MODULE_GENERAL);

namespace boot {
namespace {

constexpr unsigned kRandomSeed = 0x520C0DE5;

constexpr uint32_t kPauseBeforeParserMs = 1000;
constexpr uint32_t kPauseBeforeApplicationsMs = 6000;
constexpr uint32_t kPauseBeforeCommandsMs = 2000;
constexpr uint32_t kSupervisionPeriodMs = 1000;

constexpr const char* kProgramFolder = "mod";
constexpr uint16_t kProgramFolderMode = 0660;

void start_runtime() {
  std::setlocale(LC_ALL, "C");
  std::srand(kRandomSeed);
  kvax_os_memInitDefault();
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
  app_init_atm2m();
  return parser;
}

void start_file_commands(KVAX_ATP_HANDLE parser) {
  atp::Module* module = nullptr;
  if (atptask_init(&module, 0, 0) != KVAX_SUCCESS ||
      !atp_write_register(parser, module, atp::kAlwaysAvailable)) {
    KVAX_TRACE_ERROR("file commands not registered");
  }
}

bool provide_program_folder() {
  if (kvax::fs::Directory(kProgramFolder)) return true;
  return kvax_fs_mkdir(kProgramFolder, kProgramFolderMode) == 0;
}

[[noreturn]] void supervise() {
  for (uint32_t seconds = 0;;) {
    kvax::sleep_ms(kSupervisionPeriodMs);
    KVAX_TRACE_DEBUG("Cnt M2M main [%u]", seconds);
    ++seconds;
  }
}

}  // namespace

void m2m_app() {
  platform::startup_handshake();
  start_runtime();
  // Programs may call as soon as they run, so the dispatcher's support tasks come first. Traces
  // are off until every module is switched on.
  const bool serving_programs = pondrix::serve_programs();
  kvax_trace_enable_all();
  if (!serving_programs) KVAX_TRACE_ERROR("request dispatcher not started");
  // With a service-mode cookie the boot stays here until the module restarts.
  fota::qjv::uart_service_mode();

  kvax::sleep_ms(kPauseBeforeParserMs);
  const KVAX_ATP_HANDLE parser = start_at_commands();
  if (kvax_atp_start_ports(parser) != KVAX_SUCCESS) KVAX_TRACE_ERROR("AT ports not started");
  const bool has_program_folder = provide_program_folder();

  kvax::sleep_ms(kPauseBeforeApplicationsMs);
  KVAX_TRACE_LOG("M2M Main started...");
  if (!has_program_folder) KVAX_TRACE_LOG("Folder mod not created ");

  kvax::sleep_ms(kPauseBeforeCommandsMs);
  start_file_commands(parser);
  kvax_atp_clac_list_init();

  supervise();
}

}  // namespace boot

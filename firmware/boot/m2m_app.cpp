// No step stops the boot: a failure is traced and the next step runs.

#include "boot/m2m_app.h"

#include <clocale>
#include <cstdlib>

#include "kvax/fs/file.h"
#include "kvax/os/task.h"
#include "kvax/trace/trace.h"
#include "platform/system.h"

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
  kvax_trace_enable_all();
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

  kvax::sleep_ms(kPauseBeforeParserMs);
  const bool has_program_folder = provide_program_folder();

  kvax::sleep_ms(kPauseBeforeApplicationsMs);
  KVAX_TRACE_LOG("M2M Main started...");
  if (!has_program_folder) KVAX_TRACE_LOG("Folder mod not created ");

  kvax::sleep_ms(kPauseBeforeCommandsMs);

  supervise();
}

}  // namespace boot

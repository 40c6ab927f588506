#include "pondrix/apps/loader.h"

#include "kvax/fs/file.h"
#include "kvax/os/task.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_appcfg", KVAX_TRACE_MODULE_GENERAL);

namespace pondrix {
namespace {

using platform::kMemoryPageSize;

constexpr uint32_t kCacheAttribute = 14;
constexpr uint32_t kReadWriteExecute = 7;
constexpr uint32_t kPauseBeforeDefaultModuleMs = 1000;

int code_of(platform::ModuleError error) { return static_cast<int>(error); }

}  // namespace

bool LoadedProgram::load(const char* path) {
  if (const int error = code_of(platform::module_load(instance_, "pondrix_module", path))) {
    KVAX_TRACE_ERROR("Pondrix: file %s NOT LOADED! error %d ", path, error);
    return false;
  }
  if (!map(path)) unload();
  return loaded();
}

bool LoadedProgram::map(const char* path) {
  if (const int error = code_of(platform::module_set_up_memory(instance_))) {
    KVAX_TRACE_ERROR("Pondrix: file %s NOT MAPPED! invalid MMU setup erro %d ", path, error);
    return false;
  }
  module_phys_base_ = platform::physical_address(instance_.memory_start);
  const uint32_t pages = (instance_.memory_size + kMemoryPageSize - 1) / kMemoryPageSize;
  const platform::Mapping mapping{virtual_base(), module_phys_base_, pages * kMemoryPageSize,
                                  kCacheAttribute, kReadWriteExecute};
  if (const int error = code_of(platform::create_mapping(instance_.address_space, mapping))) {
    KVAX_TRACE_ERROR("Pondrix: app %s NOT MAPPED!, invalid ASID %d ", path, error);
    return false;
  }
  if (const int error = code_of(platform::create_mapping(platform::kKernelAddressSpace, mapping))) {
    KVAX_TRACE_ERROR("Pondrix: app %s NOT STARTED! virtual mapping error: %d ", path, error);
    return false;
  }
  return true;
}

bool LoadedProgram::start_first(const char* path) {
  if (const int error = code_of(platform::module_start(instance_))) {
    unload();
    KVAX_TRACE_ERROR("Pondrix: app %s NOT STARTED! error: %d ", path, error);
    return false;
  }
  KVAX_TRACE_LOG("Pondrix: app %s STARTED ", path);
  return true;
}

void LoadedProgram::unload() {
  if (!loaded()) return;
  stop();
  platform::module_unload(instance_);
}

void m2m_app_load_module(const char* path) {
  if (!kvax::fs::File(path)) {
    KVAX_TRACE_LOG("Pondrix: file %s not FOUND! ", path);
    return;
  }
  auto program = kvax::try_make_unique<LoadedProgram>();
  if (!program || !program->load(path)) return;
  kvax::sleep_ms(kPauseBeforeDefaultModuleMs);
  if (program->start_first(path)) static_cast<void>(program.release());
}

}  // namespace pondrix

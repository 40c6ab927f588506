// A program's file, loaded into the kernel's module manager.
#pragma once

#include "platform/module.h"

namespace pondrix {

// Every failure is traced. It stops and unloads its program when it goes.
class LoadedProgram {
 public:
  constexpr LoadedProgram() = default;
  ~LoadedProgram() { unload(); }
  LoadedProgram(const LoadedProgram&) = delete;
  LoadedProgram& operator=(const LoadedProgram&) = delete;

  bool loaded() const { return instance_.memory_size != 0; }
  uint32_t virtual_base() const { return instance_.txm_module_instance_virt_base; }
  uint32_t physical_base() const { return module_phys_base_; }

  // Loads the file and maps its memory. After a failure of either of these, nothing is loaded.
  bool load(const char* path);
  bool start_first(const char* path);

  platform::ModuleError restart() { return platform::module_start(instance_); }
  bool stop() { return platform::module_stop(instance_) == platform::ModuleError::kNone; }
  void unload();

 private:
  bool map(const char* path);

  platform::ModuleInstance instance_;
  uint32_t module_phys_base_ = 0;
};

// Loads and starts the default customer module, if its file is there. It runs for good.
void m2m_app_load_module(const char* path);

}  // namespace pondrix

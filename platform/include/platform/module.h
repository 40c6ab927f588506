// The kernel's module manager: separately built programs, their memory, and their calls to the
// kernel.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// One run of a module, from a start to the next stop. Never used twice.
using ProgramId = uint32_t;
inline constexpr ProgramId kNoProgram = 0;

enum class ModuleError : int32_t {
  kNone = 0,
  kNoFile = 1,
  kNotAModule = 2,  // The wrong id, damaged code, or code for another processor.
  kNoRoom = 3,
  kWrongState = 4,
  kBadMapping = 5,
};

// ---- Memory

using AddressSpace = uint32_t;
inline constexpr AddressSpace kKernelAddressSpace = 0;
inline constexpr uint32_t kMemoryPageSize = 4096;

struct Mapping {
  uint32_t virtual_base;
  uint32_t physical_base;
  uint32_t size;  // Whole pages.
  uint32_t cache_attribute;
  uint32_t permissions;
};

uint32_t physical_address(uint32_t address);
ModuleError create_mapping(AddressSpace space, const Mapping& mapping);

// ---- Modules

// A module's file starts with this word. Its code follows a header of kModuleHeaderSize bytes.
inline constexpr uint32_t kModuleId = 0x4D4F4455;
inline constexpr uint32_t kModuleHeaderSize = 164;

// Filled by module_load().
struct ModuleInstance {
  uint32_t memory_start = 0;
  uint32_t memory_size = 0;
  uint32_t txm_module_instance_virt_base = 0;
  AddressSpace address_space = kKernelAddressSpace;
};

ModuleError module_load(ModuleInstance& instance, const char* name, const char* path);
ModuleError module_set_up_memory(ModuleInstance& instance);
// Its memory must be mapped into its own address space and the kernel's. Every start begins with
// fresh data.
ModuleError module_start(ModuleInstance& instance);
// Ends the module's threads. One that is inside a kernel call ends when that call returns, which
// this waits a few seconds for. Then the stop hook runs.
ModuleError module_stop(ModuleInstance& instance);
ModuleError module_unload(ModuleInstance& instance);

// The program whose code the calling thread was started in.
ProgramId current_program();

// While it lasts, the program's code and memory stay in place, even after a stop.
class ProgramHold {
 public:
  explicit ProgramHold(ProgramId program);
  ~ProgramHold();
  ProgramHold(const ProgramHold&) = delete;
  ProgramHold& operator=(const ProgramHold&) = delete;

 private:
  ProgramId program_;
};

// ---- Kernel calls

struct KernelCall {
  uint32_t id;
  uintptr_t arguments[3];
};

inline constexpr uint32_t kFirstApplicationRequest = 0x40000;
inline constexpr int32_t kCallNotAvailable = -1;

struct ModuleHooks {
  // Ids from kFirstApplicationRequest on. Nothing leaves the request to the module manager.
  std::optional<int32_t> (*application_request)(const KernelCall& call);
  // The ids of the file-system group.
  int32_t (*file_call)(const KernelCall& call);
  void (*stopped)(ProgramId program);
};

void set_module_hooks(const ModuleHooks& hooks);

// What a module calls. It runs on the caller's thread.
int32_t kernel_call(const KernelCall& call);

}  // namespace platform

// What a module exports: the entry of its first thread.
extern "C" [[gnu::visibility("default")]] void module_entry(void* unused);

// A module's code is a shared object. The preamble gives its length and CRC-32 in its second and
// third words, because the host's loader cannot be trusted with a damaged one. The host has one
// address space, so addresses and mappings are only kept account of.
#include "platform/module.h"

#include <dlfcn.h>
#include <zlib.h>

#include <algorithm>
#include <list>
#include <map>
#include <memory>

#include "platform/efs.h"
#include "platform/linux/image.h"
#include "platform/linux/kernel/programs.h"
#include "platform/linux/kernel/scheduler.h"

namespace platform {
namespace {

using enum ModuleError;

constexpr size_t kLengthOffset = 4;
constexpr size_t kChecksumOffset = 8;

// Each loaded module has a window of addresses, numbered like its address space.
constexpr AddressSpace kLastAddressSpace = 64;
constexpr uint32_t kWindowSize = 0x01000000;
constexpr uint32_t kVirtualOrigin = 0x40000000 - kWindowSize;
constexpr uint32_t kPhysicalOrigin = 0x80000000 - kWindowSize;

constexpr uint32_t kFirstFileCall = 0x1012C;
constexpr uint32_t kLastFileCall = 0x10150;

constexpr Priority kEntryPriority = 200;
constexpr Micros kStopPatience = 5 * kMicrosPerSecond;

struct Run {
  ProgramId id;
  std::unique_ptr<host::LoadedImage> image;
  void (*entry)(void*);
  std::vector<Thread*> threads;
  unsigned holds = 0;
  bool stopped = false;
};

struct Module {
  std::string name;
  std::vector<uint8_t> code;
  bool memory_set_up = false;
  bool mapped_for_itself = false;
  bool mapped_for_kernel = false;
  Run* run = nullptr;  // From the load or a start until the next stop.
  bool started = false;
};

// Never destroyed: the programs' threads outlive main().
auto& modules = *new std::map<AddressSpace, Module>;
auto& runs = *new std::list<Run>;
ProgramId last_program = kNoProgram;
ModuleHooks hooks;

Module* module_of(const ModuleInstance& instance) {
  const auto found = modules.find(instance.address_space);
  return found == modules.end() ? nullptr : &found->second;
}

Run* run_of(ProgramId program) {
  const auto found =
      std::find_if(runs.begin(), runs.end(), [&](const Run& run) { return run.id == program; });
  return found == runs.end() ? nullptr : &*found;
}

ProgramId program_of(Thread& thread) {
  return static_cast<ProgramId>(thread.slot(ThreadSlot::kProgram));
}

const void* image_holding(void (*code)(void*)) {
  Dl_info info{};
  return dladdr(reinterpret_cast<void*>(code), &info) != 0 ? info.dli_fbase : nullptr;
}

bool is_alive(Thread* thread) {
  return thread->state() != ThreadState::kFinished && thread->state() != ThreadState::kTerminated;
}

bool has_live_threads(const Run& run) {
  return std::any_of(run.threads.begin(), run.threads.end(), is_alive);
}

std::optional<std::vector<uint8_t>> read_file(const char* path) {
  efs::Stream* stream = efs::fopen(path, "rb");
  if (stream == nullptr) return std::nullopt;
  std::vector<uint8_t> content;
  uint8_t piece[kMemoryPageSize];
  while (const size_t count = efs::fread(piece, 1, sizeof piece, stream)) {
    content.insert(content.end(), piece, piece + count);
  }
  efs::fclose(stream);
  return content;
}

bool is_whole_module(std::span<const uint8_t> file) {
  if (file.size() <= kModuleHeaderSize || host::le32(file.data()) != kModuleId) return false;
  const auto code = file.subspan(kModuleHeaderSize);
  return host::le32(&file[kLengthOffset]) == code.size() &&
         host::le32(&file[kChecksumOffset]) == crc32_z(0, code.data(), code.size());
}

// Unloads what has stopped and is no longer in use.
void reap() {
  const auto is_spent = [](const Run& run) {
    return run.stopped && run.holds == 0 && !has_live_threads(run);
  };
  for (;;) {
    const auto found = std::find_if(runs.begin(), runs.end(), is_spent);
    if (found == runs.end()) return;
    // Out of the list first: unloading runs the program's destructors, which may wait.
    const Run spent = std::move(*found);
    runs.erase(found);
    for (Thread* thread : spent.threads) Thread::destroy(thread);
  }
}

bool prepare_run(Module& module) {
  reap();
  auto image = std::make_unique<host::LoadedImage>(module.name.c_str(), module.code);
  const auto entry = reinterpret_cast<void (*)(void*)>(image->symbol("module_entry"));
  if (entry == nullptr) return false;
  module.run = &runs.emplace_back(Run{++last_program, std::move(image), entry});
  return true;
}

// A thread that is ended inside the firmware would leave its locks and records half done.
void end_threads(Run& run) {
  {
    const InterruptLock lock;
    for (Thread* thread : run.threads) {
      if (block_of(thread).kernel_calls == 0) {
        thread->terminate();
      } else {
        thread->resume();
      }
    }
  }
  const Micros end = uptime_us() + kStopPatience;
  while (has_live_threads(run) && uptime_us() < end) sleep_us(kMicrosPerTick);
}

int32_t serve(const KernelCall& call) {
  if (call.id >= kFirstApplicationRequest && hooks.application_request != nullptr) {
    return hooks.application_request(call).value_or(kCallNotAvailable);
  }
  if (call.id >= kFirstFileCall && call.id <= kLastFileCall && hooks.file_call != nullptr) {
    return hooks.file_call(call);
  }
  return kCallNotAvailable;
}

}  // namespace

void note_thread_created(Thread& thread) {
  for (Run& run : runs) {
    if (image_holding(run.entry) != image_holding(thread.config().entry)) continue;
    thread.slot(ThreadSlot::kProgram) = run.id;
    run.threads.push_back(&thread);
  }
}

void note_thread_destroyed(Thread& thread) {
  if (Run* run = run_of(program_of(thread))) std::erase(run->threads, &thread);
}

uint32_t physical_address(uint32_t address) { return address - kVirtualOrigin + kPhysicalOrigin; }

ModuleError create_mapping(AddressSpace space, const Mapping& mapping) {
  const AddressSpace window = (mapping.virtual_base - kVirtualOrigin) / kWindowSize;
  Module* module = module_of({.address_space = window});
  const bool valid = module != nullptr && module->memory_set_up &&
                     (space == window || space == kKernelAddressSpace) &&
                     mapping.physical_base == physical_address(mapping.virtual_base) &&
                     mapping.size % kMemoryPageSize == 0 && mapping.size >= module->code.size();
  if (!valid) return kBadMapping;
  (space == window ? module->mapped_for_itself : module->mapped_for_kernel) = true;
  return kNone;
}

ModuleError module_load(ModuleInstance& instance, const char* name, const char* path) {
  if (module_of(instance) != nullptr) return kWrongState;
  const auto file = read_file(path);
  if (!file) return kNoFile;
  if (!is_whole_module(*file)) return kNotAModule;

  AddressSpace space = kKernelAddressSpace + 1;
  while (modules.contains(space)) ++space;
  if (space > kLastAddressSpace || file->size() > kWindowSize) return kNoRoom;
  Module& module = modules[space] = {name, {file->begin() + kModuleHeaderSize, file->end()}};
  if (!prepare_run(module)) {
    modules.erase(space);
    return kNotAModule;
  }
  const uint32_t base = kVirtualOrigin + space * kWindowSize;
  instance = {base, static_cast<uint32_t>(module.code.size()), base, space};
  return kNone;
}

ModuleError module_set_up_memory(ModuleInstance& instance) {
  Module* module = module_of(instance);
  if (module == nullptr) return kWrongState;
  module->memory_set_up = true;
  return kNone;
}

ModuleError module_start(ModuleInstance& instance) {
  Module* module = module_of(instance);
  if (module == nullptr || module->started) return kWrongState;
  if (!module->mapped_for_itself || !module->mapped_for_kernel) return kBadMapping;
  if (module->run == nullptr && !prepare_run(*module)) return kNoRoom;

  const ThreadConfig config{
      .name = module->name.c_str(), .entry = module->run->entry, .priority = kEntryPriority};
  Thread* thread = nullptr;
  if (Thread::create(config, &thread) != Status::kOk) return kNoRoom;
  module->started = true;
  thread->resume();
  return kNone;
}

ModuleError module_stop(ModuleInstance& instance) {
  Module* module = module_of(instance);
  if (module == nullptr || !std::exchange(module->started, false)) return kWrongState;
  Run& run = *std::exchange(module->run, nullptr);
  {
    const ProgramHold hold(run.id);
    run.stopped = true;
    end_threads(run);
    if (hooks.stopped != nullptr) hooks.stopped(run.id);
  }
  reap();
  return kNone;
}

ModuleError module_unload(ModuleInstance& instance) {
  Module* module = module_of(instance);
  if (module == nullptr || module->started) return kWrongState;
  if (module->run != nullptr) module->run->stopped = true;
  modules.erase(std::exchange(instance, {}).address_space);
  reap();
  return kNone;
}

ProgramId current_program() {
  Thread* thread = Thread::current();
  return thread != nullptr ? program_of(*thread) : kNoProgram;
}

ProgramHold::ProgramHold(ProgramId program) : program_(program) {
  if (Run* run = run_of(program_)) ++run->holds;
}

ProgramHold::~ProgramHold() {
  if (Run* run = run_of(program_)) --run->holds;
}

void set_module_hooks(const ModuleHooks& new_hooks) { hooks = new_hooks; }

int32_t kernel_call(const KernelCall& call) {
  if (Thread::current() == nullptr) return kCallNotAvailable;
  ControlBlock& self = block_of(Thread::current());
  ++self.kernel_calls;
  const int32_t result = serve(call);
  const Run* run = run_of(program_of(self));
  if (--self.kernel_calls == 0 && run != nullptr && run->stopped) self.terminate();
  return result;
}

}  // namespace platform

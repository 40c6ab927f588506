// Restart and power-off through the system monitor, one request in the module's life.

#include "kvax/power.h"

#include "kvax/list/handle_table.h"
#include "kvax/os/sync.h"
#include "kvax/trace/trace.h"
#include "platform/system.h"

KVAX_TRACE_SOURCE("kvax_power", KVAX_TRACE_MODULE_POWER);

namespace kvax::power {
namespace {

enum class State : uint8_t { kIdle = 0, kShutdownRequested = 1, kRebootRequested = 2 };

struct PowerHandle {
  KVAX_IND_CALLBACK callback;
  void* context;
};

// Made by the first init, ended with the last handle.
struct Module {
  State state = State::kIdle;
  Mutex mutex;
  uint32_t handles = 0;
};

constinit HandleTable<PowerHandle> handles;
constinit StaticMutex module_lock;  // Guards `module` itself.
Module* module = nullptr;
// Survives the last deinit: the request is on its way, and the module goes down with it.
bool requested = false;

struct Request {
  State state;
  void (*ask)();
  const char* wrong_handle;
  const char* wrong_status;
  const char* accepted;
};

constexpr Request kReboot{State::kRebootRequested, platform::request_restart,
                          "No Reboot - Wrong handle", "No Reboot - Wrong status",
                          "Rebooting the system"};
constexpr Request kShutdown{State::kShutdownRequested, platform::request_power_off,
                            "No Shutdown - Wrong handle", "No Shutdown - Wrong status",
                            "Shutting down the system"};

bool create_module() {
  auto made = try_make_unique<Module>();
  if (!made) {
    KVAX_TRACE_ERROR("No memory available");
    return false;
  }
  if (!made->mutex.create("PowerMtx")) {
    KVAX_TRACE_ERROR("Creating mtx");
    return false;
  }
  module = made.release();
  KVAX_TRACE_LOG("Success Power Init");
  return true;
}

KVAX_RESULT_E ask(KVAX_POWER_HANDLE handle, const Request& request) {
  const ScopedLock held(module_lock);
  if (!module || !handles.contains(handle)) {
    KVAX_TRACE_ERROR("%s", request.wrong_handle);
    return KVAX_FAILURE;
  }
  const ScopedLock serialised(module->mutex);
  if (module->state != State::kIdle || requested) {
    KVAX_TRACE_ERROR("%s", request.wrong_status);
    return KVAX_FAILURE;
  }
  module->state = request.state;
  requested = true;
  KVAX_TRACE_LOG("%s", request.accepted);
  request.ask();
  return KVAX_SUCCESS;
}

}  // namespace
}  // namespace kvax::power

using namespace kvax;
using namespace kvax::power;

KVAX_RESULT_E kvax_power_init(KVAX_POWER_HANDLE* handle, KVAX_IND_CALLBACK callback,
                              void* context) {
  if (!handle || *handle) {
    KVAX_TRACE_ERROR("Bad argument");
    return KVAX_BAD_ARGUMENT;
  }
  const ScopedLock held(module_lock);
  if (!module && !create_module()) return KVAX_FAILURE;
  const bool taken = handles.contains_if([&](const PowerHandle& each) {
    return each.callback == callback && each.context == context;
  });
  PowerHandle* made = taken ? nullptr : handles.emplace(callback, context);
  if (!made) {
    KVAX_TRACE_ERROR("Impossible to add handle to the list");
    if (module->handles == 0) kvax::HeapDeleter{}(std::exchange(module, nullptr));
    return KVAX_FAILURE;
  }
  ++module->handles;
  KVAX_TRACE_LOG("SUCCESS - new handle added in list");
  *handle = made;
  return KVAX_SUCCESS;
}

KVAX_RESULT_E kvax_power_deinit(KVAX_POWER_HANDLE handle) {
  const ScopedLock held(module_lock);
  if (!module || !handles.remove(handle)) return KVAX_FAILURE;
  if (--module->handles == 0) {
    kvax::HeapDeleter{}(std::exchange(module, nullptr));
    KVAX_TRACE_LOG("Free Main handle");
  }
  return KVAX_SUCCESS;
}

KVAX_RESULT_E kvax_power_reboot(KVAX_POWER_HANDLE handle) { return ask(handle, kReboot); }

KVAX_RESULT_E kvax_power_shutdown(KVAX_POWER_HANDLE handle) { return ask(handle, kShutdown); }

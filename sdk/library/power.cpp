#include "kvax/power.h"

#include "library/call.h"
#include "records/power.h"

using namespace kvax::rm;
using namespace kvax::rm::power;

KVAX_RESULT_E kvax_power_init(KVAX_POWER_HANDLE* handle, KVAX_IND_CALLBACK callback,
                              void* context) {
  if (!handle || *handle) return KVAX_BAD_ARGUMENT;
  return init(kInit, handle, general_listener(callback, context));
}

KVAX_RESULT_E kvax_power_deinit(KVAX_POWER_HANDLE handle) { return deinit(kDeinit, handle); }

KVAX_RESULT_E kvax_power_reboot(KVAX_POWER_HANDLE handle) {
  return call(kAct, {.handle = to_word(handle), .action = kReboot});
}

KVAX_RESULT_E kvax_power_shutdown(KVAX_POWER_HANDLE handle) {
  return call(kAct, {.handle = to_word(handle), .action = kShutdown});
}

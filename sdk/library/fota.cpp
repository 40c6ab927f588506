#include "kvax/fota.h"

#include "library/call.h"
#include "records/fota.h"

using namespace kvax::rm;
using namespace kvax::rm::fota;

namespace {

KVAX_RESULT_E on_handle(Operation<KVAX_RM_FAMILY_FOTA, HandleRequest> operation,
                        KVAX_FOTA_HANDLE handle) {
  return call(operation, {.handle = to_word(handle)});
}

}  // namespace

KVAX_RESULT_E kvax_fota_init(KVAX_FOTA_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context) {
  return init(kInit, handle, general_listener(callback, context));
}

KVAX_RESULT_E kvax_fota_deinit(KVAX_FOTA_HANDLE handle) { return deinit(kDeinit, handle); }

KVAX_RESULT_E kvax_fota_get_delta(KVAX_FOTA_HANDLE handle, uint8_t transport,
                                  const void* parameters) {
  return call(kGetDelta,
              {.handle = to_word(handle), .transport = transport, .parameters = parameters});
}

KVAX_RESULT_E kvax_fota_reset(KVAX_FOTA_HANDLE handle) { return on_handle(kReset, handle); }

KVAX_RESULT_E kvax_fota_result_code_get(KVAX_FOTA_HANDLE handle, uint8_t* code) {
  return call(kResultCodeGet, {.handle = to_word(handle), .code = code});
}

KVAX_RESULT_E kvax_fota_trace_config_set(KVAX_FOTA_HANDLE handle, uint16_t verbose_level,
                                         uint16_t trace_speed) {
  return call(
      kTraceConfigSet,
      {.handle = to_word(handle), .verbose_level = verbose_level, .trace_speed = trace_speed});
}

KVAX_RESULT_E kvax_fota_trace_config_get(KVAX_FOTA_HANDLE handle, uint16_t* verbose_level,
                                         uint16_t* trace_speed) {
  return call(
      kTraceConfigGet,
      {.handle = to_word(handle), .verbose_level = verbose_level, .trace_speed = trace_speed});
}

KVAX_RESULT_E kvax_fota_delta_partition_info_get(KVAX_FOTA_HANDLE handle, uint32_t* block_size,
                                                 uint32_t* size) {
  return call(kPartitionInfoGet,
              {.handle = to_word(handle), .block_size = block_size, .partition_size = size});
}

KVAX_RESULT_E kvax_fota_update_package_write(KVAX_FOTA_HANDLE handle, uint32_t offset,
                                             const void* block) {
  return call(kPackageWrite, {.handle = to_word(handle), .offset = offset, .block = block});
}

KVAX_RESULT_E kvax_fota_update_package_check_setup(KVAX_FOTA_HANDLE handle, uint8_t action) {
  return call(kCheckSetup, {.handle = to_word(handle), .action = action});
}

KVAX_RESULT_E kvax_fota_start(KVAX_FOTA_HANDLE handle) { return on_handle(kStart, handle); }

KVAX_RESULT_E kvax_fota_state_idle_set(KVAX_FOTA_HANDLE handle) {
  return on_handle(kStateIdleSet, handle);
}

KVAX_RESULT_E kvax_fota_state_get(KVAX_FOTA_HANDLE handle, uint16_t* state) {
  return call(kStateGet, {.handle = to_word(handle), .state = state});
}

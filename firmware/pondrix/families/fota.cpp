#include "records/fota.h"

#include "fota/update/kvax_fota.h"
#include "pondrix/families/families.h"
#include "pondrix/rm/event.h"

namespace pondrix {
namespace {

using namespace kvax::rm::fota;

// A download's result is the event; its record holds no pointers, so the copy is all the program
// needs.
void on_fota_event(KVAX_FOTA_HANDLE handle, uint32_t event, uint32_t size, const void* record,
                   void* context) {
  Event posted(KVAX_RM_FAMILY_FOTA, context, handle, event);
  posted.copy_record(record, size);
  posted.post();
}

constexpr Subfamily kvax_fota_dispatcher_req_priv[] = {
    init<kvax_fota_init, kvax_fota_deinit, on_fota_event>(kInit),
    deinit<kvax_fota_deinit>(kDeinit),
    on_handle<kvax_fota_get_delta, &GetDelta::transport, &GetDelta::parameters>(kGetDelta),
    on_handle<kvax_fota_reset>(kReset),
    on_handle<kvax_fota_result_code_get, &ResultCode::code>(kResultCodeGet),
    on_handle<kvax_fota_trace_config_set, &TraceConfigSet::verbose_level,
              &TraceConfigSet::trace_speed>(kTraceConfigSet),
    on_handle<kvax_fota_trace_config_get, &TraceConfigGet::verbose_level,
              &TraceConfigGet::trace_speed>(kTraceConfigGet),
    on_handle<kvax_fota_delta_partition_info_get, &PartitionInfo::block_size,
              &PartitionInfo::partition_size>(kPartitionInfoGet),
    on_handle<kvax_fota_update_package_write, &PackageWrite::offset, &PackageWrite::block>(
        kPackageWrite),
    on_handle<kvax_fota_update_package_check_setup, &CheckSetup::action>(kCheckSetup),
    on_handle<kvax_fota_start>(kStart),
    on_handle<kvax_fota_state_idle_set>(kStateIdleSet),
    on_handle<kvax_fota_state_get, &StateGet::state>(kStateGet),
};

}  // namespace

constexpr Family kFotaFamily{KVAX_RM_FAMILY_FOTA, kvax_fota_dispatcher_req_priv};

}  // namespace pondrix

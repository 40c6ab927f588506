#include "records/backup.h"

#include "fota/backup/kvax_backup.h"
#include "pondrix/families/families.h"
#include "pondrix/rm/event.h"

namespace pondrix {
namespace {

using namespace kvax::rm::backup;

constexpr int8_t kBadArguments = -1;

// The setting comes behind a pointer; without one there is nothing to set.
int8_t enable(Call& call, Enable& request) {
  if (!request.enable) return kBadArguments;
  return static_cast<int8_t>(
      kvax_backup_enable(call.object<KVAX_BACKUP_HANDLE>(request.handle), *request.enable));
}

constexpr Subfamily kvax_backup_dispatcher_req_priv[] = {
    init<kvax_backup_init, kvax_backup_deinit, post_event<KVAX_RM_FAMILY_BACKUP>>(kInit),
    deinit<kvax_backup_deinit>(kDeinit),
    on_handle<kvax_backup_get_enable, &GetEnable::enable>(kGetEnable),
    serve<enable>(kEnable),
};

}  // namespace

constexpr Family kBackupFamily{KVAX_RM_FAMILY_BACKUP, kvax_backup_dispatcher_req_priv};

}  // namespace pondrix

#include "records/power.h"

#include "pondrix/families/families.h"
#include "pondrix/rm/event.h"

namespace pondrix {
namespace {

using namespace kvax::rm::power;

constexpr int8_t kUnknownAction = -1;  // 255 in the response's byte.

int8_t act(Call& call, Action& request) {
  const auto handle = call.object<KVAX_POWER_HANDLE>(request.handle);
  switch (request.action) {
    case kReboot:
      return kvax_power_reboot(handle);
    case kShutdown:
      return kvax_power_shutdown(handle);
    default:
      call.status = KVAX_REQIND_ERROR_FAMILY;
      return kUnknownAction;
  }
}

constexpr Subfamily kvax_power_dispatcher_req_priv[] = {
    init<kvax_power_init, kvax_power_deinit, post_event<KVAX_RM_FAMILY_POWER>>(kInit),
    deinit<kvax_power_deinit>(kDeinit),
    serve<act>(kAct),
};

}  // namespace

constexpr Family kPowerFamily{KVAX_RM_FAMILY_POWER, kvax_power_dispatcher_req_priv};

}  // namespace pondrix

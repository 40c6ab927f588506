#include "lwm2m/objects/modem/connectivity_set.h"

#include "lwm2m/common/log.h"

namespace lwm2m::objects {

Result define_modem_objects(Lwm2mClient& client, ModemObjects& objects) {
  using Define = Result (*)(Lwm2mClient&, ModemObjects&);
  constexpr Define kSteps[] = {
      [](Lwm2mClient& c, ModemObjects& o) {
        return define_connectivity_objects(c, o.connectivity);
      },
      [](Lwm2mClient& c, ModemObjects& o) { return define_statistics_object(c, o.statistics); },
      [](Lwm2mClient& c, ModemObjects& o) { return define_location_objects(c, o.location); },
  };
  for (const Define step : kSteps) {
    if (const Result result = step(client, objects); result != Result::kSuccess) {
      LWM2M_ERROR("Not able to define the modem's objects (%d).", static_cast<int>(result));
      return result;
    }
  }
  return Result::kSuccess;
}

}  // namespace lwm2m::objects

#include "kvax/pdp/data_services.h"

#include "kvax/os/task.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_pdp", KVAX_TRACE_MODULE_PDP);

namespace kvax {
namespace {

constexpr int kHandleRetries = 20;
constexpr Ticks kHandleRetryPause{50};

}  // namespace

bool _kvax_init_dss() {
  static bool initialised = false;
  if (!initialised) initialised = dss::init();
  if (!initialised) KVAX_TRACE_ERROR("_kvax_init_dss: the data services are not up");
  return initialised;
}

dss::Handle request_dss_handle(dss::Callback callback, void* user) {
  dss::Handle handle = dss::get_handle(callback, user);
  for (int retry = 0; handle == dss::Handle::kNone && retry < kHandleRetries; ++retry) {
    sleep_ticks(kHandleRetryPause);
    handle = dss::get_handle(callback, user);
  }
  return handle;
}

}  // namespace kvax

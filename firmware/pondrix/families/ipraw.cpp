// Family 13: whole IP packets for programs.

#include "records/ipraw.h"

#include "pondrix/families/families.h"
#include "pondrix/rm/event.h"

namespace pondrix {
namespace {

using namespace kvax::rm::ipraw;

void post_waiting(KVAX_IPRAW_HANDLE handle, uint32_t event, uint16_t count, void* context) {
  Event(KVAX_RM_FAMILY_IPRAW, context, handle, event)
      .post(Indication{.event = event, .count = count});
}

constexpr Subfamily kvax_ipraw_dispatcher_req_priv[] = {
    init<kvax_ipraw_open, kvax_ipraw_close, post_waiting>(kOpen),
    deinit<kvax_ipraw_close>(kClose),
    on_handle<kvax_ipraw_setup, &Setup::ip_version, &Setup::timeout_ms, &Setup::cid>(kSetup),
    on_handle<kvax_ipraw_get_setup, &GetSetup::ip_version, &GetSetup::timeout_ms, &GetSetup::cid>(
        kGetSetup),
    on_handle<kvax_ipraw_write, &Write::data, &Write::count>(kWrite),
    on_handle<kvax_ipraw_read, &Read::data, &Read::count>(kRead),
};

}  // namespace

constexpr Family kIprawFamily{KVAX_RM_FAMILY_IPRAW, kvax_ipraw_dispatcher_req_priv};

}  // namespace pondrix

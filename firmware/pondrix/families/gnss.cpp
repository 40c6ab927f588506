#include "records/gnss.h"

#include "pondrix/families/families.h"
#include "pondrix/rm/event.h"

namespace pondrix {
namespace {

using namespace kvax::rm::gnss;

// A fix holds no pointers: the copy that post_event() makes is all the program needs.
constexpr Subfamily kvax_gnss_dispatcher_req_priv[] = {
    init<kvax_gnss_init, kvax_gnss_deinit, post_event<KVAX_RM_FAMILY_GNSS>>(kInit),
    deinit<kvax_gnss_deinit>(kDeinit),
    on_handle<kvax_gnss_enable, &Service::service>(kEnable),
    on_handle<kvax_gnss_disable, &Service::service>(kDisable),
    on_handle<kvax_gnss_start>(kStart),
    on_handle<kvax_gnss_stop>(kStop),
};

}  // namespace

constexpr Family kGnssFamily{KVAX_RM_FAMILY_GNSS, kvax_gnss_dispatcher_req_priv};

}  // namespace pondrix

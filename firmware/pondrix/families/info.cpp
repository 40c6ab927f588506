#include "records/info.h"

#include "kvax/info.h"
#include "pondrix/families/families.h"

namespace pondrix {
namespace {

using namespace kvax::rm::info;

constexpr Subfamily kvax_info_dispatcher_req_priv[] = {
    init<kvax_info_init, kvax_info_deinit>(kInit),
    deinit<kvax_info_deinit>(kDeinit),
    on_handle<kvax_info_get, &Get::type, &Get::text>(kGet),
};

}  // namespace

constexpr Family kInfoFamily{KVAX_RM_FAMILY_INFO, kvax_info_dispatcher_req_priv};

}  // namespace pondrix

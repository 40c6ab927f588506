#include "records/ati.h"

#include "kvax/ati.h"
#include "pondrix/families/families.h"
#include "pondrix/rm/event.h"

namespace pondrix {
namespace {

using namespace kvax::rm::ati;

int32_t receive(Call& call, Receive& request) {
  if (!request.data) return -1;
  return kvax_ati_rcv_resp(call.object<KVAX_ATI_HANDLE>(request.handle), request.data,
                           request.length);
}

KVAX_RESULT_E send(Call& call, Send& request) {
  if (!request.data) return KVAX_BAD_ARGUMENT;
  return kvax_ati_send_cmd(call.object<KVAX_ATI_HANDLE>(request.handle), request.data,
                           request.length);
}

constexpr Subfamily kvax_ati_dispatcher_req_priv[] = {
    init<kvax_ati_init, kvax_ati_deinit, post_event<KVAX_RM_FAMILY_ATI>, &Init::instance>(kInit),
    deinit<kvax_ati_deinit>(kDeinit),
    serve<send>(kSend),
    serve<receive>(kReceive),
};

}  // namespace

constexpr Family kAtiFamily{KVAX_RM_FAMILY_ATI, kvax_ati_dispatcher_req_priv};

}  // namespace pondrix

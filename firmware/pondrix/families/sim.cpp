#include "records/sim.h"

#include "kvax/sim/sim.h"
#include "kvax/trace/trace.h"
#include "pondrix/families/families.h"
#include "pondrix/rm/event.h"

KVAX_TRACE_SOURCE("kvax_sim", KVAX_TRACE_MODULE_SIM);

namespace pondrix {
namespace {

using namespace kvax::rm::sim;

// The data of a crypto request is the firmware's, and is copied for the program.
void on_sim_event(void* handle, uint32_t number, uint32_t size, void* record, void* context) {
  Event event(KVAX_RM_FAMILY_SIM, context, handle, number);
  if (number == KVAX_SIM_CRYPTO_IND) {
    if (auto* request = event.copy_record<KVAX_SIM_CRYPTO_REQUEST>(record, size)) {
      event.own(request->data, request->length);
    }
  } else {
    event.copy_record(record, size);
  }
  event.keep_after_delivery();
  event.post();
}

int32_t trace_request(Call& call) {
  KVAX_TRACE_LOG("kvax_sim_dispatcher_req_priv %d", call.record.subfamily);
  return serve_call(call);
}

// The program's handle is ended only when the program stops.
constexpr Subfamily kvax_sim_dispatcher_req_priv[] = {
    init<kvax_sim_init, kvax_sim_deinit, on_sim_event>(kInit),
    unserved(kDeinit),
    on_handle<kvax_sim_send_apdu, &SendApdu::data, &SendApdu::length>(kSendApdu),
    on_handle<kvax_sim_send_remote_apdu_resp, &ApduResponse::reserved, &ApduResponse::reserved_2,
              &ApduResponse::apdu, &ApduResponse::length, &ApduResponse::reserved_3>(
        kSendRemoteApduResp),
    on_handle<kvax_sim_select_sim, &SelectSim::connect>(kSelectSim),
    unserved(kUnused),
    on_handle<kvax_sim_send_remote_reset_req>(kSendRemoteResetReq),
    on_handle<kvax_sim_send_crypto_resp, &CryptoResponse::answer, &CryptoResponse::length,
              &CryptoResponse::result>(kSendCryptoResp),
    on_handle<kvax_sim_watchdog, &Watchdog::value>(kWatchdog),
};

}  // namespace

constexpr Family kSimFamily{KVAX_RM_FAMILY_SIM, kvax_sim_dispatcher_req_priv, trace_request};

}  // namespace pondrix

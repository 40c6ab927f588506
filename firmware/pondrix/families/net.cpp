// Family 9: registration, signal, operators, cells and eDRX for programs. Every answer reaches the
// program later than the service's callback returns, so records are copied with all that they
// point to, lists node by node.

#include "records/net.h"

#include "kvax/net/abandon.h"
#include "kvax/trace/trace.h"
#include "pondrix/families/families.h"
#include "pondrix/rm/event.h"

KVAX_TRACE_SOURCE("kvax_net", KVAX_TRACE_MODULE_NET);

namespace pondrix {
namespace {

using namespace kvax::rm::net;
using kvax::rm::from_word;

// Each node of a list, and what each points to.
template <typename Node, typename Each>
void own_list(Event& event, Node*& first, Each&& each) {
  for (Node** link = &first; *link; link = &(*link)->next) {
    event.own(*link);
    if (*link) each(**link);
  }
}

void copy_answer(Event& event, uint32_t number, uint32_t size, void* record) {
  switch (number) {
    case KVAX_NET_GET_SIGNAL_INFO_RESP:
      if (auto* signal = event.copy_record<KVAX_NET_SIGNAL>(record, size)) {
        event.own(signal->extra, signal->extra ? signal->extra_length : 0);
      }
      return;
    case KVAX_NET_GET_AVAILABLE_NW_LIST_RESP:
      if (auto* list = event.copy_record<KVAX_NET_NETWORK_LIST>(record, size)) {
        own_list(event, list->first, [](KVAX_NET_NETWORK&) {});
      }
      return;
    case KVAX_NET_GET_CURRENT_CELL_LIST_RESP:
      if (auto* list = event.copy_record<KVAX_NET_CELL_LIST>(record, size)) {
        own_list(event, list->first, [&](KVAX_NET_CELL& cell) {
          event.own(cell.info, cell.info ? cell.info_length : 0);
        });
      }
      return;
    default:
      event.copy_record(record, size);
      return;
  }
}

void post_net_event(void* handle, uint32_t number, uint32_t size, void* record, void* context) {
  Event event(KVAX_RM_FAMILY_NET, context, handle, number);
  copy_answer(event, number, size, record);
  event.keep_after_delivery();
  event.post();
}

KVAX_NET_HANDLE handle_of(const Call& call, const Request& request) {
  return call.object<KVAX_NET_HANDLE>(request.handle);
}

std::optional<int32_t> configure(Call& call, Request& request, uint8_t argument_item) {
  const KVAX_NET_HANDLE handle = handle_of(call, request);
  if (request.byte_8 == KVAX_NET_CONF_NONE) return kvax_net_conf(handle, 2, KVAX_NET_CONF_NONE);
  if (request.byte_8 != argument_item) return std::nullopt;
  if (argument_item == KVAX_NET_CONF_SET_IND_MODE) {
    return kvax_net_conf(handle, 3, KVAX_NET_CONF_SET_IND_MODE, static_cast<int>(request.byte_9));
  }
  auto* mode = from_word<uint8_t*>(request.word_12);
  return mode ? kvax_net_conf(handle, 3, KVAX_NET_CONF_GET_IND_MODE, mode) : KVAX_BAD_ARGUMENT;
}

std::optional<int32_t> serve_request(Call& call, Request& request) {
  if (!call.response) {
    KVAX_TRACE_DEBUG(
        "kvax_net_dispatcher_req_priv - kvax_resp == NULL - KVAX_REQIND_ERROR_INVALID_PARAMETER");
    call.status = KVAX_REQIND_ERROR_INVALID_PARAMETER;
    return std::nullopt;
  }
  const KVAX_NET_HANDLE handle = handle_of(call, request);
  switch (call.record.subfamily) {
    case kConfigureSet:
      return configure(call, request, KVAX_NET_CONF_SET_IND_MODE);
    case kConfigureGet:
      return configure(call, request, KVAX_NET_CONF_GET_IND_MODE);
    case kEnableInd:
      return kvax_net_enable_ind(handle, request.byte_8, request.byte_9);
    case kGetSignal:
      return kvax_net_get_signal_info(handle);
    case kGetBer:
      return kvax_net_get_ber(handle);
    case kGetOperator:
      return kvax_net_get_current_operator_info(handle);
    case kGetCells:
      return kvax_net_get_current_cell_list(handle);
    case kGetNetworks:
      return kvax_net_get_available_nw_list(handle);
    case kGetRegistration:
      return kvax_net_get_reg_status_info(handle);
    case kGetEdrx:
      return kvax_net_get_edrx_info(handle, request.byte_8);
    case kSetEdrx:
      return kvax_net_set_edrx_info(handle, request.byte_8, request.byte_9, request.byte_10);
    default:
      call.status = KVAX_REQIND_ERROR_NOT_SERVED;
      return std::nullopt;
  }
}

constexpr Subfamily kvax_net_dispatcher_req_priv[] = {
    init<kvax_net_init, kvax_net_release, post_net_event>(Op<>{kInit}),
    deinit<kvax_net_deinit>(Op<>{kDeinit}),
    [] {
      Subfamily calls = serve<serve_request>(Op<>{kConfigureSet});
      calls.last = kSetEdrx;
      return calls;
    }(),
};

}  // namespace

constexpr Family kNetFamily{KVAX_RM_FAMILY_NET, kvax_net_dispatcher_req_priv};

}  // namespace pondrix

// Family 4: data calls and profiles for programs. Pointers come from the program; the values that
// a set call reads through one need it, and fail without it.

#include "records/pdp.h"

#include "kvax/pdp/pdp.h"
#include "kvax/trace/trace.h"
#include "pondrix/families/families.h"
#include "pondrix/rm/event.h"

KVAX_TRACE_SOURCE("kvax_pdp", KVAX_TRACE_MODULE_PDP);

namespace pondrix {
namespace {

using namespace kvax::rm::pdp;
using kvax::rm::from_word;

template <typename T>
T* pointer(uintptr_t word) {
  return from_word<T*>(word);
}

KVAX_PDP_HANDLE handle_of(const Call& call, const Request& request) {
  return call.object<KVAX_PDP_HANDLE>(request.handle);
}

void kvax_pdp_callback_priv(KVAX_PDP_HANDLE handle, uint32_t event, uint8_t cid, void* context) {
  KVAX_TRACE_LOG("kvax_pdp_callback_priv event %d cid %d \r\n", static_cast<int>(event), cid);
  Event(KVAX_RM_FAMILY_PDP, context, handle, event).post(Indication{.event = event, .cid = cid});
}

// A program's call belongs to the handle that started it, which alone may end it; one started
// without a live handle of the program's would belong to nobody and stay up for good.
bool owns_what_it_starts(KVAX_PDP_HANDLE handle, uint8_t cid) {
  if (handle) return true;
  KVAX_TRACE_ERROR("kvax_pdp_activate: cid %d: a program starts a call with a handle of its own",
                   cid);
  return false;
}

int32_t serve_request(Call& call, Request& request) {
  const KVAX_PDP_HANDLE handle = handle_of(call, request);
  const uint8_t cid = request.cid;
  switch (call.record.subfamily) {
    case kActivate:
      if (!owns_what_it_starts(handle, cid)) return KVAX_FAILURE;
      return kvax_pdp_activate(handle, cid, pointer<const char>(request.word_12),
                               pointer<const char>(request.word_20),
                               pointer<const char>(request.word_28), request.byte_32);
    case kDeactivate:
      // Another program's call, or one that the firmware started, is not the program's to end.
      if (!_kvax_pdp_may_end(handle, cid)) {
        KVAX_TRACE_ERROR("kvax_pdp_deactivate: cid %d: the call is not the handle's", cid);
        return KVAX_FAILURE;
      }
      return kvax_pdp_deactivate(handle, cid);
    case kGetStatus:
      return kvax_pdp_get_status(handle, cid, pointer<uint8_t>(request.word_12));
    case kGetMyIp:
      return kvax_pdp_get_my_ip(handle, cid, request.byte_9, pointer<void>(request.word_12));
    case kGetDns:
      return kvax_pdp_get_DNS(handle, cid, request.byte_9, pointer<void>(request.word_12),
                              pointer<void>(request.word_20));
    case kApnSet:
      return kvax_pdp_APN_set(handle, cid, pointer<const char>(request.word_12));
    case kApnGet:
      return kvax_pdp_APN_get(handle, cid, pointer<char>(request.word_12), request.byte_10);
    case kApnClassToCid:
      return kvax_pdp_apnclass2cid(handle, cid, pointer<uint8_t>(request.word_12));
    case kCreateProfile:
      return kvax_pdp_createProfile(nullptr, cid, pointer<uint8_t>(request.word_12));
    case kActivateProfile:
      if (!owns_what_it_starts(handle, cid)) return KVAX_FAILURE;
      return kvax_pdp_activateProfile(
          handle, cid, pointer<const char>(request.word_12), pointer<const char>(request.word_20),
          pointer<const char>(request.word_28), request.byte_32, request.byte_33);
    case kCidToProfile:
      return kvax_pdp_cid2Profile(nullptr, cid, pointer<uint8_t>(request.word_12));
    case kTypeSet: {
      const auto* type = pointer<const uint8_t>(request.word_12);
      return type ? kvax_pdp_type_set(handle, cid, *type) : KVAX_BAD_ARGUMENT;
    }
    case kTypeGet:
      return kvax_pdp_type_get(handle, cid, pointer<uint32_t>(request.word_12));
    case kAuthTypeSet: {
      const auto* preference = pointer<const uint32_t>(request.word_12);
      return preference ? kvax_pdp_authtype_set(handle, cid, *preference) : KVAX_BAD_ARGUMENT;
    }
    case kAuthTypeGet:
      return kvax_pdp_authtype_get(handle, cid, pointer<uint8_t>(request.word_12));
    case kProfileNameSet:
      return kvax_pdp_profile_name_set(handle, cid, pointer<const char>(request.word_12));
    case kProfileNameGet:
      return kvax_pdp_profile_name_get(handle, cid, pointer<char>(request.word_12),
                                       request.byte_10);
    case kDataVolumeGet:
      return kvax_pdp_datavol_get(handle, cid, static_cast<uint32_t>(request.word_12),
                                  pointer<uint32_t>(request.word_16),
                                  pointer<uint32_t>(request.word_20));
    default:
      call.status = KVAX_REQIND_ERROR_NOT_SERVED;
      return KVAX_FAILURE;
  }
}

int32_t kvax_pdp_dispatcher_req_priv(Call& call) {
  KVAX_TRACE_LOG("kvax_pdp_dispatcher_req_priv - subfamily: %d\r\n", call.record.subfamily);
  return serve_call(call);
}

constexpr Subfamily kSubfamilies[] = {
    init<kvax_pdp_init, kvax_pdp_deinit, kvax_pdp_callback_priv>(Op<>{kInit}),
    deinit<kvax_pdp_deinit>(Op<>{kDeinit}),
    [] {
      Subfamily calls = serve<serve_request>(Op<>{kActivate});
      calls.last = kDataVolumeGet;
      return calls;
    }(),
};

}  // namespace

constexpr Family kPdpFamily{KVAX_RM_FAMILY_PDP, kSubfamilies, kvax_pdp_dispatcher_req_priv};

}  // namespace pondrix

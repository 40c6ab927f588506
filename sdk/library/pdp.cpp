// The data calls and profiles of a program.
#include "kvax/pdp.h"

#include "library/call.h"
#include "records/pdp.h"

using namespace kvax::rm;
using namespace kvax::rm::pdp;

namespace {

void deliver(const Listener& listener, const KVAX_RM_REQUEST& record) {
  const auto& indication = *static_cast<const Indication*>(record.request);
  from_word<KVAX_PDP_IND_CALLBACK>(listener.callback)(from_word<KVAX_PDP_HANDLE>(indication.handle),
                                                      indication.event, indication.cid,
                                                      listener.context);
}

KVAX_RESULT_E ask(uint16_t subfamily, KVAX_PDP_HANDLE handle, uint8_t cid, Request request = {}) {
  request.handle = to_word(handle);
  request.cid = cid;
  return call(Op<>{subfamily}, request);
}

uintptr_t word(const void* pointer) { return to_word(pointer); }

}  // namespace

KVAX_RESULT_E kvax_pdp_init(KVAX_PDP_HANDLE* handle, KVAX_PDP_IND_CALLBACK callback,
                            void* context) {
  const Listener listener{callback ? deliver : nullptr, to_word(callback), context};
  return init(Op<>{kInit}, handle, listener);
}

KVAX_RESULT_E kvax_pdp_deinit(KVAX_PDP_HANDLE handle) { return deinit(Op<>{kDeinit}, handle); }

KVAX_RESULT_E kvax_pdp_activate(KVAX_PDP_HANDLE handle, uint8_t cid, const char* apn,
                                const char* user_name, const char* password, uint8_t ip_type) {
  return ask(kActivate, handle, cid,
             {.word_12 = word(apn),
              .word_20 = word(user_name),
              .word_28 = word(password),
              .byte_32 = ip_type});
}

KVAX_RESULT_E kvax_pdp_activateProfile(KVAX_PDP_HANDLE handle, uint8_t cid, const char* apn,
                                       const char* user_name, const char* password, uint8_t ip_type,
                                       uint8_t profile) {
  return ask(kActivateProfile, handle, cid,
             {.word_12 = word(apn),
              .word_20 = word(user_name),
              .word_28 = word(password),
              .byte_32 = ip_type,
              .byte_33 = profile});
}

KVAX_RESULT_E kvax_pdp_deactivate(KVAX_PDP_HANDLE handle, uint8_t cid) {
  return ask(kDeactivate, handle, cid);
}

KVAX_RESULT_E kvax_pdp_get_status(KVAX_PDP_HANDLE handle, uint8_t cid, uint8_t* status) {
  return ask(kGetStatus, handle, cid, {.word_12 = word(status)});
}

KVAX_RESULT_E kvax_pdp_get_my_ip(KVAX_PDP_HANDLE handle, uint8_t cid, uint8_t ip_type,
                                 void* address) {
  return ask(kGetMyIp, handle, cid, {.byte_9 = ip_type, .word_12 = word(address)});
}

KVAX_RESULT_E kvax_pdp_get_DNS(KVAX_PDP_HANDLE handle, uint8_t cid, uint8_t ip_type, void* primary,
                               void* secondary) {
  return ask(kGetDns, handle, cid,
             {.byte_9 = ip_type, .word_12 = word(primary), .word_20 = word(secondary)});
}

KVAX_RESULT_E kvax_pdp_datavol_get(KVAX_PDP_HANDLE handle, uint8_t cid, uint32_t action,
                                   uint32_t* sent, uint32_t* received) {
  return ask(kDataVolumeGet, handle, cid,
             {.word_12 = action, .word_16 = word(sent), .word_20 = word(received)});
}

KVAX_RESULT_E kvax_pdp_APN_set(KVAX_PDP_HANDLE handle, uint8_t cid, const char* apn) {
  return ask(kApnSet, handle, cid, {.word_12 = word(apn)});
}

KVAX_RESULT_E kvax_pdp_APN_get(KVAX_PDP_HANDLE handle, uint8_t cid, char* apn, uint8_t size) {
  return ask(kApnGet, handle, cid, {.byte_10 = size, .word_12 = word(apn)});
}

KVAX_RESULT_E kvax_pdp_type_set(KVAX_PDP_HANDLE handle, uint8_t cid, uint8_t type) {
  return ask(kTypeSet, handle, cid, {.word_12 = word(&type)});
}

KVAX_RESULT_E kvax_pdp_type_get(KVAX_PDP_HANDLE handle, uint8_t cid, uint32_t* type) {
  return ask(kTypeGet, handle, cid, {.word_12 = word(type)});
}

KVAX_RESULT_E kvax_pdp_authtype_set(KVAX_PDP_HANDLE handle, uint8_t cid, uint32_t preference) {
  return ask(kAuthTypeSet, handle, cid, {.word_12 = word(&preference)});
}

KVAX_RESULT_E kvax_pdp_authtype_get(KVAX_PDP_HANDLE handle, uint8_t cid, uint8_t* preference) {
  return ask(kAuthTypeGet, handle, cid, {.word_12 = word(preference)});
}

KVAX_RESULT_E kvax_pdp_profile_name_set(KVAX_PDP_HANDLE handle, uint8_t cid, const char* name) {
  return ask(kProfileNameSet, handle, cid, {.word_12 = word(name)});
}

KVAX_RESULT_E kvax_pdp_profile_name_get(KVAX_PDP_HANDLE handle, uint8_t cid, char* name,
                                        uint8_t size) {
  return ask(kProfileNameGet, handle, cid, {.byte_10 = size, .word_12 = word(name)});
}

KVAX_RESULT_E kvax_pdp_apnclass2cid(KVAX_PDP_HANDLE handle, uint8_t apn_class, uint8_t* cid) {
  return ask(kApnClassToCid, handle, apn_class, {.word_12 = word(cid)});
}

KVAX_RESULT_E kvax_pdp_createProfile(KVAX_PDP_HANDLE handle, uint8_t cid, uint8_t* profile) {
  return ask(kCreateProfile, handle, cid, {.word_12 = word(profile)});
}

KVAX_RESULT_E kvax_pdp_cid2Profile(KVAX_PDP_HANDLE handle, uint8_t cid, uint8_t* profile) {
  return ask(kCidToProfile, handle, cid, {.word_12 = word(profile)});
}

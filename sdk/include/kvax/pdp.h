// Packet data contexts. A context is named by its cid, which is also the number of the modem's
// profile that describes it.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef void* KVAX_PDP_HANDLE;

enum {
  KVAX_PDP_CID_COUNT = 20,
  KVAX_PDP_MAX_APN = 150,
  KVAX_PDP_MAX_USER_NAME = 127,
  KVAX_PDP_MAX_PASSWORD = 127,
  KVAX_PDP_MAX_PROFILE_NAME = 50,
};

typedef enum { KVAX_PDP_UP = 0, KVAX_PDP_DOWN = 1 } KVAX_PDP_EVENT_E;
typedef enum { KVAX_PDP_IPV4 = 0, KVAX_PDP_IPV6 = 1, KVAX_PDP_IPV4V6 = 2 } KVAX_PDP_IP_TYPE_E;

// The type that a profile holds.
typedef enum {
  KVAX_PDP_TYPE_IPV4 = 0,
  KVAX_PDP_TYPE_PPP = 1,
  KVAX_PDP_TYPE_IPV6 = 2,
  KVAX_PDP_TYPE_IPV4V6 = 3,
  KVAX_PDP_TYPE_NON_IP = 4,
} KVAX_PDP_TYPE_E;

// Bits of the authentication preference.
enum { KVAX_PDP_AUTH_PAP = 1, KVAX_PDP_AUTH_CHAP = 2 };

enum { KVAX_PDP_DATAVOL_RESET = 0, KVAX_PDP_DATAVOL_SESSION = 1, KVAX_PDP_DATAVOL_TOTAL = 2 };

// Tells the handle that activated a cid of a KVAX_PDP_EVENT_E.
typedef void (*KVAX_PDP_IND_CALLBACK)(KVAX_PDP_HANDLE handle, uint32_t event, uint8_t cid,
                                      void* context);

KVAX_RESULT_E kvax_pdp_init(KVAX_PDP_HANDLE* handle, KVAX_PDP_IND_CALLBACK callback, void* context);
// The handle's contexts stay up, and their events go to nobody.
KVAX_RESULT_E kvax_pdp_deinit(KVAX_PDP_HANDLE handle);

// ---- Calls

// Writes the texts that are neither null nor empty into the cid's profile and starts its call;
// KVAX_PDP_UP or KVAX_PDP_DOWN follows. Fails for a cid that is connecting or up.
KVAX_RESULT_E kvax_pdp_activate(KVAX_PDP_HANDLE handle, uint8_t cid, const char* apn,
                                const char* user_name, const char* password, uint8_t ip_type);
// The same, but it writes into `profile`. The call is still made with the cid's profile.
KVAX_RESULT_E kvax_pdp_activateProfile(KVAX_PDP_HANDLE handle, uint8_t cid, const char* apn,
                                       const char* user_name, const char* password, uint8_t ip_type,
                                       uint8_t profile);
// Ends the call that this handle started, or one whose handle has ended; KVAX_FAILURE, and the
// call goes on, when another handle or the firmware started it. KVAX_PDP_DOWN follows when there
// was a call.
KVAX_RESULT_E kvax_pdp_deactivate(KVAX_PDP_HANDLE handle, uint8_t cid);
// 1 while the context is up, else 0.
KVAX_RESULT_E kvax_pdp_get_status(KVAX_PDP_HANDLE handle, uint8_t cid, uint8_t* status);

// Addresses have 4 or 16 bytes, in network order. A missing DNS server is all zeros.
KVAX_RESULT_E kvax_pdp_get_my_ip(KVAX_PDP_HANDLE handle, uint8_t cid, uint8_t ip_type,
                                 void* address);
KVAX_RESULT_E kvax_pdp_get_DNS(KVAX_PDP_HANDLE handle, uint8_t cid, uint8_t ip_type, void* primary,
                               void* secondary);

// Bytes carried by cid 1 to 8. KVAX_PDP_DATAVOL_RESET takes cid 0 for all of them.
KVAX_RESULT_E kvax_pdp_datavol_get(KVAX_PDP_HANDLE handle, uint8_t cid, uint32_t action,
                                   uint32_t* sent, uint32_t* received);

// ---- Profiles. A getter fails, and writes nothing, when the text and its terminator do not fit.

KVAX_RESULT_E kvax_pdp_APN_set(KVAX_PDP_HANDLE handle, uint8_t cid, const char* apn);
KVAX_RESULT_E kvax_pdp_APN_get(KVAX_PDP_HANDLE handle, uint8_t cid, char* apn, uint8_t size);
KVAX_RESULT_E kvax_pdp_type_set(KVAX_PDP_HANDLE handle, uint8_t cid, uint8_t type);
KVAX_RESULT_E kvax_pdp_type_get(KVAX_PDP_HANDLE handle, uint8_t cid, uint32_t* type);
KVAX_RESULT_E kvax_pdp_authtype_set(KVAX_PDP_HANDLE handle, uint8_t cid, uint32_t preference);
KVAX_RESULT_E kvax_pdp_authtype_get(KVAX_PDP_HANDLE handle, uint8_t cid, uint8_t* preference);
KVAX_RESULT_E kvax_pdp_profile_name_set(KVAX_PDP_HANDLE handle, uint8_t cid, const char* name);
KVAX_RESULT_E kvax_pdp_profile_name_get(KVAX_PDP_HANDLE handle, uint8_t cid, char* name,
                                        uint8_t size);

// Classes 0 to 6 are served by the cid of the same number.
KVAX_RESULT_E kvax_pdp_apnclass2cid(KVAX_PDP_HANDLE handle, uint8_t apn_class, uint8_t* cid);
// Makes a profile whose context number and APN class are `cid`, and finds the first such profile.
KVAX_RESULT_E kvax_pdp_createProfile(KVAX_PDP_HANDLE handle, uint8_t cid, uint8_t* profile);
KVAX_RESULT_E kvax_pdp_cid2Profile(KVAX_PDP_HANDLE handle, uint8_t cid, uint8_t* profile);

KVAX_END_DECLS

// Short messages, as raw PDUs.
//
// A call that names an event only sends its request: success says that the event will follow. An
// event's record, and what it points to, last until the handle's next event of the same kind.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef void* KVAX_SMS_HANDLE;

enum { KVAX_SMS_MAX_PDU = 255, KVAX_SMS_MAX_SCA = 21 };

// Storage selectors.
enum { KVAX_SMS_STORAGE_NONE = 0, KVAX_SMS_STORAGE_SIM = 1, KVAX_SMS_STORAGE_MODULE = 2 };

enum {
  KVAX_SMS_TAG_READ = 0,
  KVAX_SMS_TAG_UNREAD = 1,
  KVAX_SMS_TAG_SENT = 2,
  KVAX_SMS_TAG_UNSENT = 3
};

// Routes are kept for the message classes 0 to 3, and for messages without a class.
enum { KVAX_SMS_CLASS_NONE = 4 };

// What a route does with an incoming message.
enum {
  KVAX_SMS_DISCARD = 0,
  KVAX_SMS_STORE_AND_NOTIFY = 1,
  KVAX_SMS_FORWARD = 2,  // To be answered with kvax_sms_ack().
  KVAX_SMS_FORWARD_AND_ACK = 3
};

// Actions of kvax_sms_conf(). A set is followed by the value, a get by a uint8_t*.
enum {
  KVAX_SMS_SET_3GPP2_MODE = 0,  // 0 or 1
  KVAX_SMS_GET_3GPP2_MODE = 1,
  KVAX_SMS_SET_OVER_IMS = 2,  // 0 or 1
  KVAX_SMS_GET_OVER_IMS = 3,
  KVAX_SMS_SET_WRITE_TAG = 4,  // At first KVAX_SMS_TAG_UNSENT.
  KVAX_SMS_GET_WRITE_TAG = 5,
  KVAX_SMS_SET_LINK_CONTROL = 6,  // 1 keeps the link open after a send.
  KVAX_SMS_GET_LINK_CONTROL = 7
};

// Events, with the record of each.
enum {
  KVAX_SMS_UNUSABLE_RESP = 0,          // None: the modem's answer had no content.
  KVAX_SMS_SEND_RESP = 1,              // KVAX_SMS_SENT
  KVAX_SMS_WRITE_RESP = 2,             // KVAX_SMS_WRITTEN
  KVAX_SMS_SEND_FROM_MEM_RESP = 3,     // KVAX_SMS_SENT
  KVAX_SMS_ACK_RESP = 4,               // KVAX_SMS_ACKED
  KVAX_SMS_READ_RESP = 5,              // KVAX_SMS_READ
  KVAX_SMS_DELETE_RESP = 6,            // KVAX_SMS_OUTCOME
  KVAX_SMS_SET_TAG_RESP = 7,           // KVAX_SMS_OUTCOME
  KVAX_SMS_SET_SCA_RESP = 8,           // KVAX_SMS_OUTCOME
  KVAX_SMS_GET_SCA_RESP = 9,           // KVAX_SMS_SCA
  KVAX_SMS_STORAGE_STAT_RESP = 10,     // KVAX_SMS_STORAGE_STAT
  KVAX_SMS_STORAGE_INDEXES_RESP = 11,  // KVAX_SMS_STORAGE_INDEXES
  KVAX_SMS_INCOMING_IND = 12,          // KVAX_SMS_INCOMING
  KVAX_SMS_MEMORY_FULL_IND = 13        // KVAX_SMS_MEMORY_FULL
};

typedef struct {
  uint8_t failed;
  uint16_t reference;
} KVAX_SMS_SENT;

typedef struct {
  uint8_t failed;
  uint32_t index;
} KVAX_SMS_WRITTEN;

enum { KVAX_SMS_ACK_DONE = 0, KVAX_SMS_ACK_NOT_SENT = 3 };

typedef struct {
  uint8_t failed;
  uint8_t status;  // One of the two above, or the modem's failure cause + 1.
} KVAX_SMS_ACKED;

typedef struct {
  uint8_t failed;
  uint32_t index;
  uint8_t reserved;
  uint8_t tag;
  uint16_t length;
  const uint8_t* pdu;  // It starts with the service-centre address.
} KVAX_SMS_READ;

typedef struct {
  uint8_t failed;
  uint8_t done;
} KVAX_SMS_OUTCOME;

typedef struct {
  uint8_t failed;
  char type[4];   // "145" for an international number.
  uint16_t size;  // Of `digits`, with the terminator.
  const char* digits;
} KVAX_SMS_SCA;

typedef struct {
  uint8_t failed;
  uint8_t storage;
  uint32_t used;
  uint32_t capacity;
} KVAX_SMS_STORAGE_STAT;

typedef struct {
  uint8_t failed;
  uint8_t storage;
  uint16_t count;
  const uint8_t* indexes;  // The low byte of each.
} KVAX_SMS_STORAGE_INDEXES;

// A stored message comes with its storage and index, a forwarded one with its transaction and PDU.
typedef struct {
  uint8_t failed;
  uint8_t is_3gpp2;
  uint8_t over_ims;
  uint8_t storage;
  int32_t transaction;  // Or -1.
  int32_t index;        // Or -1.
  uint16_t length;
  const uint8_t* pdu;  // It starts with an empty service-centre address, the byte 0.
} KVAX_SMS_INCOMING;

typedef struct {
  uint8_t failed;
  uint8_t reserved;
  uint8_t storage;
} KVAX_SMS_MEMORY_FULL;

KVAX_RESULT_E kvax_sms_init(KVAX_SMS_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context);
// Fails while an answer is awaited or an event is being handed over: try again later.
KVAX_RESULT_E kvax_sms_deinit(KVAX_SMS_HANDLE handle);

// One action and its argument follow. `count` is 3: the handle, the action and the argument.
KVAX_RESULT_E kvax_sms_conf(KVAX_SMS_HANDLE handle, uint32_t count, ...);
// Both indications are off at first.
KVAX_RESULT_E kvax_sms_enable_ind(KVAX_SMS_HANDLE handle, uint8_t indication, uint8_t enable);
// The storage that the handle's calls work on; at first the SIM.
KVAX_RESULT_E kvax_sms_set_storage(KVAX_SMS_HANDLE handle, uint8_t storage);

KVAX_RESULT_E kvax_sms_send(KVAX_SMS_HANDLE handle, uint16_t length, const uint8_t* pdu);
KVAX_RESULT_E kvax_sms_write(KVAX_SMS_HANDLE handle, uint16_t length, const uint8_t* pdu);
KVAX_RESULT_E kvax_sms_send_from_mem(KVAX_SMS_HANDLE handle, uint32_t index);
// The causes count only without `success`: RP and TP cause, or error class and status for 3GPP2.
KVAX_RESULT_E kvax_sms_ack(KVAX_SMS_HANDLE handle, uint8_t success, uint32_t transaction,
                           uint32_t cause, uint32_t cause_data);
KVAX_RESULT_E kvax_sms_read(KVAX_SMS_HANDLE handle, uint32_t index);
KVAX_RESULT_E kvax_sms_delete(KVAX_SMS_HANDLE handle, uint32_t index);
KVAX_RESULT_E kvax_sms_set_tag(KVAX_SMS_HANDLE handle, uint32_t index, uint8_t tag);
KVAX_RESULT_E kvax_sms_set_sca(KVAX_SMS_HANDLE handle, const char* address);
KVAX_RESULT_E kvax_sms_get_sca(KVAX_SMS_HANDLE handle);
KVAX_RESULT_E kvax_sms_get_storage_stat(KVAX_SMS_HANDLE handle);
KVAX_RESULT_E kvax_sms_get_storage_indexes(KVAX_SMS_HANDLE handle, uint8_t tag);

// These two wait for the modem, and have no event.
KVAX_RESULT_E kvax_sms_set_route(KVAX_SMS_HANDLE handle, uint8_t message_class, uint8_t storage,
                                 uint8_t action);
KVAX_RESULT_E kvax_sms_get_route(KVAX_SMS_HANDLE handle, uint8_t message_class, uint8_t* storage,
                                 uint8_t* action);

KVAX_END_DECLS

#if defined(__cplusplus) && UINTPTR_MAX == UINT32_MAX
static_assert(sizeof(KVAX_SMS_READ) == 16 && offsetof(KVAX_SMS_READ, length) == 10);
static_assert(sizeof(KVAX_SMS_SCA) == 12 && offsetof(KVAX_SMS_SCA, size) == 6);
static_assert(sizeof(KVAX_SMS_STORAGE_STAT) == 12 && sizeof(KVAX_SMS_STORAGE_INDEXES) == 8);
static_assert(sizeof(KVAX_SMS_INCOMING) == 20 && offsetof(KVAX_SMS_INCOMING, length) == 12);
#endif

// The module's LWM2M agents. A handle sends requests to one agent; each request that is queued is
// answered later by an event to the handle's callback, and the agents' unsolicited events come to
// every handle. Callbacks run on the agent's task and must not block it; the records that events
// carry, and the data they point to, are valid only during the callback.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef void* KVAX_LWM2M_HANDLE;

// What the requests answer besides KVAX_SUCCESS ("queued"), KVAX_FAILURE and KVAX_BAD_ARGUMENT.
enum { KVAX_LWM2M_NOT_AVAILABLE = -2 };  // The agent is still busy with an ENABLE or DISABLE.

// The agents that a handle may talk to.
enum { KVAX_LWM2M_AGENT_MAKER = 0, KVAX_LWM2M_AGENT_OPERATOR = 1 };

// The results that answers carry.
enum {
  KVAX_LWM2M_RESULT_OK = 0,
  KVAX_LWM2M_RESULT_FAILED = 1,
  KVAX_LWM2M_RESULT_NOT_ALLOWED = 4,  // Not in the agent's state, or it failed.
  KVAX_LWM2M_RESULT_NO_ROOM = 5,      // The buffer is too small, or there is no value.
  KVAX_LWM2M_RESULT_BAD_PATH = 6,
};

// Agent states.
enum {
  KVAX_LWM2M_STATE_NONE = 0,
  KVAX_LWM2M_STATE_DISABLED = 1,
  KVAX_LWM2M_STATE_ACK_WAIT = 2,
  KVAX_LWM2M_STATE_ACTIVE = 3,
  KVAX_LWM2M_STATE_IDLE = 4,
  KVAX_LWM2M_STATE_DEREG_WAIT = 5,
  KVAX_LWM2M_STATE_DEREGISTERING = 6,
};

typedef enum {
  KVAX_LWM2M_EVENT_ENABLE = 0,     // KVAX_LWM2M_ENABLE_EVENT, also for an enable read
  KVAX_LWM2M_EVENT_DISABLE = 1,    // KVAX_LWM2M_STATE_EVENT
  KVAX_LWM2M_EVENT_ACK = 2,        // KVAX_LWM2M_STATE_EVENT
  KVAX_LWM2M_EVENT_READ = 3,       // KVAX_LWM2M_READ_EVENT
  KVAX_LWM2M_EVENT_WRITE = 4,      // KVAX_LWM2M_WRITE_EVENT
  KVAX_LWM2M_EVENT_EXEC = 5,       // KVAX_LWM2M_EXEC_EVENT
  KVAX_LWM2M_EVENT_SET = 6,        // KVAX_LWM2M_SET_EVENT
  KVAX_LWM2M_EVENT_GET = 7,        // KVAX_LWM2M_GET_EVENT
  KVAX_LWM2M_EVENT_GET_STAT = 8,   // KVAX_LWM2M_STAT_EVENT
  KVAX_LWM2M_EVENT_STS = 9,        // KVAX_LWM2M_STS_EVENT
  KVAX_LWM2M_EVENT_MON = 10,       // KVAX_LWM2M_MON_EVENT
  KVAX_LWM2M_EVENT_NEW_INST = 11,  // KVAX_LWM2M_NEW_INST_EVENT
  // Unsolicited, to every handle.
  KVAX_LWM2M_EVENT_RING = 60,           // KVAX_LWM2M_RING_EVENT
  KVAX_LWM2M_EVENT_END_SESSION = 61,    // KVAX_LWM2M_STATE_EVENT, with result 0
  KVAX_LWM2M_EVENT_INFO = 62,           // KVAX_LWM2M_INFO_EVENT
  KVAX_LWM2M_EVENT_SERVER_STATUS = 63,  // KVAX_LWM2M_SERVER_STATUS_EVENT
  KVAX_LWM2M_EVENT_MONITOR = 64,        // KVAX_LWM2M_MONITOR_EVENT
} KVAX_LWM2M_EVENT_E;

// ---- Requests

typedef struct {
  uint8_t mode;  // 0: the agent works without the host's acknowledgement.
  uint8_t apn_class;
  uint8_t guard_request_seconds;  // 1 to 100; others stand for 5.
  uint8_t guard_release_seconds;
  uint8_t read;  // 0 enables, 1 reads the settings of the last enable.
} KVAX_LWM2M_ENABLE_PARAMS;

enum { KVAX_LWM2M_ACK_ACCEPT = 1, KVAX_LWM2M_ACK_DEFER = 2 };

typedef struct {
  uint8_t action;
} KVAX_LWM2M_ACK_PARAMS;

// The first `levels` (1 to 4) numbers count.
typedef struct {
  uint8_t levels;
  uint8_t unused;
  uint16_t object;
  uint16_t instance;
  uint16_t resource;
  uint16_t resource_instance;
} KVAX_LWM2M_PATH;

typedef struct {
  uint32_t valid;  // Not 0.
  void* data;
  uint32_t size;
  uint8_t flag;
} KVAX_LWM2M_STATUS_REQUEST;

enum { KVAX_LWM2M_MON_CHANGE = 0, KVAX_LWM2M_MON_LIST = 1 };
enum { KVAX_LWM2M_MON_STOP = 0, KVAX_LWM2M_MON_START = 1 };

typedef struct {
  uint8_t mode;    // KVAX_LWM2M_MON_CHANGE or KVAX_LWM2M_MON_LIST
  uint8_t action;  // For a change: KVAX_LWM2M_MON_STOP or KVAX_LWM2M_MON_START
} KVAX_LWM2M_MON_PARAMS;

// ---- Events

typedef struct {
  uint8_t result;
  uint8_t state;
  // For an enable read:
  uint8_t mode;
  uint8_t apn_class;
  uint8_t guard_request_seconds;
  uint8_t guard_release_seconds;
  char
      state_text[10];  // "\"DIS\"", "\"WAIT\"", "\"ACTIVE\"", "\"IDLE\"" or "\"DEREG\"", terminated
} KVAX_LWM2M_ENABLE_EVENT;

typedef struct {
  uint8_t result;
  uint8_t state;
} KVAX_LWM2M_STATE_EVENT;

typedef struct {
  uint8_t result;
  uint8_t levels;
  uint16_t object;
  uint16_t instance;
  uint16_t resource;
  uint16_t resource_instance;
} KVAX_LWM2M_PATH_EVENT;

// The value lies in the caller's buffer.
typedef struct {
  KVAX_LWM2M_PATH_EVENT path;
  void* data;
  uint32_t size;
  uint8_t type;  // 2 string, 3 integer, 4 float, 5 boolean, 6 opaque, 7 time, 8 object link
} KVAX_LWM2M_READ_EVENT;

typedef struct {
  KVAX_LWM2M_PATH_EVENT path;
  void* data;  // The agent's copy.
  uint16_t size;
} KVAX_LWM2M_WRITE_EVENT;

typedef KVAX_LWM2M_PATH_EVENT KVAX_LWM2M_EXEC_EVENT;

typedef struct {
  uint8_t result;
  void* data;  // The agent's copy.
  uint16_t size;
} KVAX_LWM2M_SET_EVENT;

// The value lies in the caller's buffer.
typedef struct {
  KVAX_LWM2M_PATH_EVENT path;
  void* data;
  uint16_t size;
} KVAX_LWM2M_GET_EVENT;

typedef struct {
  uint8_t result;
  uint8_t state;
  uint8_t client_state;  // 0 disabled to 6 suspended, 4 registered
} KVAX_LWM2M_STAT_EVENT;

typedef struct {
  uint8_t result;
  void* data;
  uint16_t size;
  uint8_t flag;
} KVAX_LWM2M_STS_EVENT;

enum { KVAX_LWM2M_MONITORED_MAX = 6 };

// A list of monitored objects ends at the first object 0. Only the object counts.
typedef struct {
  uint16_t unused;
  uint16_t object;
  uint16_t instance;
  uint16_t resource;
  uint16_t resource_instance;
} KVAX_LWM2M_MONITORED;

typedef struct {
  uint8_t result;
  uint8_t mode;
  const KVAX_LWM2M_MONITORED* list;  // For KVAX_LWM2M_MON_LIST.
} KVAX_LWM2M_MON_EVENT;

typedef struct {
  uint8_t result;
} KVAX_LWM2M_NEW_INST_EVENT;

enum {
  KVAX_LWM2M_RING_REGISTER = 1,
  KVAX_LWM2M_RING_SERVER_REGISTER = 2,
  KVAX_LWM2M_RING_UPDATE = 3,
  KVAX_LWM2M_RING_SMS = 4,
  KVAX_LWM2M_RING_NOTIFY = 5,
  KVAX_LWM2M_RING_DEREGISTER = 6,
};

typedef struct {
  uint8_t type;
  uint8_t apn_class;
} KVAX_LWM2M_RING_EVENT;

enum {
  KVAX_LWM2M_INFO_FOTA_REBOOT = 0,    // With a 32-bit value.
  KVAX_LWM2M_INFO_DEVICE_REBOOT = 1,  // With a 32-bit value.
  KVAX_LWM2M_INFO_EXEC = 2,           // With a KVAX_LWM2M_PATH of four levels.
};

typedef struct {
  uint8_t type;
  const void* data;
  uint32_t length;
} KVAX_LWM2M_INFO_EVENT;

// Statuses: 0 deregistered, 1 bootstrapping, 2 bootstrapped, 3 registering, 4 registered,
// 6 suspended.
typedef struct {
  uint8_t status;
  uint16_t short_server_id;
} KVAX_LWM2M_SERVER_STATUS_EVENT;

typedef struct {
  uint16_t object;
  uint16_t instance;
  uint16_t resource;
  uint16_t resource_instance;
} KVAX_LWM2M_MONITOR_EVENT;

// ---- Calls

// A new handle talks to the maker's agent.
KVAX_RESULT_E kvax_lwm2m_init(KVAX_LWM2M_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context);
KVAX_RESULT_E kvax_lwm2m_deinit(KVAX_LWM2M_HANDLE handle);
KVAX_RESULT_E kvax_lwm2m_change_agent_id(KVAX_LWM2M_HANDLE handle, uint8_t agent);

// These answer KVAX_LWM2M_NOT_AVAILABLE while the agent finishes an ENABLE or DISABLE.
int kvax_lwm2m_enable(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_ENABLE_PARAMS* params);
int kvax_lwm2m_disable(KVAX_LWM2M_HANDLE handle);
int kvax_lwm2m_ack(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_ACK_PARAMS* params);
int kvax_lwm2m_get_stat(KVAX_LWM2M_HANDLE handle);

// The buffers of read and get are filled later, by the agent: they must outlive the answer.
int kvax_lwm2m_read(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_PATH* path, void* buffer,
                    uint32_t size);
int kvax_lwm2m_write(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_PATH* path, const void* data,
                     uint32_t size);
int kvax_lwm2m_exec(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_PATH* path);
int kvax_lwm2m_set(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_PATH* path, const void* data,
                   uint32_t size);
int kvax_lwm2m_get(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_PATH* path, void* buffer,
                   uint32_t size);
// The request's data, too, must outlive the answer.
int kvax_lwm2m_sts(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_STATUS_REQUEST* request);
int kvax_lwm2m_mon(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_PATH* path,
                   const KVAX_LWM2M_MON_PARAMS* params);
int kvax_lwm2m_newinst(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_PATH* path, uint16_t agent);

KVAX_END_DECLS

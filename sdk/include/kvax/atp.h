// The AT parser: commands of one's own, their responses, unsolicited results and profile settings.
//
// A line that holds a command which nobody registered goes to the modem's parser. A registered
// command runs from the CMD event until kvax_atp_release(); its port takes no other line meanwhile.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef struct KVAX_ATP* KVAX_ATP_HANDLE;

enum {
  KVAX_ATP_INSTANCE_COUNT = 5,
  KVAX_ATP_LINE_MAX = 4096,
  KVAX_ATP_ITEMS_MAX = 32,
  KVAX_ATP_ERROR_TEXT_MAX = 60,
  KVAX_ATP_PARAM_NAME_MAX = 16,
  KVAX_ATP_PARAM_SIZE_MAX = 128,
};

// ---- The parser

// Events of a command's callback. It runs in the task that parses, so it must not wait for long.
typedef enum {
  KVAX_ATP_EVENT_CMD = 0,    // With a KVAX_ATP_CMD_EVENT.
  KVAX_ATP_EVENT_DELEG = 1,  // Raw input waits for kvax_atp_rx(). With a KVAX_ATP_DELEG_EVENT.
} KVAX_ATP_EVENT_E;

typedef struct {
  uint16_t instance;
  uint16_t reserved;
} KVAX_ATP_CMD_EVENT;

// The parser fills in only the instance.
typedef struct {
  uint16_t instance;
  uint8_t kind;
  uint16_t length;
  void* data;
} KVAX_ATP_DELEG_EVENT;

// There is one parser and one handle. The first call, which needs a callback, makes them.
KVAX_RESULT_E kvax_atp_init(KVAX_ATP_HANDLE* handle, KVAX_IND_CALLBACK callback, void* user);
KVAX_RESULT_E kvax_atp_deinit(KVAX_ATP_HANDLE handle);

// ---- Commands

enum {
  KVAX_ATP_NO_PIN = 0x1,       // May run while the SIM waits for its PIN.
  KVAX_ATP_NO_SIM = 0x2,       // May run without a SIM.
  KVAX_ATP_HIDDEN = 0x80,      // Not listed in clac.txt.
  KVAX_ATP_EMPTY_SET = 0x200,  // Takes "=" with nothing after it, as "#" commands always do.
};

// The name includes its prefix: "E", "&K", "+IFC", "#TID". KVAX_BAD_ARGUMENT when it is taken.
KVAX_RESULT_E kvax_atp_register(KVAX_ATP_HANDLE handle, const char* name, uint16_t flags,
                                KVAX_IND_CALLBACK callback, void* user);
KVAX_RESULT_E kvax_atp_deregister(KVAX_ATP_HANDLE handle, const char* name);

typedef enum {
  KVAX_ATP_CMD_SET = 0,    // +X=1,2
  KVAX_ATP_CMD_READ = 1,   // +X?
  KVAX_ATP_CMD_TEST = 2,   // +X=?
  KVAX_ATP_CMD_EXEC = 3,   // +X, and all basic commands: E0 has the one item "0".
  KVAX_ATP_CMD_NOPAR = 4,  // +X=
} KVAX_ATP_CMD_TYPE_E;

// Valid until the command is released.
typedef struct {
  const char* name;
  uint8_t type;  // A KVAX_ATP_CMD_TYPE_E.
  uint16_t text_length;
  const char* text;  // All that follows the "=". Not terminated.
  uint16_t itemNum;
  char* item[KVAX_ATP_ITEMS_MAX];  // With their quotes. Those past itemNum are empty.
} atp_cmd_info;

KVAX_RESULT_E kvax_atp_get_cmd_info(KVAX_ATP_HANDLE handle, uint16_t instance, atp_cmd_info** info);

// One line of response. KVAX_FAILURE when the host has stopped reading and some of it was lost.
KVAX_RESULT_E kvax_atp_msgout(KVAX_ATP_HANDLE handle, uint16_t instance, const char* text);

typedef enum {
  KVAX_ATP_RESULT_NONE = -1,  // Ends the line without a result.
  KVAX_ATP_RESULT_OK = 0,     // The line goes on with its next command.
  KVAX_ATP_RESULT_ERROR = 1,
  KVAX_ATP_RESULT_CME_ERROR = 2,
  KVAX_ATP_RESULT_CMS_ERROR = 3,
} KVAX_ATP_RESULT_E;

// Ends the running command. `result` is a KVAX_ATP_RESULT_E. `text`, which may be NULL, stands for
// the code under +CMEE=2; one that is too long is refused, and the command goes on running.
KVAX_RESULT_E kvax_atp_release(KVAX_ATP_HANDLE handle, uint16_t instance, int8_t result,
                               int16_t code, const char* text);

// Gives the modem's parser `text` (without "AT"), or with NULL the whole of the present line.
// Then release with KVAX_ATP_RESULT_NONE: the host sees the modem's answer.
KVAX_RESULT_E kvax_atp_forward_parser(KVAX_ATP_HANDLE handle, uint16_t instance, const char* text);

// Takes "E0", "E1" and "&K0" to "&K3"; "E?" and "+CMEE?" store the setting in `value`.
KVAX_RESULT_E kvax_atp_at_command_conf(KVAX_ATP_HANDLE handle, uint16_t instance, const char* text,
                                       uint32_t count, int32_t* value);

// ---- Raw input

typedef enum {
  KVAX_ATP_INPUT_COMMAND = 0,  // Also discards the input that still waits.
  KVAX_ATP_INPUT_TEXT = 1,     // Prompts with "> ".
  KVAX_ATP_INPUT_PDU = 2,      // Prompts with "> ".
  KVAX_ATP_INPUT_BINARY = 3,   // Prompts with ">>> ".
} KVAX_ATP_INPUT_MODE_E;

KVAX_RESULT_E kvax_atp_change_input_mode(KVAX_ATP_HANDLE handle, uint16_t instance, uint8_t mode);

// These give the number of bytes, or a negative value for a port that is not there.
int32_t kvax_atp_rx(KVAX_ATP_HANDLE handle, uint16_t instance, void* buffer, uint32_t size);
int32_t kvax_atp_tx(KVAX_ATP_HANDLE handle, uint16_t instance, const void* data, uint32_t size);

// ---- Unsolicited results. They wait until their port is idle.

typedef enum {
  KVAX_ATP_UNSOLICITED_KEEP = 0,
  KVAX_ATP_UNSOLICITED_DROP_ONLINE = 1,  // Dropped when the port is in data mode.
} KVAX_ATP_UNSOLICITED_MODE_E;

KVAX_RESULT_E kvax_atp_unsolicited_instance(KVAX_ATP_HANDLE handle, uint16_t instance,
                                            const char* text, uint8_t mode);
KVAX_RESULT_E kvax_atp_unsolicited_broadcast(KVAX_ATP_HANDLE handle, const char* text,
                                             uint8_t mode);

// ---- Profile parameters: settings that AT&W stores, ATZ loads and AT&F resets

enum {
  KVAX_ATP_PARAM_PER_INSTANCE = 0x1,  // Without it, a new value holds for all instances.
  KVAX_ATP_PARAM_BASE = 0x80,         // Covered by the partial forms of AT&F and ATZ too.
};

// The name must not hold a "/".
KVAX_RESULT_E kvax_atp_profile_param_register(KVAX_ATP_HANDLE handle, const char* name,
                                              uint8_t flags, const void* default_value,
                                              uint16_t size);
KVAX_RESULT_E kvax_atp_profile_param_set(KVAX_ATP_HANDLE handle, uint16_t instance,
                                         const char* name, const void* value, uint16_t size);
KVAX_RESULT_E kvax_atp_profile_param_get(KVAX_ATP_HANDLE handle, uint16_t instance,
                                         const char* name, void* value, uint16_t size);
// For these two, a NULL name stands for all parameters.
KVAX_RESULT_E kvax_atp_profile_param_restore(KVAX_ATP_HANDLE handle, uint16_t instance,
                                             const char* name);
KVAX_RESULT_E kvax_atp_profile_param_store(KVAX_ATP_HANDLE handle, uint16_t instance,
                                           const char* name, uint8_t profile);

// The stored profile, 0 or 1, that is loaded at start; with KVAX_ATP_PARAM_BASE added, only its
// base parameters are.
KVAX_RESULT_E kvax_atp_profile_set_active_profile(KVAX_ATP_HANDLE handle, uint16_t instance,
                                                  uint8_t profile);
KVAX_RESULT_E kvax_atp_profile_get_active_profile(KVAX_ATP_HANDLE handle, uint16_t instance,
                                                  uint8_t* profile);

KVAX_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(KVAX_ATP_CMD_EVENT) == 4);
static_assert(sizeof(void*) != 4 || sizeof(KVAX_ATP_DELEG_EVENT) == 12);
#endif

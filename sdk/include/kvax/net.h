// The cellular network: registration, operators, signal, cells and eDRX.
//
// A request gives KVAX_SUCCESS once it is on its way, and its answer comes to the handle's callback
// as an event with a record. The record stays valid until the next event of its kind, or the end of
// the handle. Its `error` is 1 when the modem refused.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef void* KVAX_NET_HANDLE;

typedef enum {
  KVAX_NET_EVENT_FAILURE = 0,                   // No record: the answer was lost.
  KVAX_NET_GET_SIGNAL_INFO_RESP = 1,            // KVAX_NET_SIGNAL
  KVAX_NET_GET_BER_RESP = 2,                    // KVAX_NET_BER
  KVAX_NET_GET_CURRENT_OPERATOR_INFO_RESP = 3,  // KVAX_NET_OPERATOR
  KVAX_NET_GET_CURRENT_CELL_LIST_RESP = 4,      // KVAX_NET_CELL_LIST
  KVAX_NET_GET_AVAILABLE_NW_LIST_RESP = 5,      // KVAX_NET_NETWORK_LIST
  KVAX_NET_GET_REG_STATUS_INFO_RESP = 6,        // KVAX_NET_REG_STATUS
  KVAX_NET_REG_STATUS_IND = 7,                  // KVAX_NET_REG_STATUS
  KVAX_NET_GET_EDRX_INFO_RESP = 8,              // KVAX_NET_EDRX
  KVAX_NET_SET_EDRX_INFO_RESP = 9,              // KVAX_NET_OUTCOME
  KVAX_NET_ENABLE_IND_RESP = 10,                // KVAX_NET_OUTCOME
} KVAX_NET_EVENT_E;

// Only operator and registration answers tell the kinds of LTE apart. The registration indication
// says KVAX_NET_RAT_LTE for all of them, and every other record KVAX_NET_RAT_LTE_NB1.
typedef enum {
  KVAX_NET_RAT_GSM = 0,
  KVAX_NET_RAT_UTRAN = 2,
  KVAX_NET_RAT_LTE = 7,
  KVAX_NET_RAT_LTE_M1 = 8,
  KVAX_NET_RAT_LTE_NB1 = 9,
  KVAX_NET_RAT_UNKNOWN = 255,
} KVAX_NET_RAT_E;

// ---- Signal

typedef struct {
  int16_t ecio;
} KVAX_NET_SIGNAL_UTRAN;

typedef struct {
  int8_t rsrq;
  int16_t rsrp;
  int16_t snr;
} KVAX_NET_SIGNAL_LTE;

typedef struct {
  uint8_t error;
  uint8_t rat;
  int8_t rssi;  // In dBm.
  uint16_t extra_length;
  void* extra;  // One of the two above, or null.
} KVAX_NET_SIGNAL;

typedef struct {
  uint8_t error;
  uint8_t rat;
  int16_t ber;  // -1 when there is none.
} KVAX_NET_BER;

// ---- Operators

typedef struct {
  uint8_t error;
  uint16_t mcc;
  uint16_t mnc;
  uint8_t rat;
} KVAX_NET_OPERATOR;

typedef enum {
  KVAX_NET_NETWORK_UNKNOWN = 0,
  KVAX_NET_NETWORK_AVAILABLE = 1,
  KVAX_NET_NETWORK_CURRENT = 2,
  KVAX_NET_NETWORK_FORBIDDEN = 3,
} KVAX_NET_AVAILABILITY_E;

typedef struct KVAX_NET_NETWORK {
  uint16_t mcc;
  uint16_t mnc;
  uint8_t availability;
  int8_t rat;  // -1 when it is not known.
  struct KVAX_NET_NETWORK* next;
} KVAX_NET_NETWORK;

typedef struct {
  uint8_t error;
  uint16_t count;
  KVAX_NET_NETWORK* first;
} KVAX_NET_NETWORK_LIST;

// ---- Cells. What is not known of a neighbour is 0.

typedef struct {
  uint32_t cell_id;
  uint16_t mcc;
  uint16_t mnc;
  uint16_t lac;
  uint16_t arfcn;
  uint8_t bsic;
  uint32_t timing_advance;
  int16_t rx_level;  // In dBm.
} KVAX_NET_CELL_GSM;

typedef struct {
  uint32_t cell_id;
  uint16_t mcc;
  uint16_t mnc;
  uint16_t lac;
  uint16_t uarfcn;
  uint16_t psc;
  int16_t rscp;
  int16_t ecio;
} KVAX_NET_CELL_UMTS;

enum {
  KVAX_NET_LTE_SERVING = 0,
  KVAX_NET_LTE_INTRA_FREQUENCY = 1,
  KVAX_NET_LTE_INTER_FREQUENCY = 2,
};

typedef struct {
  uint8_t position;
  uint32_t cell_id;
  uint16_t mcc;
  uint16_t mnc;
  uint16_t tac;
  uint16_t earfcn;
  uint16_t pci;
  int16_t rsrq;
  int16_t rsrp;
  int16_t rssi;
} KVAX_NET_CELL_LTE;

enum { KVAX_NET_CELL_SERVING = 0, KVAX_NET_CELL_NEIGHBOUR = 1 };

enum {
  KVAX_NET_INFO_SERVING = 1,
  KVAX_NET_INFO_NEIGHBOUR = 2,
  KVAX_NET_INFO_FOREIGN_GSM = 3,  // A GSM neighbour that another technology measured.
};

typedef struct KVAX_NET_CELL {
  uint8_t kind;
  uint8_t rat;
  uint8_t info_type;
  uint16_t info_length;
  void* info;  // The record of the cell's technology.
  struct KVAX_NET_CELL* next;
} KVAX_NET_CELL;

typedef struct {
  uint8_t error;
  uint16_t count;
  KVAX_NET_CELL* first;
} KVAX_NET_CELL_LIST;

// ---- Registration

typedef enum {
  KVAX_NET_NOT_REGISTERED = 0,
  KVAX_NET_REGISTERED_HOME = 1,
  KVAX_NET_SEARCHING = 2,
  KVAX_NET_REGISTRATION_DENIED = 3,
  KVAX_NET_REGISTRATION_UNKNOWN = 4,
  KVAX_NET_REGISTERED_ROAMING = 5,
} KVAX_NET_REG_STATUS_E;

typedef struct {
  uint8_t error;
  uint8_t status;
  uint8_t rat;
  uint8_t domain;  // 0 none, 1 circuit, 2 packet, 3 both, 4 camped.
  uint16_t area;   // The LAC or TAC.
  uint32_t cell_id;
} KVAX_NET_REG_STATUS;

// ---- eDRX

typedef enum {
  KVAX_NET_EDRX_GSM = 4,
  KVAX_NET_EDRX_UTRAN = 5,
  KVAX_NET_EDRX_LTE = 8,
  KVAX_NET_EDRX_LTE_M1 = 10,
  KVAX_NET_EDRX_LTE_NB1 = 11,
} KVAX_NET_EDRX_RAT_E;

typedef struct {
  uint8_t error;
  uint8_t rat_type;
  uint8_t value;  // The paging time window in the high nibble, the cycle length in the low one.
  uint8_t enabled;
} KVAX_NET_EDRX;

typedef struct {
  uint8_t error;
  uint8_t done;
} KVAX_NET_OUTCOME;

// ---- Calls

KVAX_RESULT_E kvax_net_init(KVAX_NET_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context);
// Fails while an answer is still to come or an indication is being delivered.
KVAX_RESULT_E kvax_net_deinit(KVAX_NET_HANDLE handle);

// Items of kvax_net_conf(), with the argument that follows each.
enum {
  KVAX_NET_CONF_NONE = 0,
  KVAX_NET_CONF_SET_IND_MODE = 1,  // int: one of the modes below
  KVAX_NET_CONF_GET_IND_MODE = 2,  // uint8_t*
};
// Whether kvax_net_enable_ind() waits for the modem, or KVAX_NET_ENABLE_IND_RESP follows it.
enum { KVAX_NET_IND_MODE_SYNC = 0, KVAX_NET_IND_MODE_ASYNC = 1 };

// `count` is 2 with an item alone and 3 with its argument.
KVAX_RESULT_E kvax_net_conf(KVAX_NET_HANDLE handle, int32_t count, int32_t item, ...);
// The only indication is KVAX_NET_REG_STATUS_IND.
KVAX_RESULT_E kvax_net_enable_ind(KVAX_NET_HANDLE handle, uint8_t indication, uint8_t enable);

KVAX_RESULT_E kvax_net_get_signal_info(KVAX_NET_HANDLE handle);
KVAX_RESULT_E kvax_net_get_ber(KVAX_NET_HANDLE handle);
KVAX_RESULT_E kvax_net_get_current_operator_info(KVAX_NET_HANDLE handle);
KVAX_RESULT_E kvax_net_get_current_cell_list(KVAX_NET_HANDLE handle);
KVAX_RESULT_E kvax_net_get_available_nw_list(KVAX_NET_HANDLE handle);
KVAX_RESULT_E kvax_net_get_reg_status_info(KVAX_NET_HANDLE handle);
KVAX_RESULT_E kvax_net_get_edrx_info(KVAX_NET_HANDLE handle, uint8_t rat_type);
// An `enable` above 1 leaves that setting as it is.
KVAX_RESULT_E kvax_net_set_edrx_info(KVAX_NET_HANDLE handle, uint8_t rat_type, uint8_t value,
                                     uint8_t enable);

KVAX_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(KVAX_NET_SIGNAL_LTE) == 6 && sizeof(KVAX_NET_BER) == 4);
static_assert(sizeof(KVAX_NET_OPERATOR) == 8 && sizeof(KVAX_NET_REG_STATUS) == 12);
static_assert(sizeof(KVAX_NET_CELL_GSM) == 24 && sizeof(KVAX_NET_CELL_UMTS) == 20 &&
              sizeof(KVAX_NET_CELL_LTE) == 24);
static_assert(sizeof(void*) != 4 ||
              (sizeof(KVAX_NET_SIGNAL) == 12 && sizeof(KVAX_NET_CELL_LIST) == 8 &&
               sizeof(KVAX_NET_NETWORK_LIST) == 8));
#endif

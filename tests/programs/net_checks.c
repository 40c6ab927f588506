// Answers of the net family, read after their callback has returned: the program keeps the copy
// of each until the next answer of its kind arrives.
#include <string.h>

#include "checks.h"
#include "kvax/net.h"

static volatile int answers;
static KVAX_NET_REG_STATUS* volatile registration;
static KVAX_NET_CELL_LIST* volatile cells;
static KVAX_NET_OPERATOR* volatile operator_info;
static KVAX_NET_REG_STATUS* volatile change;
static KVAX_NET_SIGNAL* volatile signal_info;
static KVAX_NET_BER* volatile error_rate;
static KVAX_NET_EDRX* volatile edrx;
static KVAX_NET_OUTCOME* volatile edrx_set;
static KVAX_NET_OUTCOME* volatile enabled;

static void note(void* handle, uint32_t event, uint32_t size, void* record, void* context) {
  CHECK(handle && context == &answers);
  if (event == KVAX_NET_GET_REG_STATUS_INFO_RESP && size >= sizeof *registration) {
    registration = record;
  }
  if (event == KVAX_NET_GET_CURRENT_CELL_LIST_RESP && size >= sizeof *cells) cells = record;
  if (event == KVAX_NET_GET_CURRENT_OPERATOR_INFO_RESP) operator_info = record;
  if (event == KVAX_NET_GET_SIGNAL_INFO_RESP && size == sizeof *signal_info) signal_info = record;
  if (event == KVAX_NET_GET_BER_RESP && size == sizeof *error_rate) error_rate = record;
  if (event == KVAX_NET_GET_EDRX_INFO_RESP && size == sizeof *edrx) edrx = record;
  if (event == KVAX_NET_SET_EDRX_INFO_RESP && size == sizeof *edrx_set) edrx_set = record;
  if (event == KVAX_NET_ENABLE_IND_RESP && size == sizeof *enabled) enabled = record;
  if (event == KVAX_NET_REG_STATUS_IND) {
    change = record;
    return;
  }
  ++answers;
}

// The test has set LTE levels and the eDRX of NB1 through the control socket.
static void check_signal_and_edrx(KVAX_NET_HANDLE net) {
  CHECK(kvax_net_get_signal_info(net) == KVAX_SUCCESS);
  CHECK_WITHIN_MS(5000, answers == 4);
  CHECK(signal_info && signal_info->error == 0 && signal_info->rat == KVAX_NET_RAT_LTE_NB1 &&
        signal_info->rssi == -71 && signal_info->extra_length == sizeof(KVAX_NET_SIGNAL_LTE));
  const KVAX_NET_SIGNAL_LTE* lte = signal_info ? signal_info->extra : NULL;
  CHECK(lte && lte->rsrq == -8 && lte->rsrp == -99 && lte->snr == 55);

  // LTE measures no bit error rate.
  CHECK(kvax_net_get_ber(net) == KVAX_SUCCESS);
  CHECK_WITHIN_MS(5000, answers == 5);
  CHECK(error_rate && error_rate->error == 0 && error_rate->rat == KVAX_NET_RAT_UNKNOWN &&
        error_rate->ber == -1);

  CHECK(kvax_net_get_edrx_info(net, KVAX_NET_EDRX_LTE_NB1) == KVAX_SUCCESS);
  CHECK_WITHIN_MS(5000, answers == 6);
  CHECK(edrx && edrx->error == 0 && edrx->rat_type == KVAX_NET_EDRX_LTE_NB1 &&
        edrx->value == 0x36 && edrx->enabled == 1);

  // The test reads this one back through the control socket.
  CHECK(kvax_net_set_edrx_info(net, KVAX_NET_EDRX_LTE_M1, 0x52, 1) == KVAX_SUCCESS);
  CHECK_WITHIN_MS(5000, answers == 7);
  CHECK(edrx_set && edrx_set->error == 0 && edrx_set->done == 1);
}

// In asynchronous mode the registration of the indication is answered as an event of its own.
static void check_gsm_change(KVAX_NET_HANDLE net) {
  CHECK(kvax_net_enable_ind(net, KVAX_NET_REG_STATUS_IND, 0) == KVAX_SUCCESS);
  CHECK(kvax_net_conf(net, 3, KVAX_NET_CONF_SET_IND_MODE, KVAX_NET_IND_MODE_ASYNC) == KVAX_SUCCESS);
  CHECK(kvax_net_enable_ind(net, KVAX_NET_REG_STATUS_IND, 1) == KVAX_SUCCESS);
  CHECK_WITHIN_MS(5000, answers == 8);
  CHECK(enabled && enabled->error == 0 && enabled->done == 1);

  KVAX_LOG("waiting for gsm");
  CHECK_WITHIN_MS(10000, change && change->rat == KVAX_NET_RAT_GSM);
  CHECK(change && change->status == KVAX_NET_REGISTERED_HOME && change->cell_id == 0x77 &&
        change->area == 0x31);

  CHECK(kvax_net_get_signal_info(net) == KVAX_SUCCESS);
  CHECK_WITHIN_MS(5000, answers == 9);
  CHECK(signal_info && signal_info->rat == KVAX_NET_RAT_GSM && signal_info->rssi == -80 &&
        signal_info->extra_length == 0 && !signal_info->extra);
  CHECK(kvax_net_get_ber(net) == KVAX_SUCCESS);
  CHECK_WITHIN_MS(5000, answers == 10);
  CHECK(error_rate && error_rate->rat == KVAX_NET_RAT_GSM && error_rate->ber == 4);
}

static void run_checks(void) {
  KVAX_NET_HANDLE net = NULL;
  CHECK(kvax_net_init(&net, note, (void*)&answers) == KVAX_SUCCESS);
  CHECK(kvax_net_get_reg_status_info(net) == KVAX_SUCCESS);
  CHECK_WITHIN_MS(5000, answers == 1);
  CHECK(registration && registration->error == 0 &&
        registration->status == KVAX_NET_REGISTERED_HOME && registration->cell_id == 0x1234);

  CHECK(kvax_net_get_current_operator_info(net) == KVAX_SUCCESS);
  CHECK_WITHIN_MS(5000, answers == 2);
  CHECK(operator_info && operator_info->mcc == 222 && operator_info->mnc == 88);

  CHECK(kvax_net_get_current_cell_list(net) == KVAX_SUCCESS);
  CHECK_WITHIN_MS(5000, answers == 3);
  CHECK(cells && cells->count >= 1 && cells->first && cells->first->info);
  CHECK(cells->first->kind == KVAX_NET_CELL_SERVING);
  // The registration is still there, although another answer came since.
  CHECK(registration->cell_id == 0x1234);
  check_signal_and_edrx(net);

  uint8_t mode = 9;
  CHECK(kvax_net_conf(net, 3, KVAX_NET_CONF_SET_IND_MODE, KVAX_NET_IND_MODE_SYNC) == KVAX_SUCCESS);
  CHECK(kvax_net_conf(net, 3, KVAX_NET_CONF_GET_IND_MODE, &mode) == KVAX_SUCCESS &&
        mode == KVAX_NET_IND_MODE_SYNC);

  CHECK(kvax_net_enable_ind(net, KVAX_NET_REG_STATUS_IND, 1) == KVAX_SUCCESS);
  KVAX_LOG("waiting for a change");
  CHECK_WITHIN_MS(10000, change && change->cell_id == 0x99);
  CHECK(change && change->status == KVAX_NET_REGISTERED_HOME && change->rat == KVAX_NET_RAT_LTE);
  check_gsm_change(net);
  CHECK(kvax_net_deinit(net) == KVAX_SUCCESS);
}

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

static void note(void* handle, uint32_t event, uint32_t size, void* record, void* context) {
  CHECK(handle && context == &answers);
  if (event == KVAX_NET_GET_REG_STATUS_INFO_RESP && size >= sizeof *registration) {
    registration = record;
  }
  if (event == KVAX_NET_GET_CURRENT_CELL_LIST_RESP && size >= sizeof *cells) cells = record;
  if (event == KVAX_NET_GET_CURRENT_OPERATOR_INFO_RESP) operator_info = record;
  if (event == KVAX_NET_REG_STATUS_IND) {
    change = record;
    return;
  }
  ++answers;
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

  uint8_t mode = 9;
  CHECK(kvax_net_conf(net, 3, KVAX_NET_CONF_SET_IND_MODE, KVAX_NET_IND_MODE_SYNC) == KVAX_SUCCESS);
  CHECK(kvax_net_conf(net, 3, KVAX_NET_CONF_GET_IND_MODE, &mode) == KVAX_SUCCESS &&
        mode == KVAX_NET_IND_MODE_SYNC);

  CHECK(kvax_net_enable_ind(net, KVAX_NET_REG_STATUS_IND, 1) == KVAX_SUCCESS);
  KVAX_LOG("waiting for a change");
  CHECK_WITHIN_MS(10000, change && change->cell_id == 0x99);
  CHECK(change && change->status == KVAX_NET_REGISTERED_HOME && change->rat == KVAX_NET_RAT_LTE);
  CHECK(kvax_net_deinit(net) == KVAX_SUCCESS);
}

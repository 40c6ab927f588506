// Data calls on the orders of the host, for tests of who may end whose call. Built twice, as
// pdp_line_a with the command #PDPA and pdp_line_b with #PDPB, so that two programs with handles of
// their own run side by side:
//   AT#PDPA=1,cid      activates the cid (APN "internet", IPv4) with the program's handle
//   AT#PDPA=0,cid      deactivates it with the same handle
//   AT#PDPA=2,0        ends the handle, leaving its calls up, and takes a new one
//   AT#PDPA=3,cid      activates the cid with no handle
//   AT#PDPA=4,cid      deactivates it with no handle
// OK when the call returned success, ERROR otherwise. Every event that reaches the handle is traced
// as "PDP LINE A EVENT <event> CID <cid>".
#include <stdlib.h>

#include "checks.h"
#include "kvax/atp.h"
#include "kvax/pdp.h"

enum {
  ORDER_ITEMS = 2,
  DEACTIVATE = 0,
  ACTIVATE = 1,
  RENEW = 2,
  ACTIVATE_BARE = 3,
  DEACTIVATE_BARE = 4
};

static char command[] = {'#', 'P', 'D', 'P', PDP_LINE_LETTER, '\0'};

static KVAX_ATP_HANDLE parser;
static KVAX_PDP_HANDLE pdp;
static volatile int ordered;
static volatile uint16_t instance;
static int action;
static uint8_t cid;

static void on_pdp_event(KVAX_PDP_HANDLE handle, uint32_t event, uint8_t event_cid, void* user) {
  (void)handle, (void)user;
  KVAX_LOG("PDP LINE %c EVENT %d CID %d", PDP_LINE_LETTER, (int)event, (int)event_cid);
}

static void on_command(void* handle, uint32_t event, uint32_t size, void* record, void* user) {
  (void)handle, (void)size, (void)user;
  const KVAX_ATP_CMD_EVENT* called = record;
  atp_cmd_info* info;
  if (event != KVAX_ATP_EVENT_CMD ||
      kvax_atp_get_cmd_info(parser, called->instance, &info) != KVAX_SUCCESS) {
    return;
  }
  if (info->type != KVAX_ATP_CMD_SET || info->itemNum != ORDER_ITEMS) {
    kvax_atp_release(parser, called->instance,
                     info->type == KVAX_ATP_CMD_TEST ? KVAX_ATP_RESULT_OK : KVAX_ATP_RESULT_ERROR,
                     0, NULL);
    return;
  }
  action = (int)strtol(info->item[0], NULL, 10);
  cid = (uint8_t)strtoul(info->item[1], NULL, 10);
  instance = called->instance;
  ordered = 1;
}

// On the program's own task: the calls wait for the modem.
static KVAX_RESULT_E carry_out(void) {
  switch (action) {
    case DEACTIVATE:
      return kvax_pdp_deactivate(pdp, cid);
    case ACTIVATE:
      return kvax_pdp_activate(pdp, cid, "internet", NULL, NULL, KVAX_PDP_IPV4);
    case RENEW:
      if (kvax_pdp_deinit(pdp) != KVAX_SUCCESS) return KVAX_FAILURE;
      pdp = NULL;
      return kvax_pdp_init(&pdp, on_pdp_event, NULL);
    case ACTIVATE_BARE:
      return kvax_pdp_activate(NULL, cid, "internet", NULL, NULL, KVAX_PDP_IPV4);
    case DEACTIVATE_BARE:
      return kvax_pdp_deactivate(NULL, cid);
    default:
      return KVAX_FAILURE;
  }
}

static void run_checks(void) {
  CHECK(kvax_pdp_init(&pdp, on_pdp_event, NULL) == KVAX_SUCCESS);
  CHECK(kvax_atp_init(&parser, NULL, NULL) == KVAX_SUCCESS);
  CHECK(kvax_atp_register(parser, command, KVAX_ATP_NO_PIN | KVAX_ATP_NO_SIM, on_command, NULL) ==
        KVAX_SUCCESS);
  KVAX_LOG("PDP LINE %c READY", PDP_LINE_LETTER);
  for (;;) {
    while (!ordered) kvax_os_taskSleep(1);
    const KVAX_RESULT_E result = carry_out();
    ordered = 0;
    kvax_atp_release(parser, instance,
                     result == KVAX_SUCCESS ? KVAX_ATP_RESULT_OK : KVAX_ATP_RESULT_ERROR, 0, NULL);
  }
}

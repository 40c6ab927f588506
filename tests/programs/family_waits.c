// One call of each family that asks the modem and waits for its answer. Run while a modem service
// is silent, every call ends, every answer that is awaited comes or fails in time, and every handle
// closes; the test reads how from the trace.
#include <stdint.h>

#include "checks.h"
#include "kvax/gnss.h"
#include "kvax/i2c.h"
#include "kvax/info.h"
#include "kvax/net.h"
#include "kvax/pdp.h"
#include "kvax/rtc.h"
#include "kvax/sms.h"

static void ignore(void* handle, uint32_t event, uint32_t size, void* record, void* context) {
  (void)handle, (void)event, (void)size, (void)record, (void)context;
}

static volatile int net_answered, sms_answered;

static void note_net(void* handle, uint32_t event, uint32_t size, void* record, void* context) {
  (void)handle, (void)size, (void)record, (void)context;
  if (event == KVAX_NET_GET_SIGNAL_INFO_RESP || event == KVAX_NET_EVENT_FAILURE) net_answered = 1;
}

static void note_sms(void* handle, uint32_t event, uint32_t size, void* record, void* context) {
  (void)handle, (void)size, (void)record, (void)context;
  if (event == KVAX_SMS_GET_SCA_RESP || event == KVAX_SMS_UNUSABLE_RESP) sms_answered = 1;
}

// Longer than a request waits for its answer.
#define ANSWER_WITHIN_MS 10000

static void ignore_pdp(KVAX_PDP_HANDLE handle, uint32_t event, uint8_t cid, void* context) {
  (void)handle, (void)event, (void)cid, (void)context;
}

static void ask_info(void) {
  KVAX_INFO_HANDLE info = NULL;
  const char* text = NULL;
  if (kvax_info_init(&info) != KVAX_SUCCESS) {
    KVAX_LOG("ASKED info: no handle");
    return;
  }
  KVAX_LOG("ASKED info model %d", (int)kvax_info_get(info, KVAX_INFO_MODEL, &text));
  KVAX_LOG("ASKED info iccid %d", (int)kvax_info_get(info, KVAX_INFO_ICCID, &text));
  CHECK(kvax_info_deinit(info) == KVAX_SUCCESS);
}

static void ask_rtc(void) {
  KVAX_RTC_TIME time;
  const int32_t clock = kvax_rtc_open("/dev/rtc0", 0);
  KVAX_LOG("ASKED rtc %d", (int)kvax_rtc_ioctl(clock, KVAX_RTC_GET_TIME, &time));
  CHECK(kvax_rtc_close(clock) == 0);
}

static void ask_i2c(void) {
  uint8_t byte = 0;
  const int32_t memory = kvax_i2c_open("/dev/I2C-80", 0);
  KVAX_LOG("ASKED i2c %d", (int)kvax_i2c_read(memory, &byte, 1));
  CHECK(kvax_i2c_close(memory) == 0);
}

static void ask_net(void) {
  KVAX_NET_HANDLE net = NULL;
  if (kvax_net_init(&net, note_net, NULL) != KVAX_SUCCESS) {
    KVAX_LOG("ASKED net: no handle");
    return;
  }
  kvax_net_conf(net, 3, KVAX_NET_CONF_SET_IND_MODE, KVAX_NET_IND_MODE_SYNC);
  KVAX_LOG("ASKED net %d", (int)kvax_net_enable_ind(net, KVAX_NET_REG_STATUS_IND, 1));
  CHECK(kvax_net_get_signal_info(net) == KVAX_SUCCESS);
  CHECK_WITHIN_MS(ANSWER_WITHIN_MS, net_answered);
  CHECK(kvax_net_deinit(net) == KVAX_SUCCESS);
}

static void ask_sms(void) {
  KVAX_SMS_HANDLE sms = NULL;
  uint8_t storage = 0, action = 0;
  if (kvax_sms_init(&sms, note_sms, NULL) != KVAX_SUCCESS) {
    KVAX_LOG("ASKED sms: no handle");
    return;
  }
  KVAX_LOG("ASKED sms %d", (int)kvax_sms_get_route(sms, 1, &storage, &action));
  CHECK(kvax_sms_get_sca(sms) == KVAX_SUCCESS);
  CHECK_WITHIN_MS(ANSWER_WITHIN_MS, sms_answered);
  CHECK(kvax_sms_deinit(sms) == KVAX_SUCCESS);
}

static void ask_gnss(void) {
  KVAX_GNSS_HANDLE gnss = NULL;
  if (kvax_gnss_init(&gnss, ignore, NULL) != KVAX_SUCCESS) {
    KVAX_LOG("ASKED gnss: no handle");
    return;
  }
  KVAX_LOG("ASKED gnss %d", (int)kvax_gnss_enable(gnss, KVAX_GNSS_POSITION_SERVICE));
  CHECK(kvax_gnss_deinit(gnss) == KVAX_SUCCESS);
}

static void ask_pdp(void) {
  KVAX_PDP_HANDLE pdp = NULL;
  char apn[64];
  if (kvax_pdp_init(&pdp, ignore_pdp, NULL) != KVAX_SUCCESS) {
    KVAX_LOG("ASKED pdp: no handle");
    return;
  }
  KVAX_LOG("ASKED pdp %d", (int)kvax_pdp_APN_get(pdp, 1, apn, sizeof apn));
  CHECK(kvax_pdp_deinit(pdp) == KVAX_SUCCESS);
}

static void run_checks(void) {
  ask_info();
  ask_rtc();
  ask_i2c();
  ask_net();
  ask_sms();
  ask_gnss();
  ask_pdp();
}

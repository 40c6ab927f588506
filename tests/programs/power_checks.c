// Rebooting from a program. It waits for a short message from its test, whose last byte is 1.
#include "checks.h"
#include "kvax/power.h"
#include "kvax/sms.h"

enum { REBOOT = 1 };

static volatile uint8_t wanted;

static void on_sms(void* handle, uint32_t event, uint32_t size, void* record, void* context) {
  (void)handle;
  (void)size;
  (void)context;
  if (event == KVAX_SMS_INCOMING_IND) {
    const KVAX_SMS_INCOMING* message = record;
    if (message->length > 0) wanted = message->pdu[message->length - 1];
  }
}

static void run_checks(void) {
  KVAX_SMS_HANDLE sms = NULL;
  KVAX_POWER_HANDLE power = NULL;
  KVAX_POWER_HANDLE twin = NULL;
  CHECK(kvax_power_reboot((KVAX_POWER_HANDLE)0x7777) == KVAX_FAILURE);
  CHECK(kvax_power_init(&power, NULL, NULL) == KVAX_SUCCESS);
  CHECK(kvax_power_init(&power, NULL, NULL) == KVAX_BAD_ARGUMENT);
  CHECK(kvax_power_init(&twin, NULL, NULL) == KVAX_FAILURE);
  CHECK(kvax_sms_init(&sms, on_sms, NULL) == KVAX_SUCCESS);
  CHECK(kvax_sms_set_route(sms, KVAX_SMS_CLASS_NONE, KVAX_SMS_STORAGE_NONE,
                           KVAX_SMS_FORWARD_AND_ACK) == KVAX_SUCCESS);
  CHECK(kvax_sms_enable_ind(sms, KVAX_SMS_INCOMING_IND, 1) == KVAX_SUCCESS);
  KVAX_LOG("POWER READY");
  while (wanted != REBOOT) kvax_os_taskSleep(1);
  CHECK(kvax_power_reboot(power) == KVAX_SUCCESS);
  CHECK(kvax_power_reboot(power) == KVAX_FAILURE);
  CHECK(kvax_power_shutdown(power) == KVAX_FAILURE);
  CHECK(kvax_power_deinit(power) == KVAX_SUCCESS && kvax_power_deinit(power) == KVAX_FAILURE);
}

// Asks the network and the messaging services one question each and ends without waiting for the
// answers, so that its stop finds both handles still waiting.
#include <stdint.h>

#include "checks.h"
#include "kvax/net.h"
#include "kvax/sms.h"

static void ignore(void* handle, uint32_t event, uint32_t size, void* record, void* context) {
  (void)handle, (void)event, (void)size, (void)record, (void)context;
}

static void run_checks(void) {
  KVAX_NET_HANDLE net = NULL;
  KVAX_SMS_HANDLE sms = NULL;
  CHECK(kvax_net_init(&net, ignore, NULL) == KVAX_SUCCESS);
  CHECK(kvax_net_get_signal_info(net) == KVAX_SUCCESS);
  CHECK(kvax_sms_init(&sms, ignore, NULL) == KVAX_SUCCESS);
  CHECK(kvax_sms_get_sca(sms) == KVAX_SUCCESS);
  KVAX_LOG("LOST ANSWERS ASKED");
}

// A raw IP packet goes out through the cid and an answer comes back, announced until it is read.
#include <string.h>

#include "checks.h"
#include "kvax/ipraw.h"
#include "kvax/pdp.h"

static volatile int announced;

static void note(KVAX_IPRAW_HANDLE handle, uint32_t event, uint16_t count, void* context) {
  CHECK(handle && event == KVAX_IPRAW_DATA_WAITING && context == &announced);
  if (count == 120) ++announced;
}

static void run_checks(void) {
  KVAX_IPRAW_HANDLE raw = NULL;
  CHECK(kvax_ipraw_open(&raw, note, (void*)&announced) == KVAX_SUCCESS);
  CHECK(kvax_ipraw_setup(raw, KVAX_IPRAW_IPV4, 500, 1) == KVAX_SUCCESS);
  uint8_t version = 9, cid = 0;
  uint16_t timeout = 0;
  CHECK(kvax_ipraw_get_setup(raw, &version, &timeout, &cid) == KVAX_SUCCESS);
  CHECK(version == KVAX_IPRAW_IPV4 && timeout == 500 && cid == 1);
  CHECK(kvax_ipraw_get_setup(raw, NULL, NULL, NULL) == KVAX_SUCCESS);

  // An ICMP echo request from the cid's address; the host fills in the IP header's sums.
  uint8_t packet[28] = {0x45, 0, 0,  0, 0, 0, 0, 0, 0x40, 1,    0, 0, 0, 0,
                        0,    0, 10, 0, 0, 1, 8, 0, 0xF7, 0xFE, 0, 0, 0, 1};
  CHECK(kvax_pdp_get_my_ip(NULL, 1, KVAX_PDP_IPV4, packet + 12) == KVAX_SUCCESS);
  CHECK(kvax_ipraw_write(raw, packet, sizeof packet) == 28);

  CHECK_WITHIN_MS(5000, announced >= 1);
  uint8_t answer[256];
  const int32_t size = kvax_ipraw_read(raw, answer, sizeof answer);
  CHECK(size == 120 && answer[0] == 'p' && answer[119] == 'p');
  CHECK(kvax_ipraw_read(raw, answer, sizeof answer) == -1);
  CHECK(kvax_ipraw_close(raw) == KVAX_SUCCESS);
}

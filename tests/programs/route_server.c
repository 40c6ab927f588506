// Serves the gnss family for the other programs: each request is answered with ten times its
// subfamily.
#include "checks.h"
#include "kvax/rm.h"

typedef struct {
  uint16_t size;
  int32_t result;
  uint8_t reserved[8];
} WordResponse;

static int32_t serve_gnss(const KVAX_RM_REQUEST* record) {
  WordResponse* response = record->response;
  if (!response) return KVAX_REQIND_ERROR_INVALID_PARAMETER;
  response->result = record->subfamily * 10;
  return KVAX_REQIND_HANDLED;
}

static void run_checks(void) {
  CHECK(kvax_rm_serve(KVAX_RM_FAMILY_GNSS, serve_gnss) == KVAX_SUCCESS);
  CHECK(kvax_rm_serve(KVAX_RM_FAMILY_GNSS, serve_gnss) == KVAX_FAILURE);
  CHECK(kvax_rm_serve(KVAX_RM_FAMILY_PRIVATE, serve_gnss) == KVAX_FAILURE);
}

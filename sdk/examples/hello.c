// The smallest useful program: it says which module it runs on.
#include "kvax/info.h"
#include "kvax/program.h"

void kvax_main(void) {
  KVAX_INFO_HANDLE info;
  if (kvax_info_init(&info) != KVAX_SUCCESS) return;

  const char* imei;
  if (kvax_info_get(info, KVAX_INFO_SERIAL_NUMBER, &imei) == KVAX_SUCCESS) {
    KVAX_LOG("Hello from %s", imei);
  }
  kvax_info_deinit(info);
}

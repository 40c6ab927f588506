// Deinits the hardware timer that timer_owner lent it, which the firmware must refuse.
#include <stdint.h>

#include "checks.h"
#include "kvax/fs.h"
#include "kvax/hw_timer.h"

static void run_checks(void) {
  uintptr_t handle = 0;
  KVAX_FS_FILE* lent = kvax_fs_fopen("/lent_timer", "r");
  CHECK(lent && kvax_fs_fread(&handle, sizeof handle, 1, lent) == 1);
  if (lent) kvax_fs_fclose(lent);
  KVAX_HWTMR_HANDLE timer = (KVAX_HWTMR_HANDLE)handle;
  CHECK(timer && kvax_hwTmr_deinit(timer) != KVAX_HWTMR_SUCCESS);

  KVAX_FS_FILE* tried = kvax_fs_fopen("/lent_timer.tried", "w");
  CHECK(tried != NULL);
  if (tried) kvax_fs_fclose(tried);
}

// Counts its starts in /runs.txt, one line each, and asks for a reboot on its first start only:
// the line it wrote before the reboot must still be there when it runs again.
#include "checks.h"
#include "kvax/fs.h"
#include "kvax/power.h"

static const char kRuns[] = "/runs.txt";

static int count_runs(void) {
  KVAX_FS_FILE* file = kvax_fs_fopen(kRuns, "r");
  if (!file) return 0;
  int lines = 0;
  char line[16];
  while (kvax_fs_fgets(line, sizeof line, file)) ++lines;
  kvax_fs_fclose(file);
  return lines;
}

static int add_run(void) {
  KVAX_FS_FILE* file = kvax_fs_fopen(kRuns, "a");
  if (!file) return 0;
  const int written = kvax_fs_fputs("run\n", file) >= 0;
  return kvax_fs_fclose(file) == 0 && written;
}

static void run_checks(void) {
  CHECK(add_run());
  const int runs = count_runs();
  KVAX_LOG("REBOOT_ONCE RUN %d", runs);
  if (runs != 1) return;
  KVAX_POWER_HANDLE power = NULL;
  CHECK(kvax_power_init(&power, NULL, NULL) == KVAX_SUCCESS);
  CHECK(kvax_power_reboot(power) == KVAX_SUCCESS);
}

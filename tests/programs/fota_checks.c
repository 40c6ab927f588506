// The FOTA and backup calls from a program. Once the calls that change nothing have been checked,
// AT#FOTAGO checks the package in the partition, starts the update and reboots the module.
#include "checks.h"
#include "kvax/atp.h"
#include "kvax/backup.h"
#include "kvax/fota.h"
#include "kvax/power.h"

enum { NO_PASSED_CHECK = 4, UNKNOWN = 0x7777 };

static KVAX_ATP_HANDLE parser;
static volatile int wanted;

static void on_go(void* handle, uint32_t event, uint32_t size, void* record, void* user) {
  (void)handle, (void)size, (void)user;
  const KVAX_ATP_CMD_EVENT* command = record;
  atp_cmd_info* info;
  if (event != KVAX_ATP_EVENT_CMD ||
      kvax_atp_get_cmd_info(parser, command->instance, &info) != KVAX_SUCCESS) {
    return;
  }
  // The form alone (AT#FOTAGO=?) starts nothing.
  if (info->type == KVAX_ATP_CMD_EXEC) wanted = 1;
  kvax_atp_release(parser, command->instance, KVAX_ATP_RESULT_OK, 0, NULL);
}

// Nothing here writes the package or the state.
static void check_fota_calls(KVAX_FOTA_HANDLE fota) {
  uint16_t state = 0;
  CHECK(kvax_fota_state_get(fota, &state) == KVAX_SUCCESS && state == KVAX_FOTA_STATE_IDLE);
  uint32_t block_size = 0, size = 0;
  CHECK(kvax_fota_delta_partition_info_get(fota, &block_size, &size) == KVAX_SUCCESS);
  CHECK(block_size > 0 && size >= block_size && size % block_size == 0);
  uint16_t verbose = 0xFFFF, speed = 0xFFFF;
  CHECK(kvax_fota_trace_config_get(fota, &verbose, &speed) == KVAX_SUCCESS && verbose < 4);

  // The result code is shared: a refusal on one handle is read on the other.
  KVAX_FOTA_HANDLE other = NULL;
  uint8_t code = 0;
  CHECK(kvax_fota_init(&other, NULL, NULL) == KVAX_SUCCESS && other != fota);
  CHECK(kvax_fota_reset(fota) == KVAX_SUCCESS);
  CHECK(kvax_fota_start(fota) == KVAX_FAILURE);
  CHECK(kvax_fota_result_code_get(other, &code) == KVAX_SUCCESS && code == NO_PASSED_CHECK);
  CHECK(kvax_fota_result_code_get(other, &code) == KVAX_SUCCESS && code == KVAX_SUCCESS);
  CHECK(kvax_fota_deinit(other) == KVAX_SUCCESS);
  CHECK(kvax_fota_deinit(other) == KVAX_FAILURE);
  CHECK(kvax_fota_reset((KVAX_FOTA_HANDLE)UNKNOWN) == KVAX_FAILURE);
}

static void check_backup_calls(void) {
  KVAX_BACKUP_HANDLE backup = NULL;
  uint8_t enabled = 2, now = 2;
  CHECK(kvax_backup_init(&backup, NULL, NULL) == KVAX_SUCCESS);
  CHECK(kvax_backup_get_enable(backup, &enabled) == KVAX_SUCCESS && enabled <= 1);
  CHECK(kvax_backup_enable(backup, !enabled) == KVAX_SUCCESS);
  CHECK(kvax_backup_get_enable(backup, &now) == KVAX_SUCCESS && now == !enabled);
  CHECK(kvax_backup_enable(backup, enabled) == KVAX_SUCCESS);
  CHECK(kvax_backup_get_enable(backup, &now) == KVAX_SUCCESS && now == enabled);
  CHECK(kvax_backup_deinit(backup) == KVAX_SUCCESS);
  CHECK(kvax_backup_get_enable(backup, &now) != KVAX_SUCCESS);
}

static void start_update(KVAX_FOTA_HANDLE fota) {
  uint16_t state = 0xFFFF;
  KVAX_POWER_HANDLE power = NULL;
  CHECK(kvax_fota_update_package_check_setup(fota, KVAX_FOTA_CHECK_SOURCE) == KVAX_SUCCESS);
  CHECK(kvax_fota_start(fota) == KVAX_SUCCESS);
  CHECK(kvax_fota_state_get(fota, &state) == KVAX_SUCCESS && state == 0);
  KVAX_LOG("FOTA STARTED");
  CHECK(kvax_power_init(&power, NULL, NULL) == KVAX_SUCCESS);
  CHECK(kvax_power_reboot(power) == KVAX_SUCCESS);
}

static void run_checks(void) {
  KVAX_FOTA_HANDLE fota = NULL;
  CHECK(kvax_fota_init(&fota, NULL, NULL) == KVAX_SUCCESS);
  check_fota_calls(fota);
  check_backup_calls();
  CHECK(kvax_atp_init(&parser, NULL, NULL) == KVAX_SUCCESS);
  CHECK(kvax_atp_register(parser, "#FOTAGO", KVAX_ATP_NO_PIN | KVAX_ATP_NO_SIM, on_go, NULL) ==
        KVAX_SUCCESS);
  KVAX_LOG("FOTA READY");
  while (!wanted) kvax_os_taskSleep(1);
  start_update(fota);
}

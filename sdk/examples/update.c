// Starts an update package that AT#OTAUPW has put into the package partition. AT#UPDATE checks the
// package against the firmware that runs, starts the update and reboots the module into it;
// AT#UPDATE=? shows the form. A package that fails its check gives "#UPDATE: " with the check's
// result code, then ERROR, and nothing changes.
#include <stdio.h>

#include "kvax/atp.h"
#include "kvax/fota.h"
#include "kvax/os.h"
#include "kvax/power.h"
#include "kvax/program.h"

enum { NO_COMMAND = -1, POLL_TICKS = 10, ANSWER_TICKS = 50 };

static KVAX_ATP_HANDLE parser;
// The port of a running AT#UPDATE. The check takes seconds, so the program's own task does it.
static volatile int waiting = NO_COMMAND;

static void on_update(void* handle, uint32_t event, uint32_t size, void* record, void* user) {
  (void)handle, (void)size, (void)user;
  const KVAX_ATP_CMD_EVENT* command = record;
  atp_cmd_info* info;
  if (event != KVAX_ATP_EVENT_CMD ||
      kvax_atp_get_cmd_info(parser, command->instance, &info) != KVAX_SUCCESS) {
    return;
  }
  if (info->type == KVAX_ATP_CMD_EXEC && waiting == NO_COMMAND) {
    waiting = command->instance;
    return;
  }
  const int form = info->type == KVAX_ATP_CMD_TEST;
  kvax_atp_release(parser, command->instance, form ? KVAX_ATP_RESULT_OK : KVAX_ATP_RESULT_ERROR, 0,
                   NULL);
}

// 1 once the update is to run at the next boot.
static int check_and_start(KVAX_FOTA_HANDLE fota, uint16_t instance) {
  if (kvax_fota_update_package_check_setup(fota, KVAX_FOTA_CHECK_SOURCE) == KVAX_SUCCESS &&
      kvax_fota_start(fota) == KVAX_SUCCESS) {
    return 1;
  }
  uint8_t code = 0;
  char line[32];
  kvax_fota_result_code_get(fota, &code);
  snprintf(line, sizeof line, "#UPDATE: %d", code);
  kvax_atp_msgout(parser, instance, line);
  return 0;
}

static void reboot(void) {
  KVAX_POWER_HANDLE power = NULL;
  if (kvax_power_init(&power, NULL, NULL) != KVAX_SUCCESS ||
      kvax_power_reboot(power) != KVAX_SUCCESS) {
    KVAX_LOG("the update waits for the next power-on");
  }
}

void kvax_main(void) {
  KVAX_FOTA_HANDLE fota = NULL;
  if (kvax_fota_init(&fota, NULL, NULL) != KVAX_SUCCESS ||
      kvax_atp_init(&parser, NULL, NULL) != KVAX_SUCCESS ||
      kvax_atp_register(parser, "#UPDATE", KVAX_ATP_NO_PIN | KVAX_ATP_NO_SIM, on_update, NULL) !=
          KVAX_SUCCESS) {
    KVAX_LOG("#UPDATE is not available");
    return;
  }
  KVAX_LOG("#UPDATE is ready");
  for (;;) {
    kvax_os_taskSleep(POLL_TICKS);
    if (waiting == NO_COMMAND) continue;
    const uint16_t instance = (uint16_t)waiting;
    const int started = check_and_start(fota, instance);
    kvax_atp_release(parser, instance, started ? KVAX_ATP_RESULT_OK : KVAX_ATP_RESULT_ERROR, 0,
                     NULL);
    waiting = NO_COMMAND;
    if (!started) continue;
    kvax_os_taskSleep(ANSWER_TICKS);  // Lets the OK reach the host before the ports go.
    reboot();
    return;
  }
}

// Downloads an update package over HTTP or HTTPS on the host's orders, then checks and starts it:
//   AT#HTTPGET=cid,"host",port,"path",https,verify   the trace then tells "HTTP DOWNLOAD <result>"
//   AT#FOTACHECK                                      OK when the source check passes
//   AT#FOTAGO                                         OK when the update starts at the next boot
// Only context 1 is brought up.
#include <stdlib.h>
#include <string.h>

#include "checks.h"
#include "kvax/atp.h"
#include "kvax/fota.h"
#include "kvax/pdp.h"

enum { NO_COMMAND, HTTP_GET, CHECK_PACKAGE, START_UPDATE };
enum { GET_ITEMS = 6, TIMEOUT_MS = 60000, CID = 1, CONTEXT_WAIT_MS = 30000 };

static KVAX_ATP_HANDLE parser;
static volatile int command = NO_COMMAND;
static volatile uint16_t instance;
static KVAX_FOTA_HTTP_PARAMETERS request;
static KVAX_FOTA_HTTP_TLS_OPTIONS options;

// The item without its quotes, into a field of `size` bytes.
static void copy_text(char* field, size_t size, const char* item) {
  size_t length = strlen(item);
  if (length >= 2 && item[0] == '"') {
    ++item;
    length -= 2;
  }
  if (length >= size) length = size - 1;
  memcpy(field, item, length);
  field[length] = '\0';
}

static int read_request(const atp_cmd_info* info) {
  if (info->type != KVAX_ATP_CMD_SET || info->itemNum != GET_ITEMS) return 0;
  memset(&request, 0, sizeof request);
  memset(&options, 0, sizeof options);
  request.cid = (uint8_t)strtoul(info->item[0], NULL, 10);
  copy_text(request.host, sizeof request.host, info->item[1]);
  request.port = (uint16_t)strtoul(info->item[2], NULL, 10);
  copy_text(request.path, sizeof request.path, info->item[3]);
  request.timeout_ms = TIMEOUT_MS;
  request.https = (uint32_t)strtoul(info->item[4], NULL, 10);
  options.verify = (uint8_t)strtoul(info->item[5], NULL, 10);
  request.tls = &options;
  return 1;
}

static void on_command(void* handle, uint32_t event, uint32_t size, void* record, void* user) {
  (void)handle, (void)size;
  const KVAX_ATP_CMD_EVENT* called = record;
  atp_cmd_info* info;
  if (event != KVAX_ATP_EVENT_CMD ||
      kvax_atp_get_cmd_info(parser, called->instance, &info) != KVAX_SUCCESS) {
    return;
  }
  const int wanted = (int)(intptr_t)user;
  if (info->type == KVAX_ATP_CMD_TEST || (wanted == HTTP_GET && !read_request(info))) {
    kvax_atp_release(parser, called->instance,
                     info->type == KVAX_ATP_CMD_TEST ? KVAX_ATP_RESULT_OK : KVAX_ATP_RESULT_ERROR,
                     0, NULL);
    return;
  }
  instance = called->instance;
  command = wanted;
}

static void on_fota(void* handle, uint32_t event, uint32_t size, void* record, void* user) {
  (void)handle, (void)user;
  int32_t result = -1;
  if (record && size >= sizeof result) memcpy(&result, record, sizeof result);
  KVAX_LOG("HTTP DOWNLOAD %d (event %u)", (int)result, (unsigned)event);
}

static int run(KVAX_FOTA_HANDLE fota, int what) {
  uint8_t code = 0;
  switch (what) {
    case HTTP_GET:
      return kvax_fota_get_delta(fota, KVAX_FOTA_TRANSPORT_HTTP, &request) == KVAX_SUCCESS;
    case CHECK_PACKAGE:
      if (kvax_fota_update_package_check_setup(fota, KVAX_FOTA_CHECK_SOURCE) == KVAX_SUCCESS) {
        return 1;
      }
      kvax_fota_result_code_get(fota, &code);
      KVAX_LOG("FOTA CHECK REFUSED %d", code);
      return 0;
    case START_UPDATE:
      if (kvax_fota_start(fota) == KVAX_SUCCESS) return 1;
      kvax_fota_result_code_get(fota, &code);
      KVAX_LOG("FOTA START REFUSED %d", code);
      return 0;
  }
  return 0;
}

static void run_checks(void) {
  KVAX_FOTA_HANDLE fota = NULL;
  KVAX_PDP_HANDLE pdp = NULL;
  uint8_t up = 0;
  CHECK(kvax_pdp_init(&pdp, NULL, NULL) == KVAX_SUCCESS);
  CHECK(kvax_pdp_activate(pdp, CID, "internet", NULL, NULL, KVAX_PDP_IPV4) == KVAX_SUCCESS);
  CHECK_WITHIN_MS(CONTEXT_WAIT_MS, kvax_pdp_get_status(pdp, CID, &up) == KVAX_SUCCESS && up);
  CHECK(kvax_fota_init(&fota, on_fota, NULL) == KVAX_SUCCESS);
  CHECK(kvax_atp_init(&parser, NULL, NULL) == KVAX_SUCCESS);
  static const struct {
    const char* name;
    int command;
  } commands[] = {{"#HTTPGET", HTTP_GET}, {"#FOTACHECK", CHECK_PACKAGE}, {"#FOTAGO", START_UPDATE}};
  for (size_t i = 0; i < sizeof commands / sizeof commands[0]; ++i) {
    CHECK(kvax_atp_register(parser, commands[i].name, KVAX_ATP_NO_PIN | KVAX_ATP_NO_SIM, on_command,
                            (void*)(intptr_t)commands[i].command) == KVAX_SUCCESS);
  }
  KVAX_LOG("FOTA DOWNLOAD READY");
  for (;;) {
    while (command == NO_COMMAND) kvax_os_taskSleep(1);
    const int what = command;
    const int done = run(fota, what);
    command = NO_COMMAND;
    kvax_atp_release(parser, instance, done ? KVAX_ATP_RESULT_OK : KVAX_ATP_RESULT_ERROR, 0, NULL);
  }
}

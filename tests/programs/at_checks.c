// A program's own AT commands. AT#RAW=<n> takes n raw bytes after its prompt and answers their
// count and sum. AT#ATI has the main task open internal instance 0, send it AT#M2MREAD of
// /big.txt, read the whole answer, and close the instance again, which gives the host its UART.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kvax/ati.h"
#include "kvax/atp.h"
#include "kvax/os.h"
#include "kvax/program.h"

enum { kAnswerMax = 16384, kWaitTicks = 6000 };

static KVAX_ATP_HANDLE parser;
static uint32_t raw_expected, raw_received, raw_sum;
static volatile int ati_wanted;
static char answer[kAnswerMax];

static void finish_raw(uint16_t instance) {
  char line[48];
  kvax_atp_change_input_mode(parser, instance, KVAX_ATP_INPUT_COMMAND);
  snprintf(line, sizeof line, "#RAW: %u,%u", (unsigned)raw_received, (unsigned)raw_sum);
  kvax_atp_msgout(parser, instance, line);
  kvax_atp_release(parser, instance, KVAX_ATP_RESULT_OK, 0, NULL);
}

static void take_raw(uint16_t instance) {
  uint8_t piece[512];
  int32_t count;
  while (raw_received < raw_expected &&
         (count = kvax_atp_rx(parser, instance, piece, sizeof piece)) > 0) {
    for (int32_t i = 0; i < count; ++i) raw_sum += piece[i];
    raw_received += (uint32_t)count;
  }
  if (raw_received >= raw_expected) finish_raw(instance);
}

static void on_raw(void* handle, uint32_t event, uint32_t size, void* record, void* user) {
  (void)handle, (void)size, (void)user;
  const uint16_t instance = *(const uint16_t*)record;
  atp_cmd_info* info = NULL;
  if (event == KVAX_ATP_EVENT_DELEG) {
    take_raw(instance);
    return;
  }
  if (kvax_atp_get_cmd_info(parser, instance, &info) != KVAX_SUCCESS ||
      info->type != KVAX_ATP_CMD_SET || info->itemNum != 1) {
    const int is_test = info && info->type == KVAX_ATP_CMD_TEST;
    kvax_atp_release(parser, instance, is_test ? KVAX_ATP_RESULT_OK : KVAX_ATP_RESULT_ERROR, 0,
                     NULL);
    return;
  }
  raw_expected = (uint32_t)strtoul(info->item[0], NULL, 10);
  raw_received = raw_sum = 0;
  kvax_atp_change_input_mode(parser, instance, KVAX_ATP_INPUT_BINARY);
}

static void on_ati(void* handle, uint32_t event, uint32_t size, void* record, void* user) {
  (void)handle, (void)size, (void)user;
  const uint16_t instance = *(const uint16_t*)record;
  if (event != KVAX_ATP_EVENT_CMD) return;
  ati_wanted = 1;
  kvax_atp_release(parser, instance, KVAX_ATP_RESULT_OK, 0, NULL);
}

// What instance 0 answers, up to its final result.
static int32_t read_answer(KVAX_ATI_HANDLE ati) {
  int32_t length = 0;
  for (uint32_t waited = 0; waited < kWaitTicks; ++waited) {
    const int32_t count = kvax_ati_rcv_resp(ati, answer + length, kAnswerMax - 1 - length);
    if (count > 0) length += count;
    answer[length] = '\0';
    if (strstr(answer, "\r\nOK\r\n") || strstr(answer, "ERROR\r\n")) return length;
    kvax_os_taskSleep(1);
  }
  return -1;
}

static void use_internal_instance(void) {
  static const char kRead[] = "AT#M2MREAD=\"/big.txt\"\r";
  KVAX_ATI_HANDLE ati;
  if (kvax_ati_init(&ati, 0, NULL, NULL) != KVAX_SUCCESS) {
    KVAX_LOG("ATI instance 0 not opened");
    return;
  }
  const int sent = kvax_ati_send_cmd(ati, kRead, sizeof kRead - 1) == KVAX_SUCCESS;
  const int32_t total = sent ? read_answer(ati) : -1;
  uint32_t digits = 0;
  for (int32_t i = 0; i < total; ++i) digits += answer[i] >= '0' && answer[i] <= '9';
  KVAX_LOG("ATI answer %d bytes, %u digits, closed %d", (int)total, (unsigned)digits,
           kvax_ati_deinit(ati) == KVAX_SUCCESS);
}

void kvax_main(void) {
  if (kvax_atp_init(&parser, NULL, NULL) != KVAX_SUCCESS ||
      kvax_atp_register(parser, "#RAW", KVAX_ATP_NO_PIN | KVAX_ATP_NO_SIM, on_raw, NULL) !=
          KVAX_SUCCESS ||
      kvax_atp_register(parser, "#ATI", KVAX_ATP_NO_PIN | KVAX_ATP_NO_SIM, on_ati, NULL) !=
          KVAX_SUCCESS) {
    KVAX_LOG("commands not registered");
    return;
  }
  KVAX_LOG("commands registered");
  for (;;) {
    if (ati_wanted) {
      ati_wanted = 0;
      use_internal_instance();
    }
    kvax_os_taskSleep(1);
  }
}

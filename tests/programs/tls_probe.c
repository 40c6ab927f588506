// One TLS 1.2 handshake with server authentication on each order of the host:
//   AT#TLSTRY=port,"name",timeout[,order]
//                                   to the host's server at 127.0.0.1:port, the certificate to
//                                   bear the name, with that receive time-out in ms (0 for none);
//                                   order 1 secures the socket before it is connected
// OK when the handshake succeeded, ERROR otherwise; the trace tells
// "TLS HANDSHAKE <result> AFTER <ms> MS". The CA is the one of /tls/ca.pem (see tls_line.h).
#include <stdlib.h>
#include <string.h>

#include "checks.h"
#include "kvax/atp.h"
#include "tls_line.h"

enum { TRY_ITEMS = 3, ORDER_ITEM = 3, NAME_SIZE = 64 };

static KVAX_ATP_HANDLE parser;
static volatile int ordered;
static volatile uint16_t instance;
static uint16_t port;
static char name[NAME_SIZE];
static int32_t timeout_ms;
static int secure_first;

static void read_order(const atp_cmd_info* info) {
  port = (uint16_t)strtoul(info->item[0], NULL, 10);
  const char* text = info->item[1];
  size_t length = strlen(text);
  if (length >= 2 && text[0] == '"') {
    ++text;
    length -= 2;
  }
  if (length >= sizeof name) length = sizeof name - 1;
  memcpy(name, text, length);
  name[length] = '\0';
  timeout_ms = (int32_t)strtol(info->item[2], NULL, 10);
  secure_first = info->itemNum > ORDER_ITEM && strtol(info->item[ORDER_ITEM], NULL, 10) == 1;
}

static void on_command(void* handle, uint32_t event, uint32_t size, void* record, void* user) {
  (void)handle, (void)size, (void)user;
  const KVAX_ATP_CMD_EVENT* called = record;
  atp_cmd_info* info;
  if (event != KVAX_ATP_EVENT_CMD ||
      kvax_atp_get_cmd_info(parser, called->instance, &info) != KVAX_SUCCESS) {
    return;
  }
  if (info->type != KVAX_ATP_CMD_SET || info->itemNum < TRY_ITEMS ||
      info->itemNum > ORDER_ITEM + 1) {
    kvax_atp_release(parser, called->instance,
                     info->type == KVAX_ATP_CMD_TEST ? KVAX_ATP_RESULT_OK : KVAX_ATP_RESULT_ERROR,
                     0, NULL);
    return;
  }
  read_order(info);
  instance = called->instance;
  ordered = 1;
}

static KVAX_SOCKET open_socket(void) {
  KVAX_SOCKET socket = kvax_socket_bsd_socket(KVAX_SOCKET_AF_INET, KVAX_SOCKET_STREAM, 0);
  CHECK(kvax_socket_set_cid(socket, 1) == 0);
  CHECK(kvax_socket_bsd_set_sock_opt(socket, KVAX_SOCKET_SOL_SOCKET, KVAX_SOCKET_SO_RCVTIMEO,
                                     &timeout_ms, sizeof timeout_ms) == 0);
  return socket;
}

static void connect_to_host(KVAX_SOCKET socket) {
  KVAX_SOCKET_ADDRESS_IN server = {0, KVAX_SOCKET_AF_INET, kvax_socket_htons(port), 0, {0}};
  const uint8_t loopback[4] = {127, 0, 0, 1};
  memcpy(&server.address, loopback, sizeof loopback);
  CHECK(kvax_socket_bsd_connect(socket, &server, sizeof server) == 0);
}

static int32_t handshake(void) {
  KVAX_SSL_CONTEXT* context = kvax_ssl_create_ctxt();
  CHECK(context != NULL && kvax_ssl_cert_load(context, KVAX_SSL_CA_LIST, "ca") == 0);
  int32_t error = 1;
  KVAX_SSL_CONFIG* config = kvax_ssl_create_config(
      KVAX_SSL_MODE(KVAX_SSL_TLS_1_2, KVAX_SSL_AUTH_SERVER), NULL, 0, &error);
  CHECK(config != NULL && error == 0);
  CHECK(kvax_ssl_set_host_name(config, name) == 0);
  KVAX_SOCKET socket = open_socket();
  if (!secure_first) connect_to_host(socket);
  KVAX_SSL_CONNECTION connection = kvax_ssl_secure_socket(config, context, socket, &error);
  CHECK(connection > 0 && error == 0);
  if (secure_first) connect_to_host(socket);
  const uint32_t start = kvax_os_getSysTicks();
  const int32_t result = kvax_ssl_connect(connection);
  const uint32_t ms =
      (uint32_t)((float)(kvax_os_getSysTicks() - start) * kvax_os_getTickPeriodMs());
  KVAX_LOG("TLS HANDSHAKE %d AFTER %u MS", (int)result, (unsigned)ms);
  if (result == 0) kvax_ssl_shutdown(connection);
  kvax_socket_bsd_close(socket);
  kvax_ssl_delete_context(config);
  kvax_ssl_delete_ctxt(context);
  return result;
}

static void run_checks(void) {
  tls_prepare();
  CHECK(kvax_atp_init(&parser, NULL, NULL) == KVAX_SUCCESS);
  CHECK(kvax_atp_register(parser, "#TLSTRY", KVAX_ATP_NO_PIN | KVAX_ATP_NO_SIM, on_command, NULL) ==
        KVAX_SUCCESS);
  KVAX_LOG("TLS PROBE READY");
  for (;;) {
    while (!ordered) kvax_os_taskSleep(1);
    const int32_t result = handshake();
    ordered = 0;
    kvax_atp_release(parser, instance, result == 0 ? KVAX_ATP_RESULT_OK : KVAX_ATP_RESULT_ERROR, 0,
                     NULL);
  }
}

// One TLS 1.2 session from a program, with the server's certificate checked: the program brings
// cid 1 up, stores the CA that the host left in /tls/ca.pem, and exchanges a line with the host's
// server at the cid 9 address, which reverses it.
#include <string.h>

#include "checks.h"
#include "kvax/fs.h"
#include "kvax/pdp.h"
#include "kvax/ssl.h"

enum { SERVER_HOST = 9, TLS_PORT = 4433, CA_CAPACITY = 4096, UP_WITHIN_MS = 5000 };

static const char kCaFile[] = "/tls/ca.pem";
static const char kLine[] = "ping\n";
static const char kReversed[] = "gnip\n";
enum { LINE_LENGTH = sizeof kLine - 1 };

static char ca_pem[CA_CAPACITY];

static int is_up(KVAX_PDP_HANDLE pdp) {
  uint8_t status = 0;
  return kvax_pdp_get_status(pdp, 1, &status) == KVAX_SUCCESS && status == 1;
}

// The CA as a NUL-terminated text, under the name "ca".
static void store_ca(void) {
  KVAX_FS_FILE* file = kvax_fs_fopen(kCaFile, "r");
  CHECK(file != NULL);
  if (!file) return;
  const size_t length = kvax_fs_fread(ca_pem, 1, sizeof ca_pem - 1, file);
  kvax_fs_fclose(file);
  ca_pem[length] = '\0';
  const KVAX_SSL_BUFFER entry = {(const uint8_t*)ca_pem, (uint32_t)length + 1};
  CHECK(kvax_ssl_cert_store(
            (KVAX_SSL_CERT_INFO){.type = KVAX_SSL_CA_LIST, .ca_list = {1, {&entry}}}, "ca") == 0);
}

static KVAX_SOCKET connected(KVAX_PDP_HANDLE pdp) {
  uint8_t own[4] = {0};
  CHECK(kvax_pdp_get_my_ip(pdp, 1, KVAX_PDP_IPV4, own) == KVAX_SUCCESS);
  own[3] = SERVER_HOST;
  KVAX_SOCKET_ADDRESS_IN server = {0, KVAX_SOCKET_AF_INET, kvax_socket_htons(TLS_PORT), 0, {0}};
  memcpy(&server.address, own, sizeof own);
  KVAX_SOCKET socket = kvax_socket_bsd_socket(KVAX_SOCKET_AF_INET, KVAX_SOCKET_STREAM, 0);
  CHECK(kvax_socket_set_cid(socket, 1) == 0);
  CHECK(kvax_socket_bsd_connect(socket, &server, sizeof server) == 0);
  return socket;
}

static void exchange(KVAX_PDP_HANDLE pdp) {
  KVAX_SSL_CONTEXT* context = kvax_ssl_create_ctxt();
  CHECK(context != NULL);
  CHECK(kvax_ssl_cert_load(context, KVAX_SSL_CA_LIST, "ca") == 0);
  int32_t error = 1;
  KVAX_SSL_CONFIG* config = kvax_ssl_create_config(
      KVAX_SSL_MODE(KVAX_SSL_TLS_1_2, KVAX_SSL_AUTH_SERVER), NULL, 0, &error);
  CHECK(config != NULL && error == 0);
  KVAX_SOCKET socket = connected(pdp);
  KVAX_SSL_CONNECTION connection = kvax_ssl_secure_socket(config, context, socket, &error);
  CHECK(connection > 0 && error == 0);
  CHECK(kvax_ssl_connect(connection) == 0);
  char reply[sizeof kLine] = {0};
  CHECK(kvax_ssl_write(connection, kLine, LINE_LENGTH) == LINE_LENGTH);
  CHECK(kvax_ssl_read(connection, reply, sizeof reply) == LINE_LENGTH &&
        memcmp(reply, kReversed, LINE_LENGTH) == 0);
  CHECK(kvax_ssl_shutdown(connection) == 0);
  CHECK(kvax_socket_bsd_close(socket) == 0);
  CHECK(kvax_ssl_delete_context(config) == 0);
  kvax_ssl_delete_ctxt(context);
}

static void run_checks(void) {
  KVAX_PDP_HANDLE pdp = NULL;
  CHECK(kvax_pdp_init(&pdp, NULL, NULL) == KVAX_SUCCESS);
  if (!is_up(pdp)) {
    CHECK(kvax_pdp_activate(pdp, 1, "internet", NULL, NULL, KVAX_PDP_IPV4) == KVAX_SUCCESS);
    CHECK_WITHIN_MS(UP_WITHIN_MS, is_up(pdp));
  }
  store_ca();
  exchange(pdp);
}

// One TLS 1.2 exchange with the host's server, for programs written with checks.h: cid 1 comes
// up, the CA that the host left in /tls/ca.pem is stored, and a line goes to the server at the
// cid 9 address, which reverses it, with the server's certificate checked.
#pragma once

#include <string.h>

#include "kvax/fs.h"
#include "kvax/pdp.h"
#include "kvax/ssl.h"

enum { TLS_SERVER_HOST = 9, TLS_PORT = 4433, TLS_CA_CAPACITY = 4096, TLS_UP_WITHIN_MS = 5000 };

static const char kTlsCaFile[] = "/tls/ca.pem";
static const char kTlsLine[] = "ping\n";
static const char kTlsReversed[] = "gnip\n";
enum { TLS_LINE_LENGTH = sizeof kTlsLine - 1 };

static char tls_ca_pem[TLS_CA_CAPACITY];

static inline int tls_cid_is_up(KVAX_PDP_HANDLE pdp) {
  uint8_t status = 0;
  return kvax_pdp_get_status(pdp, 1, &status) == KVAX_SUCCESS && status == 1;
}

// The CA as a NUL-terminated text, under the name "ca".
static inline void tls_store_ca(void) {
  KVAX_FS_FILE* file = kvax_fs_fopen(kTlsCaFile, "r");
  CHECK(file != NULL);
  if (!file) return;
  const size_t length = kvax_fs_fread(tls_ca_pem, 1, sizeof tls_ca_pem - 1, file);
  kvax_fs_fclose(file);
  tls_ca_pem[length] = '\0';
  const KVAX_SSL_BUFFER entry = {(const uint8_t*)tls_ca_pem, (uint32_t)length + 1};
  CHECK(kvax_ssl_cert_store(
            (KVAX_SSL_CERT_INFO){.type = KVAX_SSL_CA_LIST, .ca_list = {1, {&entry}}}, "ca") == 0);
}

static inline KVAX_SOCKET tls_connected(KVAX_PDP_HANDLE pdp) {
  uint8_t own[4] = {0};
  CHECK(kvax_pdp_get_my_ip(pdp, 1, KVAX_PDP_IPV4, own) == KVAX_SUCCESS);
  own[3] = TLS_SERVER_HOST;
  KVAX_SOCKET_ADDRESS_IN server = {0, KVAX_SOCKET_AF_INET, kvax_socket_htons(TLS_PORT), 0, {0}};
  memcpy(&server.address, own, sizeof own);
  KVAX_SOCKET socket = kvax_socket_bsd_socket(KVAX_SOCKET_AF_INET, KVAX_SOCKET_STREAM, 0);
  CHECK(kvax_socket_set_cid(socket, 1) == 0);
  CHECK(kvax_socket_bsd_connect(socket, &server, sizeof server) == 0);
  return socket;
}

static inline void tls_exchange_line(KVAX_PDP_HANDLE pdp) {
  KVAX_SSL_CONTEXT* context = kvax_ssl_create_ctxt();
  CHECK(context != NULL);
  CHECK(kvax_ssl_cert_load(context, KVAX_SSL_CA_LIST, "ca") == 0);
  int32_t error = 1;
  KVAX_SSL_CONFIG* config = kvax_ssl_create_config(
      KVAX_SSL_MODE(KVAX_SSL_TLS_1_2, KVAX_SSL_AUTH_SERVER), NULL, 0, &error);
  CHECK(config != NULL && error == 0);
  CHECK(kvax_ssl_set_host_name(config, "localhost") == 0);
  KVAX_SOCKET socket = tls_connected(pdp);
  KVAX_SSL_CONNECTION connection = kvax_ssl_secure_socket(config, context, socket, &error);
  CHECK(connection > 0 && error == 0);
  CHECK(kvax_ssl_connect(connection) == 0);
  char reply[sizeof kTlsLine] = {0};
  CHECK(kvax_ssl_write(connection, kTlsLine, TLS_LINE_LENGTH) == TLS_LINE_LENGTH);
  CHECK(kvax_ssl_read(connection, reply, sizeof reply) == TLS_LINE_LENGTH &&
        memcmp(reply, kTlsReversed, TLS_LINE_LENGTH) == 0);
  CHECK(kvax_ssl_shutdown(connection) == 0);
  CHECK(kvax_socket_bsd_close(socket) == 0);
  CHECK(kvax_ssl_delete_context(config) == 0);
  kvax_ssl_delete_ctxt(context);
}

// Brings cid 1 up unless it is, and stores the CA.
static inline KVAX_PDP_HANDLE tls_prepare(void) {
  KVAX_PDP_HANDLE pdp = NULL;
  CHECK(kvax_pdp_init(&pdp, NULL, NULL) == KVAX_SUCCESS);
  if (!tls_cid_is_up(pdp)) {
    CHECK(kvax_pdp_activate(pdp, 1, "internet", NULL, NULL, KVAX_PDP_IPV4) == KVAX_SUCCESS);
    CHECK_WITHIN_MS(TLS_UP_WITHIN_MS, tls_cid_is_up(pdp));
  }
  tls_store_ca();
  return pdp;
}

static inline void tls_talk(void) { tls_exchange_line(tls_prepare()); }

// TLS 1.2 and DTLS 1.2 from a program to the test's servers, which reverse each line, at its cid 9
// address: trusted by the right CA and name, refused with the wrong CA or name (the address, when
// none is given), accepted without authentication, with a client certificate, and with a
// pre-shared key.
#include <string.h>

#include "checks.h"
#include "kvax/pdp.h"
#include "kvax/ssl.h"

enum { SERVER_HOST = 9, TLS_PORT = 4433, MUTUAL_PORT = 4434, DTLS_PORT = 4435 };

struct Case {
  const char* ca;
  const char* own;  // A certificate, or with a DTLS port a table of keys.
  uint32_t mode;
  uint16_t port;
  const char* name;  // The server's, or none.
};

static KVAX_SOCKET connected(uint16_t port) {
  uint8_t own[4];
  CHECK(kvax_pdp_get_my_ip(NULL, 1, KVAX_PDP_IPV4, own) == KVAX_SUCCESS);
  own[3] = SERVER_HOST;
  KVAX_SOCKET_ADDRESS_IN server = {0, KVAX_SOCKET_AF_INET, kvax_socket_htons(port), 0, {0}};
  memcpy(&server.address, own, sizeof own);
  const int32_t type = port == DTLS_PORT ? KVAX_SOCKET_DGRAM : KVAX_SOCKET_STREAM;
  KVAX_SOCKET socket = kvax_socket_bsd_socket(KVAX_SOCKET_AF_INET, type, 0);
  CHECK(kvax_socket_set_cid(socket, 1) == 0);
  CHECK(kvax_socket_bsd_connect(socket, &server, sizeof server) == 0);
  return socket;
}

// Gives the handshake's result, and checks an exchange after a good one.
static int32_t session(struct Case test) {
  KVAX_SSL_CONTEXT* context = kvax_ssl_create_ctxt();
  CHECK(context != NULL);
  if (test.ca) CHECK(kvax_ssl_cert_load(context, KVAX_SSL_CA_LIST, test.ca) == 0);
  const uint8_t own_type = test.port == DTLS_PORT ? KVAX_SSL_PSK_TABLE : KVAX_SSL_CERTIFICATE;
  if (test.own) CHECK(kvax_ssl_cert_load(context, own_type, test.own) == 0);
  const uint8_t psk_cipher = KVAX_SSL_PSK_WITH_AES_128_GCM_SHA256;
  int32_t error = 1;
  KVAX_SSL_CONFIG* config = test.port == DTLS_PORT
                                ? kvax_ssl_create_config(test.mode, &psk_cipher, 1, &error)
                                : kvax_ssl_create_config(test.mode, NULL, 0, &error);
  CHECK(config != NULL && error == 0);
  if (test.name) CHECK(kvax_ssl_set_host_name(config, test.name) == 0);
  KVAX_SOCKET socket = connected(test.port);
  KVAX_SSL_CONNECTION connection = kvax_ssl_secure_socket(config, context, socket, &error);
  CHECK(connection > 0 && error == 0);
  const int32_t handshake = kvax_ssl_connect(connection);
  if (handshake == 0) {
    char reply[8] = {0};
    CHECK(kvax_ssl_write(connection, "ping\n", 5) == 5);
    // The datagram server only takes it in.
    if (test.port != DTLS_PORT) {
      CHECK(kvax_ssl_read(connection, reply, sizeof reply) == 5 && memcmp(reply, "gnip\n", 5) == 0);
    }
    CHECK(kvax_ssl_shutdown(connection) == 0);
  } else {
    // The connection went with its handshake.
    CHECK(kvax_ssl_write(connection, "ping\n", 5) < 0);
  }
  CHECK(kvax_socket_bsd_close(socket) == 0);
  CHECK(kvax_ssl_delete_context(config) == 0);
  kvax_ssl_delete_ctxt(context);
  return handshake;
}

static void run_checks(void) {
  const uint32_t tls = KVAX_SSL_MODE(KVAX_SSL_TLS_1_2, KVAX_SSL_AUTH_SERVER);
  CHECK(session((struct Case){"ca", NULL, tls, TLS_PORT, "server"}) == 0);
  CHECK(session((struct Case){"wrong", NULL, tls, TLS_PORT, "server"}) != 0);
  CHECK(session((struct Case){"ca", NULL, tls, TLS_PORT, "other"}) != 0);
  CHECK(session((struct Case){"ca", NULL, tls, TLS_PORT, NULL}) != 0);
  CHECK(session((struct Case){NULL, NULL, KVAX_SSL_MODE(KVAX_SSL_TLS_1_2, KVAX_SSL_AUTH_NONE),
                              TLS_PORT, NULL}) == 0);
  CHECK(session((struct Case){"ca", "own", KVAX_SSL_MODE(KVAX_SSL_TLS_1_2, KVAX_SSL_AUTH_MUTUAL),
                              MUTUAL_PORT, "server"}) == 0);
  CHECK(session((struct Case){NULL, "keys", KVAX_SSL_MODE(KVAX_SSL_DTLS_1_2, KVAX_SSL_AUTH_NONE),
                              DTLS_PORT, NULL}) == 0);
  CHECK(kvax_ssl_secure_socket(NULL, NULL, 12345, NULL) == 0);
  CHECK(kvax_ssl_cert_load(NULL, KVAX_SSL_CA_LIST, "ca") != 0);
  CHECK(kvax_ssl_set_host_name(NULL, "server") != 0);
}

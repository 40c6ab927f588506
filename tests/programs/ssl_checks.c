// TLS 1.2 from a program to the test's server, which reverses each line, at its cid 9 address:
// trusted by the right CA, refused with the wrong one, and accepted without authentication.
#include <string.h>

#include "checks.h"
#include "kvax/pdp.h"
#include "kvax/ssl.h"

enum { SERVER_HOST = 9, SERVER_PORT = 4433 };

static KVAX_SOCKET connected(void) {
  uint8_t own[4];
  CHECK(kvax_pdp_get_my_ip(NULL, 1, KVAX_PDP_IPV4, own) == KVAX_SUCCESS);
  own[3] = SERVER_HOST;
  KVAX_SOCKET_ADDRESS_IN server = {0, KVAX_SOCKET_AF_INET, kvax_socket_htons(SERVER_PORT), 0, {0}};
  memcpy(&server.address, own, sizeof own);
  KVAX_SOCKET socket = kvax_socket_bsd_socket(KVAX_SOCKET_AF_INET, KVAX_SOCKET_STREAM, 0);
  CHECK(kvax_socket_set_cid(socket, 1) == 0);
  CHECK(kvax_socket_bsd_connect(socket, &server, sizeof server) == 0);
  return socket;
}

// Gives the handshake's result, and checks an exchange after a good one.
static int32_t session(const char* ca, uint8_t authentication) {
  KVAX_SSL_CONTEXT* context = kvax_ssl_create_ctxt();
  CHECK(context != NULL);
  if (ca) CHECK(kvax_ssl_cert_load(context, KVAX_SSL_CA_LIST, ca) == 0);
  int32_t error = 1;
  KVAX_SSL_CONFIG* config =
      kvax_ssl_create_config(KVAX_SSL_MODE(KVAX_SSL_TLS_1_2, authentication), NULL, 0, &error);
  CHECK(config != NULL && error == 0);
  KVAX_SOCKET socket = connected();
  KVAX_SSL_CONNECTION connection = kvax_ssl_secure_socket(config, context, socket, &error);
  CHECK(connection > 0 && error == 0);
  const int32_t handshake = kvax_ssl_connect(connection);
  if (handshake == 0) {
    char reply[8] = {0};
    CHECK(kvax_ssl_write(connection, "ping\n", 5) == 5);
    CHECK(kvax_ssl_read(connection, reply, sizeof reply) == 5 && memcmp(reply, "gnip\n", 5) == 0);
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
  CHECK(session("ca", KVAX_SSL_AUTH_SERVER) == 0);
  CHECK(session("wrong", KVAX_SSL_AUTH_SERVER) != 0);
  CHECK(session(NULL, KVAX_SSL_AUTH_NONE) == 0);
  CHECK(kvax_ssl_secure_socket(NULL, NULL, 12345, NULL) == 0);
  CHECK(kvax_ssl_cert_load(NULL, KVAX_SSL_CA_LIST, "ca") != 0);
}

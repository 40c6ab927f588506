// TLS and DTLS clients on connected sockets, and the store of their credentials.
//
// Authentication of the server checks that a loaded CA vouches for its certificate, that the
// certificate bears the server's host name (kvax_ssl_set_host_name(), else the address that the
// socket is connected to, as text), and that it is within its dates. The dates are judged by the
// module's calendar, and only once that has been set: a calendar that reads a time before 2024 has
// not been, and cannot judge them, so an expired certificate then passes.
#pragma once

#include "kvax/socket.h"

KVAX_BEGIN_DECLS

// A context holds credentials and the connections that use them.
typedef struct KVAX_SSL_CONTEXT KVAX_SSL_CONTEXT;
typedef struct KVAX_SSL_CONFIG KVAX_SSL_CONFIG;
// Above 0.
typedef int32_t KVAX_SSL_CONNECTION;

enum {
  KVAX_SSL_OK = 0,
  KVAX_SSL_FAILED = -1,
  KVAX_SSL_WOULD_BLOCK = -2,  // Nothing to read on a non-blocking socket, or within its time-out.
  KVAX_SSL_BAD_SETTING = -6,
};

typedef enum {
  KVAX_SSL_TLS_1_0 = 0,
  KVAX_SSL_TLS_1_1 = 1,
  KVAX_SSL_TLS_1_2 = 2,
  KVAX_SSL_DTLS_1_0 = 3,
  KVAX_SSL_DTLS_1_2 = 4,
} KVAX_SSL_PROTOCOL_E;

typedef enum {
  KVAX_SSL_AUTH_NONE = 0,  // Trusts anyone.
  KVAX_SSL_AUTH_SERVER = 1,
  KVAX_SSL_AUTH_MUTUAL = 2,
} KVAX_SSL_AUTH_E;

#define KVAX_SSL_MODE(protocol, authentication) \
  ((uint32_t)(protocol) | (uint32_t)(authentication) << 8)

// The three ChaCha20 suites have their draft numbers, and are never offered.
typedef enum {
  KVAX_SSL_PSK_WITH_RC4_128_SHA = 0,
  KVAX_SSL_PSK_WITH_3DES_EDE_CBC_SHA = 1,
  KVAX_SSL_PSK_WITH_AES_128_CBC_SHA = 2,
  KVAX_SSL_PSK_WITH_AES_256_CBC_SHA = 3,
  KVAX_SSL_PSK_WITH_AES_128_GCM_SHA256 = 4,
  KVAX_SSL_PSK_WITH_AES_256_GCM_SHA384 = 5,
  KVAX_SSL_PSK_WITH_AES_128_CBC_SHA256 = 6,
  KVAX_SSL_PSK_WITH_AES_256_CBC_SHA384 = 7,
  KVAX_SSL_RSA_WITH_AES_128_CBC_SHA = 8,
  KVAX_SSL_DHE_RSA_WITH_AES_128_CBC_SHA = 9,
  KVAX_SSL_RSA_WITH_AES_256_CBC_SHA = 10,
  KVAX_SSL_DHE_RSA_WITH_AES_256_CBC_SHA = 11,
  KVAX_SSL_RSA_WITH_AES_128_CBC_SHA256 = 12,
  KVAX_SSL_RSA_WITH_AES_256_CBC_SHA256 = 13,
  KVAX_SSL_DHE_RSA_WITH_AES_128_CBC_SHA256 = 14,
  KVAX_SSL_DHE_RSA_WITH_AES_256_CBC_SHA256 = 15,
  KVAX_SSL_RSA_WITH_AES_128_GCM_SHA256 = 16,
  KVAX_SSL_RSA_WITH_AES_256_GCM_SHA384 = 17,
  KVAX_SSL_DHE_RSA_WITH_AES_128_GCM_SHA256 = 18,
  KVAX_SSL_DHE_RSA_WITH_AES_256_GCM_SHA384 = 19,
  KVAX_SSL_ECDH_ECDSA_WITH_AES_128_CBC_SHA = 20,
  KVAX_SSL_ECDH_ECDSA_WITH_AES_256_CBC_SHA = 21,
  KVAX_SSL_ECDHE_ECDSA_WITH_AES_128_CBC_SHA = 22,
  KVAX_SSL_ECDHE_ECDSA_WITH_AES_256_CBC_SHA = 23,
  KVAX_SSL_ECDH_RSA_WITH_AES_128_CBC_SHA = 24,
  KVAX_SSL_ECDH_RSA_WITH_AES_256_CBC_SHA = 25,
  KVAX_SSL_ECDHE_RSA_WITH_AES_128_CBC_SHA = 26,
  KVAX_SSL_ECDHE_RSA_WITH_AES_256_CBC_SHA = 27,
  KVAX_SSL_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256 = 28,
  KVAX_SSL_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384 = 29,
  KVAX_SSL_ECDH_ECDSA_WITH_AES_128_CBC_SHA256 = 30,
  KVAX_SSL_ECDH_ECDSA_WITH_AES_256_CBC_SHA384 = 31,
  KVAX_SSL_ECDHE_RSA_WITH_AES_128_CBC_SHA256 = 32,
  KVAX_SSL_ECDHE_RSA_WITH_AES_256_CBC_SHA384 = 33,
  KVAX_SSL_ECDH_RSA_WITH_AES_128_CBC_SHA256 = 34,
  KVAX_SSL_ECDH_RSA_WITH_AES_256_CBC_SHA384 = 35,
  KVAX_SSL_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256 = 36,
  KVAX_SSL_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384 = 37,
  KVAX_SSL_ECDH_ECDSA_WITH_AES_128_GCM_SHA256 = 38,
  KVAX_SSL_ECDH_ECDSA_WITH_AES_256_GCM_SHA384 = 39,
  KVAX_SSL_ECDHE_RSA_WITH_AES_128_GCM_SHA256 = 40,
  KVAX_SSL_ECDHE_RSA_WITH_AES_256_GCM_SHA384 = 41,
  KVAX_SSL_ECDH_RSA_WITH_AES_128_GCM_SHA256 = 42,
  KVAX_SSL_ECDH_RSA_WITH_AES_256_GCM_SHA384 = 43,
  KVAX_SSL_RSA_WITH_AES_128_CCM = 44,
  KVAX_SSL_RSA_WITH_AES_256_CCM = 45,
  KVAX_SSL_DHE_RSA_WITH_AES_128_CCM = 46,
  KVAX_SSL_DHE_RSA_WITH_AES_256_CCM = 47,
  KVAX_SSL_RSA_WITH_AES_128_CCM_8 = 48,
  KVAX_SSL_RSA_WITH_AES_256_CCM_8 = 49,
  KVAX_SSL_DHE_RSA_WITH_AES_128_CCM_8 = 50,
  KVAX_SSL_DHE_RSA_WITH_AES_256_CCM_8 = 51,
  KVAX_SSL_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256 = 52,
  KVAX_SSL_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256 = 53,
  KVAX_SSL_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256 = 54,
} KVAX_SSL_CIPHER_E;

enum { KVAX_SSL_MAX_CIPHERS = 8 };

// Null on failure.
KVAX_SSL_CONTEXT* kvax_ssl_create_ctxt(void);
// Also ends the context's connections.
void kvax_ssl_delete_ctxt(KVAX_SSL_CONTEXT* context);

// `mode` is a KVAX_SSL_MODE(). Without ciphers the default ones are offered. Null on failure.
KVAX_SSL_CONFIG* kvax_ssl_create_config(uint32_t mode, const uint8_t* ciphers, uint32_t count,
                                        int32_t* error);
// Deletes a configuration.
int32_t kvax_ssl_delete_context(KVAX_SSL_CONFIG* config);

enum { KVAX_SSL_MAX_HOST_NAME = 255 };

// The name of the server, which its certificate must bear and which is sent to it. For the
// connections that are secured with the configuration afterwards; an empty name removes it.
int32_t kvax_ssl_set_host_name(KVAX_SSL_CONFIG* config, const char* name);

// 0 on failure. The socket stays the caller's to close.
KVAX_SSL_CONNECTION kvax_ssl_secure_socket(KVAX_SSL_CONFIG* config, KVAX_SSL_CONTEXT* context,
                                           KVAX_SOCKET socket, int32_t* error);
// Waits for the handshake. A connection whose handshake fails is gone.
int32_t kvax_ssl_connect(KVAX_SSL_CONNECTION connection);
// These give the number of bytes; a read gives 0 when the peer has closed.
int32_t kvax_ssl_write(KVAX_SSL_CONNECTION connection, const void* data, uint32_t size);
int32_t kvax_ssl_read(KVAX_SSL_CONNECTION connection, void* buffer, uint32_t size);
int32_t kvax_ssl_shutdown(KVAX_SSL_CONNECTION connection);

// ---- The store, which outlives the power. Certificates and keys are PEM or DER.

typedef enum {
  KVAX_SSL_CA_LIST = 0,
  KVAX_SSL_CERTIFICATE = 1,
  KVAX_SSL_PSK_TABLE = 2,
} KVAX_SSL_CERT_TYPE_E;

enum { KVAX_SSL_MAX_CAS = 10 };

typedef struct {
  const uint8_t* data;
  uint32_t size;
} KVAX_SSL_BUFFER;

typedef struct {
  uint8_t type;
  union {
    struct {
      uint32_t count;
      const KVAX_SSL_BUFFER* entries[KVAX_SSL_MAX_CAS];
    } ca_list;
    struct {
      KVAX_SSL_BUFFER certificate;
      KVAX_SSL_BUFFER key;
      const char* pass_phrase;  // Null for a key without one.
    } certificate;
    KVAX_SSL_BUFFER psk_table;  // Lines of IDENTITY:HEX. A client presents the first.
  };
} KVAX_SSL_CERT_INFO;

int32_t kvax_ssl_cert_store(KVAX_SSL_CERT_INFO info, const char* name);
// Connections use what their context holds when their handshake starts.
int32_t kvax_ssl_cert_load(KVAX_SSL_CONTEXT* context, uint8_t type, const char* name);
int32_t kvax_ssl_cert_delete(uint8_t type, const char* name);

KVAX_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(void*) != 4 || sizeof(KVAX_SSL_CERT_INFO) == 48);
#endif

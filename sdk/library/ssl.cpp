// TLS and DTLS for a program. Its contexts and configurations are handle values, never pointers
// into the firmware.
#include "kvax/ssl.h"

#include "library/call.h"
#include "records/ssl.h"

using namespace kvax::rm;
using namespace kvax::rm::ssl;

namespace {

template <typename Handle>
Handle made(int32_t result, HandleValue value) {
  return result > 0 ? from_word<Handle>(value) : Handle{};
}

}  // namespace

KVAX_SSL_CONTEXT* kvax_ssl_create_ctxt(void) {
  const HandleValue value = new_handle_value();
  return made<KVAX_SSL_CONTEXT*>(call(kCreateContext, {.handle = value}, 0), value);
}

void kvax_ssl_delete_ctxt(KVAX_SSL_CONTEXT* context) {
  call(kDeleteContext, {.handle = to_word(context)});
}

KVAX_SSL_CONFIG* kvax_ssl_create_config(uint32_t mode, const uint8_t* ciphers, uint32_t count,
                                        int32_t* error) {
  const HandleValue value = new_handle_value();
  return made<KVAX_SSL_CONFIG*>(
      call(kCreateConfig,
           {.handle = value, .mode = mode, .ciphers = ciphers, .count = count, .error = error}, 0),
      value);
}

int32_t kvax_ssl_delete_context(KVAX_SSL_CONFIG* config) {
  return call(kDeleteConfig, {.handle = to_word(config)});
}

int32_t kvax_ssl_set_host_name(KVAX_SSL_CONFIG* config, const char* name) {
  return call(kSetHostName, {.handle = to_word(config), .name = name});
}

KVAX_SSL_CONNECTION kvax_ssl_secure_socket(KVAX_SSL_CONFIG* config, KVAX_SSL_CONTEXT* context,
                                           KVAX_SOCKET socket, int32_t* error) {
  const HandleValue value = new_handle_value();
  const int32_t result = call(kSecureSocket,
                              {.handle = value,
                               .config = to_word(config),
                               .context = to_word(context),
                               .socket = to_word(socket),
                               .error = error},
                              0);
  return made<KVAX_SSL_CONNECTION>(result, value);
}

int32_t kvax_ssl_connect(KVAX_SSL_CONNECTION connection) {
  return call(kConnect, {.handle = to_word(connection)});
}

int32_t kvax_ssl_write(KVAX_SSL_CONNECTION connection, const void* data, uint32_t size) {
  return call(kWrite, {.handle = to_word(connection), .count = size, .data = data});
}

int32_t kvax_ssl_read(KVAX_SSL_CONNECTION connection, void* buffer, uint32_t size) {
  return call(kRead, {.handle = to_word(connection), .count = size, .data = buffer});
}

int32_t kvax_ssl_shutdown(KVAX_SSL_CONNECTION connection) {
  return call(kShutdown, {.handle = to_word(connection)});
}

int32_t kvax_ssl_cert_store(KVAX_SSL_CERT_INFO info, const char* name) {
  return call(kCertStore, {.name = name, .info = &info});
}

int32_t kvax_ssl_cert_load(KVAX_SSL_CONTEXT* context, uint8_t type, const char* name) {
  return call(kCertLoad, {.handle = to_word(context), .name = name, .type = type});
}

int32_t kvax_ssl_cert_delete(uint8_t type, const char* name) {
  return call(kCertDelete, {.name = name, .type = type});
}

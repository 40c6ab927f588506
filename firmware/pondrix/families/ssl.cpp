// Family 6: TLS and DTLS for programs. A pair is made only for an object that exists: a failed
// connection, configuration or context is never mapped, and a connection whose handshake failed
// leaves the map with it.

#include "records/ssl.h"

#include "pondrix/families/families.h"

namespace pondrix {
namespace {

using namespace kvax::rm::ssl;
using kvax::rm::HandleRequest;

void end_context(KVAX_SSL_CONTEXT* context) { kvax_ssl_delete_ctxt(context); }

KVAX_SSL_CONNECTION connection_of(const Call& call, kvax::rm::HandleValue value) {
  const auto connection = call.object_of<kvax_ssl_shutdown>(value);
  return connection == -1 ? 0 : connection;
}

int32_t create_context(Call& call, HandleRequest& request) {
  KVAX_SSL_CONTEXT* context = kvax_ssl_create_ctxt();
  return context && call.map<end_context>(request.handle, context) ? 1 : 0;
}

int32_t create_config(Call& call, Config& request) {
  int32_t error = KVAX_SSL_FAILED;
  KVAX_SSL_CONFIG* config =
      kvax_ssl_create_config(request.mode, request.ciphers, request.count, &error);
  if (request.error) *request.error = error;
  if (!config) return 0;
  return call.map<kvax_ssl_delete_context>(request.handle, config) ? 1 : 0;
}

int32_t secure_socket(Call& call, SecureSocket& request) {
  const auto socket = call.object<KVAX_SOCKET>(request.socket, KVAX_RM_FAMILY_SOCKET);
  int32_t error = KVAX_SSL_FAILED;
  const KVAX_SSL_CONNECTION connection = kvax_ssl_secure_socket(
      call.object_of<kvax_ssl_delete_context>(request.config),
      call.object_of<end_context>(request.context), socket == -1 ? 0 : socket, &error);
  if (request.error) *request.error = error;
  if (connection <= 0) return connection;
  return call.map<kvax_ssl_shutdown>(request.handle, connection) ? connection : KVAX_SSL_FAILED;
}

int32_t connect(Call& call, HandleRequest& request) {
  const int32_t result = kvax_ssl_connect(connection_of(call, request.handle));
  if (result != KVAX_SSL_OK) call.unmap(request.handle);
  return result;
}

int32_t shutdown(Call& call, HandleRequest& request) {
  const int32_t result = kvax_ssl_shutdown(connection_of(call, request.handle));
  if (result == 0) call.unmap(request.handle);
  return result;
}

std::optional<int32_t> delete_context(Call& call, HandleRequest& request) {
  KVAX_SSL_CONTEXT* context = call.object_of<end_context>(request.handle);
  call.unmap(request.handle);
  kvax_ssl_delete_ctxt(context);
  return std::nullopt;
}

int32_t delete_config(Call& call, HandleRequest& request) {
  const int32_t result =
      kvax_ssl_delete_context(call.object_of<kvax_ssl_delete_context>(request.handle));
  if (result == 0) call.unmap(request.handle);
  return result;
}

int32_t store(Call&, CertStore& request) {
  if (!request.info || !request.name) return KVAX_SSL_FAILED;
  return kvax_ssl_cert_store(*request.info, request.name);
}

constexpr Subfamily kvax_ssl_dispatcher_req_priv[] = {
    serve<create_context>(kCreateContext),
    serve<create_config>(kCreateConfig),
    serve<secure_socket>(kSecureSocket),
    serve<connect>(kConnect),
    serve(kWrite,
          [](Call& call, Write& request) {
            return kvax_ssl_write(connection_of(call, request.handle), request.data, request.count);
          }),
    serve(kRead,
          [](Call& call, Read& request) {
            return kvax_ssl_read(connection_of(call, request.handle), request.data, request.count);
          }),
    serve<shutdown>(kShutdown),
    serve<delete_context>(kDeleteContext),
    serve<delete_config>(kDeleteConfig),
    serve<store>(kCertStore),
    serve(kCertLoad,
          [](Call& call, Cert& request) {
            return kvax_ssl_cert_load(call.object_of<end_context>(request.handle), request.type,
                                      request.name);
          }),
    serve(kCertDelete,
          [](Call&, Cert& request) { return kvax_ssl_cert_delete(request.type, request.name); }),
    unserved(kUnused),
    serve(kSetHostName,
          [](Call& call, HostName& request) {
            return kvax_ssl_set_host_name(call.object_of<kvax_ssl_delete_context>(request.handle),
                                          request.name);
          }),
};

}  // namespace

constexpr Family kSslFamily{KVAX_RM_FAMILY_SSL, kvax_ssl_dispatcher_req_priv};

}  // namespace pondrix

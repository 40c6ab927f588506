/*
 * Offers TLS and DTLS to C callers by translating their settings and credentials for the
 * platform's TLS layer. Contexts, which own a platform client, and configurations, which hold
 * settings, are given out as raw pointers and looked up in a handle table before use. Credentials
 * are first stored under a name and then loaded into a context. Securing a socket joins a context
 * with a copy of a configuration and yields a connection, which needs a successful handshake
 * before data can pass. From there on, calls go to the platform by connection number.
 */
#include "kvax/ssl.h"

#include <cstring>

#include "kvax/list/handle_table.h"
#include "kvax/rtc/calendar.h"
#include "kvax/trace/trace.h"
#include "platform/tls.h"

KVAX_TRACE_SOURCE("kvax_ssl", KVAX_TRACE_MODULE_SOCKET);

namespace tls = platform::tls;

// Owns one platform client for its whole life. The destructor also runs when the client could not
// be created, and then passes on kNone.
struct KVAX_SSL_CONTEXT {
  ~KVAX_SSL_CONTEXT() { tls::free_client(client); }

  tls::Client client = tls::create_client();
};

// Filled by read_config, which guarantees that the protocol is a valid index into kProtocols, so
// open_connection uses it unchecked. The host name starts out empty.
struct KVAX_SSL_CONFIG {
  uint8_t protocol;
  uint8_t authentication;
  uint16_t suites[KVAX_SSL_MAX_CIPHERS];  // The unused ones are 0.
  char host_name[KVAX_SSL_MAX_HOST_NAME + 1];
};

namespace {

// Read and write hand the platform's results to the caller unchanged, so the two sets of codes
// must agree.
static_assert(KVAX_SSL_FAILED == tls::kFailed && KVAX_SSL_WOULD_BLOCK == tls::kWouldBlock);

// By KVAX_SSL_PROTOCOL_E.
constexpr tls::Protocol kProtocols[] = {
    tls::Protocol::kTls10,  tls::Protocol::kTls11,  tls::Protocol::kTls12,
    tls::Protocol::kDtls10, tls::Protocol::kDtls12,
};

// By KVAX_SSL_CIPHER_E.
constexpr uint16_t kSuites[] = {
    0x008A, 0x008B, 0x008C, 0x008D, 0x00A8, 0x00A9, 0x00AE, 0x00AF, 0x002F, 0x0033, 0x0035,
    0x0039, 0x003C, 0x003D, 0x0067, 0x006B, 0x009C, 0x009D, 0x009E, 0x009F, 0xC004, 0xC005,
    0xC009, 0xC00A, 0xC00E, 0xC00F, 0xC013, 0xC014, 0xC023, 0xC024, 0xC025, 0xC026, 0xC027,
    0xC028, 0xC029, 0xC02A, 0xC02B, 0xC02C, 0xC02D, 0xC02E, 0xC02F, 0xC030, 0xC031, 0xC032,
    0xC09C, 0xC09D, 0xC09E, 0xC09F, 0xC0A0, 0xC0A1, 0xC0A2, 0xC0A3, 0xCC13, 0xCC14, 0xCC15,
};

// By KVAX_SSL_CERT_TYPE_E.
constexpr tls::ItemType kItemTypes[] = {tls::ItemType::kCaList, tls::ItemType::kCertificate,
                                        tls::ItemType::kPskTable};

constexpr uint32_t kMaxFragmentLength = 0x4800;

// Only what these hold is followed, so a stale pointer is refused.
constinit kvax::HandleTable<KVAX_SSL_CONTEXT> contexts;
// Each table has its own lock, and no function here holds both at once.
constinit kvax::HandleTable<KVAX_SSL_CONFIG> configs;

int32_t result_of(bool done) { return done ? KVAX_SSL_OK : KVAX_SSL_FAILED; }

// The caller may pass null when it does not want the code.
void report(int32_t* error, int32_t code) {
  if (error) *error = code;
}

// The low byte of the mode is the protocol and the next byte the authentication; higher bits are
// ignored. A mode of 0x0204 gives protocol 4, DTLS 1.2, with authentication 2. One bad value
// refuses the whole configuration.
std::optional<KVAX_SSL_CONFIG> read_config(uint32_t mode, const uint8_t* ciphers, uint32_t count) {
  KVAX_SSL_CONFIG config{static_cast<uint8_t>(mode), static_cast<uint8_t>(mode >> 8)};
  if (config.protocol >= std::size(kProtocols) || config.authentication > KVAX_SSL_AUTH_MUTUAL)
    return {};
  // Checked before the loop, which would otherwise write past the suites array. A null list is
  // fine when the count is 0.
  if (count > KVAX_SSL_MAX_CIPHERS || (count != 0 && !ciphers)) return {};
  for (uint32_t i = 0; i < count; ++i) {
    // Each byte is an index into kSuites, not a suite number: 4 becomes 0x00A8, and 54 is the last
    // of the 55 entries.
    if (ciphers[i] >= std::size(kSuites)) return {};
    config.suites[i] = kSuites[ciphers[i]];
  }
  return config;
}

// The pointer is looked up before it is followed, and under the lock, so another task cannot
// delete the context in between. An unknown or null handle gives kNone.
tls::Client client_of(const KVAX_SSL_CONTEXT* handle) {
  const kvax::ScopedLock lock(contexts);
  return handle && contexts.contains(handle) ? handle->client : tls::Client::kNone;
}

// Copies under the lock, so a connection can be set up while another task changes or deletes the
// configuration.
std::optional<KVAX_SSL_CONFIG> copy_of(const KVAX_SSL_CONFIG* handle) {
  const kvax::ScopedLock lock(configs);
  return handle && configs.contains(handle) ? std::optional(*handle) : std::nullopt;
}

tls::Connection open_connection(const KVAX_SSL_CONFIG& config, tls::Client client,
                                KVAX_SOCKET socket) {
  // Relies on the DTLS protocols coming after all the TLS ones in the enumeration.
  const bool datagrams = config.protocol >= KVAX_SSL_DTLS_1_0;
  const tls::Connection connection = tls::create_connection(
      client, datagrams ? tls::Transport::kDatagram : tls::Transport::kStream);
  const bool authenticate = config.authentication != KVAX_SSL_AUTH_NONE;
  // Expiry is judged only when the calendar has been set, since without a date a good certificate
  // could look out of date. With authentication off, neither trust nor expiry is required.
  const tls::Settings settings{
      .protocol = kProtocols[config.protocol],
      .suites = config.suites,
      .require_trust = authenticate,
      .check_expiry = authenticate && kvax::calendar_is_set(),
      .calendar_zone_seconds = authenticate ? kvax::calendar_zone_seconds() : 0,
      // Without a host name the certificate must bear the address that the socket reaches, which
      // the session asks for once the server has answered: the socket may not be connected yet.
      .server_name = config.host_name,
      .max_fragment_length = kMaxFragmentLength,
  };
  // The caller receives no number for a connection that failed here and could not end it, so it is
  // ended at once.
  if (tls::configure(connection, settings) && tls::attach(connection, socket)) return connection;
  tls::shutdown(connection);
  return tls::kNoConnection;
}

// A null pointer gives an empty range, whatever size is claimed.
tls::Bytes bytes_of(const KVAX_SSL_BUFFER& buffer) {
  return {buffer.data, buffer.data ? buffer.size : 0};
}

bool store_ca_list(const KVAX_SSL_CERT_INFO& info, const char* name) {
  const uint32_t count = info.ca_list.count;
  // The count comes from the caller and must be checked before it indexes the fixed array below.
  if (count == 0 || count > KVAX_SSL_MAX_CAS) return false;
  tls::Bytes certificates[KVAX_SSL_MAX_CAS];
  for (uint32_t i = 0; i < count; ++i) {
    const KVAX_SSL_BUFFER* entry = info.ca_list.entries[i];
    // One missing or empty entry refuses the whole list, before anything is passed to the store.
    if (!entry || bytes_of(*entry).empty()) return false;
    certificates[i] = bytes_of(*entry);
  }
  return tls::store_ca_list(name, {certificates, count});
}

// Only the member that the type names is read; the others may hold anything.
bool store(const KVAX_SSL_CERT_INFO& info, const char* name) {
  switch (info.type) {
    case KVAX_SSL_CA_LIST:
      return store_ca_list(info, name);
    case KVAX_SSL_CERTIFICATE: {
      const auto& own = info.certificate;
      return tls::store_certificate(name, bytes_of(own.certificate), bytes_of(own.key),
                                    own.pass_phrase ? own.pass_phrase : "");
    }
    case KVAX_SSL_PSK_TABLE:
      return tls::store_psk_table(name, bytes_of(info.psk_table));
    default:
      return false;
  }
}

}  // namespace

KVAX_SSL_CONTEXT* kvax_ssl_create_ctxt(void) {
  auto context = kvax::try_make_unique<KVAX_SSL_CONTEXT>();
  // Three things can fail: the allocation, the platform client and the entry in the table. Each
  // ends in a null handle, and the unique pointer cleans up a context that was not added.
  const bool made = context && context->client != tls::Client::kNone;
  KVAX_SSL_CONTEXT* handle = made ? contexts.add(std::move(context)) : nullptr;
  if (!handle) KVAX_TRACE_ERROR("kvax_ssl_create_context: no alloc SSL ctxt ");
  return handle;
}

void kvax_ssl_delete_ctxt(KVAX_SSL_CONTEXT* context) { contexts.remove(context); }

KVAX_SSL_CONFIG* kvax_ssl_create_config(uint32_t mode, const uint8_t* ciphers, uint32_t count,
                                        int32_t* error) {
  const auto config = read_config(mode, ciphers, count);
  KVAX_SSL_CONFIG* handle =
      config ? configs.add(kvax::try_make_unique<KVAX_SSL_CONFIG>(*config)) : nullptr;
  // The code tells the two failures apart: settings that were refused give KVAX_SSL_BAD_SETTING,
  // and good ones that could not be stored give KVAX_SSL_FAILED.
  report(error, config ? result_of(handle) : KVAX_SSL_BAD_SETTING);
  return handle;
}

// Deletes a configuration, despite its name; contexts go through kvax_ssl_delete_ctxt. A second
// delete of the same pointer fails.
int32_t kvax_ssl_delete_context(KVAX_SSL_CONFIG* config) {
  if (!config) KVAX_TRACE_ERROR("sslContextHndl NULL");
  return result_of(configs.remove(config));
}

int32_t kvax_ssl_set_host_name(KVAX_SSL_CONFIG* config, const char* name) {
  const std::string_view text = name ? std::string_view(name) : std::string_view();
  // A name of exactly KVAX_SSL_MAX_HOST_NAME characters fits, because the array has one more place
  // for the zero.
  if (!name || text.size() > KVAX_SSL_MAX_HOST_NAME) return KVAX_SSL_FAILED;
  // Held through the copy, so copy_of cannot pick up a half-written name. Connections made earlier
  // keep the name they were given.
  const kvax::ScopedLock lock(configs);
  if (!config || !configs.contains(config)) return KVAX_SSL_FAILED;
  std::memcpy(config->host_name, text.data(), text.size());
  config->host_name[text.size()] = '\0';
  return KVAX_SSL_OK;
}

KVAX_SSL_CONNECTION kvax_ssl_secure_socket(KVAX_SSL_CONFIG* config, KVAX_SSL_CONTEXT* context,
                                           KVAX_SOCKET socket, int32_t* error) {
  // This only traces. A null configuration then fails in copy_of, and a null context reaches the
  // platform as kNone.
  if (!config || !context) KVAX_TRACE_ERROR("SSLCtxID NULL");
  const auto settings = copy_of(config);
  const tls::Connection connection =
      settings ? open_connection(*settings, client_of(context), socket) : tls::kNoConnection;
  report(error, result_of(connection != tls::kNoConnection));
  return connection;
}

int32_t kvax_ssl_connect(KVAX_SSL_CONNECTION connection) {
  const int verdict = tls::handshake(connection);
  if (verdict == tls::kTrusted) KVAX_TRACE_LOG("The certificate is trusted");
  // kTrusted is tested by itself, so success does not depend on the sign of its value.
  if (verdict >= 0 || verdict == tls::kTrusted) return KVAX_SSL_OK;
  KVAX_TRACE_ERROR("kvax_ssl_connect: the handshake failed (%d)", verdict);
  // A failed handshake ends the connection, so the number is dead afterwards and a later shutdown
  // of it reports failure.
  tls::shutdown(connection);
  return KVAX_SSL_FAILED;
}

int32_t kvax_ssl_write(KVAX_SSL_CONNECTION connection, const void* data, uint32_t size) {
  return data ? tls::write(connection, {static_cast<const uint8_t*>(data), size}) : KVAX_SSL_FAILED;
}

int32_t kvax_ssl_read(KVAX_SSL_CONNECTION connection, void* buffer, uint32_t size) {
  return buffer ? tls::read(connection, {static_cast<uint8_t*>(buffer), size}) : KVAX_SSL_FAILED;
}

int32_t kvax_ssl_shutdown(KVAX_SSL_CONNECTION connection) { return tls::shutdown(connection); }

// The structure is passed by value, but its pointers still lead to the caller's memory, which must
// stay valid during the call.
int32_t kvax_ssl_cert_store(KVAX_SSL_CERT_INFO info, const char* name) {
  return result_of(name && store(info, name));
}

int32_t kvax_ssl_cert_load(KVAX_SSL_CONTEXT* context, uint8_t type, const char* name) {
  // The type is checked before it indexes kItemTypes. A stale context is passed on as kNone.
  return result_of(name && type < std::size(kItemTypes) &&
                   tls::load_item(client_of(context), kItemTypes[type], name));
}

int32_t kvax_ssl_cert_delete(uint8_t type, const char* name) {
  return result_of(name && type < std::size(kItemTypes) &&
                   tls::delete_item(kItemTypes[type], name));
}

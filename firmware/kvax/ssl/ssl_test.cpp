// Peers that misbehave, and the checks that only the firmware's own clients switch on. The system
// tests talk to an independent server.

#include "kvax/ssl.h"

#include <mbedtls/certs.h>
#include <mbedtls/ssl.h>

#include "kvax/os/testing.h"
#include "kvax/pdp/testing.h"
#include "platform/linux/net/tls_credentials.h"
#include "platform/system.h"

namespace kvax::testing {
namespace {

namespace net = platform::net;
namespace tls = platform::tls;
using support::control;

constexpr uint16_t kPort = 4433;
constexpr int kSocketLevel = 0xFFFF;

// Unlike a C string, the size leaves out any terminating zero. The result points into the text.
KVAX_SSL_BUFFER buffer(std::string_view text) {
  return {util::as_bytes(text).data(), static_cast<uint32_t>(text.size())};
}

// The count is passed on separately from the single entry, so a test can claim more certificates
// than there are; the remaining entries are null.
int32_t store_ca(const char* name, std::string_view certificate, uint32_t count = 1) {
  const KVAX_SSL_BUFFER entry = buffer(certificate);
  return kvax_ssl_cert_store({.type = KVAX_SSL_CA_LIST, .ca_list = {count, {&entry}}}, name);
}

int32_t store_psk(std::string_view table) {
  return kvax_ssl_cert_store({.type = KVAX_SSL_PSK_TABLE, .psk_table = buffer(table)}, "keys");
}

int32_t store_own(const char* certificate, const char* key, const char* pass_phrase = nullptr) {
  return kvax_ssl_cert_store({.type = KVAX_SSL_CERTIFICATE,
                              .certificate = {buffer(certificate), buffer(key), pass_phrase}},
                             "own");
}

using Ssl = LeakCheckedTest;

TEST_F(Ssl, AConfigurationIsChecked) {
  // Index 54 is the last known cipher and 55 the first unknown one. The nine entries allow one
  // more than the limit of eight.
  const uint8_t ciphers[] = {0, 1, 2, 3, 4, 5, 6, 54, 7}, unknown = 55;
  const auto error_of = [](uint32_t mode, const uint8_t* list, uint32_t count) {
    // Starts as a value that no call returns, so an error that was never written would show.
    int32_t error = 1;
    KVAX_SSL_CONFIG* config = kvax_ssl_create_config(mode, list, count, &error);
    // A refused configuration is null, and deleting null fails. A good one can be deleted once,
    // and the next line checks that a second try is refused.
    EXPECT_EQ(kvax_ssl_delete_context(config), error == 0 ? 0 : -1);
    EXPECT_EQ(kvax_ssl_delete_context(config), -1);
    return error;
  };
  EXPECT_EQ(error_of(KVAX_SSL_MODE(4, 2), ciphers, 8), 0);
  EXPECT_EQ(error_of(KVAX_SSL_MODE(4, 2), ciphers, 9), -6);
  // Protocols run from 0 to 4, so 5 is refused; on the next line, authentication 3 lies beyond
  // mutual.
  EXPECT_EQ(error_of(KVAX_SSL_MODE(5, 0), nullptr, 0), -6);
  EXPECT_EQ(error_of(KVAX_SSL_MODE(0, 3), nullptr, 0), -6);
  EXPECT_EQ(error_of(0, &unknown, 1), -6);
  EXPECT_EQ(error_of(0, nullptr, 1), -6);
  // Takes the heap from here to the end of the test, so it must come after the checks that need
  // memory. The same good settings now give -1 rather than -6.
  const HeapHog hog;
  EXPECT_EQ(error_of(0, nullptr, 0), -1);
  EXPECT_EQ(kvax_ssl_create_ctxt(), nullptr);
}

TEST_F(Ssl, TheStoreTakesOnlyWhatItCanUse) {
  const std::string_view der =
      util::as_text({mbedtls_test_ca_crt_ec_der, mbedtls_test_ca_crt_ec_der_len});
  // A name that looks like a path is accepted as a plain name. It creates no file outside the
  // folder, and loading it by the same name works further down.
  EXPECT_EQ(store_ca("../outside", der), 0);
  EXPECT_FALSE(std::filesystem::exists(platform::host::folder() / "outside.2"));
  EXPECT_EQ(store_ca("ca", "rubbish"), -1);
  EXPECT_EQ(store_ca("", der), -1);
  // With 0 the list is empty, and with 2 the second entry is null.
  for (const uint32_t count : {0, 2, 11}) EXPECT_EQ(store_ca("ca", der, count), -1);

  // The key belongs to another certificate, so the pair is refused.
  EXPECT_EQ(store_own(mbedtls_test_cli_crt_ec, mbedtls_test_srv_key_ec), -1);
  EXPECT_EQ(store_own(mbedtls_test_ca_crt_rsa, mbedtls_test_ca_key_rsa, "wrong"), -1);
  EXPECT_EQ(store_own(mbedtls_test_ca_crt_rsa, mbedtls_test_ca_key_rsa, mbedtls_test_ca_pwd_rsa),
            0);
  // Each of these lacks a name, a colon or a valid hex key. In the last, the first line is good,
  // but one bad line refuses the whole table.
  for (const char* table : {"", "name", ":00", "name:", "name:0g", "a:00\nb"})
    EXPECT_EQ(store_psk(table), -1) << table;
  // The identity may contain colons, since the key follows the last one: here the identity is
  // urn:one and the key 00ff. Both kinds of line ending are accepted.
  EXPECT_EQ(store_psk("urn:one:00ff\r\ntwo:11\n"), 0);

  KVAX_SSL_CONTEXT* context = kvax_ssl_create_ctxt();
  EXPECT_EQ(kvax_ssl_cert_load(context, KVAX_SSL_CA_LIST, "../outside"), 0);
  // The item exists, but as a certificate. Items are found by type and name together.
  EXPECT_EQ(kvax_ssl_cert_load(context, KVAX_SSL_CA_LIST, "own"), -1);
  EXPECT_EQ(kvax_ssl_cert_delete(KVAX_SSL_CERTIFICATE, "own"), 0);
  EXPECT_EQ(kvax_ssl_cert_load(context, KVAX_SSL_CERTIFICATE, "own"), -1);
  kvax_ssl_delete_ctxt(context);
  // The keys are still in the store; the load fails because the context has been deleted.
  EXPECT_EQ(kvax_ssl_cert_load(context, KVAX_SSL_PSK_TABLE, "keys"), -1);
}

// A TCP connection whose far end belongs to the test.
class Connected : public ::testing::Test {
 protected:
  void SetUp() override {
    bring_up(1);
    ASSERT_EQ(net::bind(listener_, {.port = kPort}), 0);
    ASSERT_EQ(net::listen(listener_, 1), 0);
  }

  // Both ends are opened from one task. The connect finishes against the listening socket's queue,
  // so it does not need the accept that follows.
  void dial() {
    net::Endpoint peer{*net::IpAddress::parse(address_of(1)), kPort};
    near_ = net::open(net::Family::kIpv4, net::Type::kStream);
    ASSERT_EQ(net::connect(near_, peer), 0);
    far_ = net::accept(listener_, peer);
  }

  KVAX_SSL_CONNECTION secure(KVAX_SOCKET socket) {
    return kvax_ssl_secure_socket(config_, context_, socket, nullptr);
  }

  // Shakes hands as "localhost".
  void serve() {
    tls::Chain chain;
    tls::Key key;
    tls::Owned<mbedtls_ssl_config, mbedtls_ssl_config_init, mbedtls_ssl_config_free> config;
    tls::Owned<mbedtls_ssl_context, mbedtls_ssl_init, mbedtls_ssl_free> ssl;
    mbedtls_x509_crt_parse(&chain, mbedtls_test_srv_crt_ec_der, mbedtls_test_srv_crt_ec_der_len);
    mbedtls_pk_parse_key(&key, mbedtls_test_srv_key_ec_der, mbedtls_test_srv_key_ec_der_len,
                         nullptr, 0);
    // The defaults must come first, since they would overwrite the settings made after them.
    mbedtls_ssl_config_defaults(&config, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                MBEDTLS_SSL_PRESET_DEFAULT);
    mbedtls_ssl_conf_own_cert(&config, &chain, &key);
    mbedtls_ssl_conf_rng(
        &config,
        [](void*, uint8_t* out, size_t size) {
          // The comma makes the callback return 0, which Mbed TLS takes as success.
          return platform::random_bytes({out, size}), 0;
        },
        nullptr);
    mbedtls_ssl_setup(&ssl, &config);
    // Works directly on the far socket and does not own it. When this function returns, the TLS
    // state is freed without a closing alert and the socket stays open, so a test can then send
    // raw bytes on it.
    mbedtls_ssl_set_bio(
        &ssl, &far_,
        [](void* socket, const uint8_t* data, size_t size) {
          return net::send(*static_cast<net::Socket*>(socket), {data, size});
        },
        [](void* socket, uint8_t* data, size_t size) {
          return net::receive(*static_cast<net::Socket*>(socket), {data, size});
        },
        nullptr);
    // The result is not checked here; the client's verdict tells how the handshake went.
    mbedtls_ssl_handshake(&ssl);
  }

  const net::Socket listener_ = net::open(net::Family::kIpv4, net::Type::kStream);
  net::Socket near_ = net::kNoSocket, far_ = net::kNoSocket;
  KVAX_SSL_CONTEXT* context_ = kvax_ssl_create_ctxt();
  // Authentication is off, so the handshake can succeed without a CA in the context.
  KVAX_SSL_CONFIG* config_ =
      kvax_ssl_create_config(KVAX_SSL_MODE(KVAX_SSL_TLS_1_2, 0), nullptr, 0, nullptr);
};

TEST_F(Connected, ABadPeerFailsTheHandshakeAndEndsTheConnection) {
  const std::function<void()> kPeers[] = {
      [] {},  // Silent.
      [this] { net::close(far_); },
      [this] { net::send(far_, util::as_bytes("HTTP/1.1 400 Bad Request\r\n\r\n")); },
  };
  for (const auto& misbehave : kPeers) {
    dial();
    const KVAX_SSL_CONNECTION connection = secure(near_);
    ASSERT_GT(connection, 0);
    // Before the handshake there are no keys, and data must be refused rather than sent in the
    // clear.
    EXPECT_EQ(kvax_ssl_write(connection, "clear", 5), -1);
    misbehave();
    EXPECT_EQ(kvax_ssl_connect(connection), -1);
    // The failed connect has already ended the connection, so there is nothing left to shut down.
    EXPECT_EQ(kvax_ssl_shutdown(connection), -1);
  }
  EXPECT_EQ(secure(0), 0);
  // The first number counts clients, here the one in the fixture's context, and the second counts
  // connections.
  EXPECT_EQ(control("count tls"), "1 0");
}

// Ends the connection with a reset rather than a close.
void reset(net::Socket& socket) {
  // Lingering switched on with a time of zero makes close drop the connection with a reset.
  const net::Linger abort{1, 0};
  net::set_option(socket, kSocketLevel, net::Option::kLinger, &abort, sizeof abort);
  net::close(socket);
}

TEST_F(Connected, APeerThatResetsOrSendsRubbishLeavesNothingBehind) {
  // Both baselines are taken before the first dial, and each round closes all that it opens, so
  // they must match exactly at the end.
  const size_t heap = heap_usage().available;
  const std::string sockets = control("count sockets");
  const std::function<void()> kBreaks[] = {
      [this] { reset(far_); },
      [this] { net::send(far_, util::as_bytes("HTTP/1.1 400 Bad Request\r\n\r\n")); },
      // An application record whose authentication cannot hold.
      [this] {
        // The header announces 0x0020 bytes, which are the 32 letters after it. Its length of 5 is
        // given explicitly because the header contains a zero byte that would cut the string
        // short.
        net::send(far_,
                  util::as_bytes(std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, 'x')));
      },
  };
  for (const auto& misbehave : kBreaks) {
    // In the handshake: the connection is gone.
    dial();
    KVAX_SSL_CONNECTION connection = secure(near_);
    ASSERT_GT(connection, 0);
    misbehave();
    EXPECT_EQ(kvax_ssl_connect(connection), KVAX_SSL_FAILED);
    char bytes[16];
    // The connection number is dead after the failed handshake, so a read is refused too.
    EXPECT_EQ(kvax_ssl_read(connection, bytes, sizeof bytes), KVAX_SSL_FAILED);
    net::close(near_);
    net::close(far_);

    // After it: the read fails, and the connection still ends as usual.
    dial();
    Task server;
    const auto body = [this] { serve(); };
    // The server needs its own task, because the handshake only ends when both sides take turns.
    ASSERT_TRUE(server.create(above_test(), body));
    connection = secure(near_);
    ASSERT_EQ(kvax_ssl_connect(connection), KVAX_SSL_OK);
    // The server must be done with the far socket first, or the bad bytes could mix with its
    // handshake.
    ASSERT_TRUE(support::eventually([&] { return !server.alive(); }));
    misbehave();
    EXPECT_EQ(kvax_ssl_read(connection, bytes, sizeof bytes), KVAX_SSL_FAILED);
    kvax_ssl_shutdown(connection);
    net::close(near_);
    net::close(far_);
  }
  EXPECT_EQ(control("count tls"), "1 0");
  EXPECT_EQ(control("count sockets"), sockets);
  EXPECT_EQ(heap_usage().available, heap);
}

TEST_F(Connected, AContextCanBeDeletedUnderAWaitingRead) {
  dial();
  Task server, reader;
  const auto body = [this] { serve(); };
  ASSERT_TRUE(server.create(above_test(), body));
  const KVAX_SSL_CONNECTION connection = secure(near_);
  ASSERT_EQ(kvax_ssl_connect(connection), 0);

  char byte;
  // Set once the handshake is over, so it limits only the reads. A timeout gives
  // KVAX_SSL_WOULD_BLOCK and leaves the connection usable, as the second read needs.
  net::set_option(near_, net::Option::kReceiveTimeout, 1000);
  EXPECT_EQ(kvax_ssl_read(connection, &byte, 1), KVAX_SSL_WOULD_BLOCK);
  int32_t result = 0;
  const auto read = [&] { result = kvax_ssl_read(connection, &byte, 1); };
  ASSERT_TRUE(reader.create(above_test(), read));
  // The reader is inside its read at this point, and the client disappears under it.
  kvax_ssl_delete_ctxt(context_);
  // Longer than the receive timeout of 1000, so the read has returned before its result is checked
  // and before the variables that it refers to go out of scope.
  sleep_ms(2000);
  EXPECT_EQ(result, -1);
  // Deleting the context has removed the client and, with no shutdown call, its connection as
  // well.
  EXPECT_EQ(control("count tls"), "0 0");
}

TEST_F(Connected, ThePlatformCanCheckTheServersName) {
  // Uses the platform directly, because kvax_ssl_connect reduces the verdict to success or failure
  // and would hide kWrongName.
  const tls::Client client = tls::create_client();
  ASSERT_EQ(store_ca("ca", mbedtls_test_ca_crt_ec), 0);
  ASSERT_TRUE(tls::load_item(client, tls::ItemType::kCaList, "ca"));
  // Without a name the certificate must bear the address that the socket reached, and the test
  // server's bears none.
  for (const auto& [name, verdict] : {std::pair{"localhost", tls::kTrusted},
                                      {"", tls::kWrongName},
                                      {"other.test", tls::kWrongName}}) {
    dial();
    Task server;
    const auto body = [this] { serve(); };
    ASSERT_TRUE(server.create(above_test(), body));
    const tls::Connection connection = tls::create_connection(client, tls::Transport::kStream);
    ASSERT_TRUE(tls::configure(connection, {.require_trust = true, .server_name = name}));
    ASSERT_TRUE(tls::attach(connection, near_));
    EXPECT_EQ(tls::handshake(connection), verdict) << name;
    // The next round replaces the far socket, so the server task must have finished with it.
    EXPECT_TRUE(support::eventually([&] { return !server.alive(); }));
  }
}

TEST_F(Connected, DtlsRepeatsItsHelloAndGivesUp) {
  UdpPeer peer;
  const net::Socket socket = net::open(net::Family::kIpv4, net::Type::kDatagram);
  // Connecting a datagram socket only fixes the peer's address and sends nothing, so the hellos
  // are the first traffic.
  ASSERT_EQ(net::connect(socket, {*net::IpAddress::parse("127.0.0.1"), peer.port()}), 0);
  config_ = kvax_ssl_create_config(KVAX_SSL_MODE(KVAX_SSL_DTLS_1_2, 0), nullptr, 0, nullptr);
  // The peer never answers, so the handshake repeats its hello until it gives up.
  EXPECT_EQ(kvax_ssl_connect(secure(socket)), -1);
  // Counts datagrams that begin with 0x16, the record type of a handshake message, until something
  // else or nothing arrives.
  int hellos = 0;
  while (peer.receive().starts_with('\x16')) ++hellos;
  EXPECT_GE(hellos, 6);
}

}  // namespace
}  // namespace kvax::testing

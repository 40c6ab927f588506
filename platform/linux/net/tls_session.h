// One TLS or DTLS connection, as the TLS library runs it over a socket.
#pragma once

#include <mbedtls/ssl.h>

#include <optional>

#include "platform/kernel.h"
#include "platform/linux/net/tls_credentials.h"

namespace platform::tls {

class Session {
 public:
  explicit Session(Transport transport) : transport_(transport) {}

  bool configure(const Settings& settings);
  bool attach(net::Socket socket);

  int handshake(const Credentials& credentials);
  int write(Bytes data);
  int read(std::span<uint8_t> buffer);
  void say_goodbye();
  // Fails the calls that are waiting, once they wake.
  void detach() { socket_ = net::kNoSocket; }

 private:
  enum class State { kNew, kConfigured, kShakingHands, kEstablished, kBroken };

  bool present(const Credentials& credentials);
  int verdict(int result) const;
  // The address that the certificate must bear when the server has no host name.
  std::optional<net::IpAddress> server_address() const;

  // The library's callbacks.
  static int send(void* session, const uint8_t* data, size_t size);
  static int receive(void* session, uint8_t* buffer, size_t size, uint32_t timeout_ms);
  static void set_timer(void* session, uint32_t intermediate_ms, uint32_t final_ms);
  static int get_timer(void* session);
  static int verify(void* session, mbedtls_x509_crt* certificate, int depth, uint32_t* flags);

  Transport transport_;
  State state_ = State::kNew;
  net::Socket socket_ = net::kNoSocket;
  bool require_trust_ = false;
  bool check_expiry_ = false;
  int32_t calendar_zone_seconds_ = 0;
  std::string server_name_;                  // A host name; empty for none or for an address.
  std::optional<net::IpAddress> server_ip_;  // The address that the server was named by.
  std::vector<int> suites_;
  uint64_t handshake_end_ms_ = 0;
  uint32_t receive_timeout_ms_ = 0;  // The socket's, 0 for none.
  uint64_t timer_intermediate_ms_ = 0;
  uint64_t timer_final_ms_ = 0;  // 0 while the timer is off.

  Chain authorities_;
  Chain own_chain_;
  Key own_key_;
  Owned<mbedtls_ssl_config, mbedtls_ssl_config_init, mbedtls_ssl_config_free> config_;
  Owned<mbedtls_ssl_context, mbedtls_ssl_init, mbedtls_ssl_free> ssl_;
};

}  // namespace platform::tls

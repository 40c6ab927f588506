/*
 * Runs the client side of TLS or DTLS with mbedTLS over a socket of the net layer. A session is
 * configured, given a socket and then shaken hands with, after which it can be read and written;
 * `state_` enforces that order, and a broken session stays broken. The library does its input,
 * output, timing and certificate checks through the static callbacks, which get the session as
 * their context. Certificate problems are gathered as flags during the handshake and turned into
 * the caller's result by verdict().
 */
#include "platform/linux/net/tls_session.h"

#include <mbedtls/net_sockets.h>

#include <algorithm>
#include <tuple>

#include "platform/calendar.h"
#include "platform/linux/log.h"
#include "platform/system.h"

namespace platform::tls {
namespace {

// Limits the whole handshake, and separately each wait for room in send().
constexpr uint32_t kPatienceMs = 60'000;
constexpr uint32_t kExpiryFlags = MBEDTLS_X509_BADCERT_EXPIRED | MBEDTLS_X509_BADCERT_FUTURE;

struct Version {
  Protocol protocol;
  Transport transport;
  int minor;
};

constexpr Version kVersions[] = {
    {Protocol::kTls10, Transport::kStream, MBEDTLS_SSL_MINOR_VERSION_1},
    {Protocol::kTls11, Transport::kStream, MBEDTLS_SSL_MINOR_VERSION_2},
    {Protocol::kTls12, Transport::kStream, MBEDTLS_SSL_MINOR_VERSION_3},
    {Protocol::kDtls10, Transport::kDatagram, MBEDTLS_SSL_MINOR_VERSION_2},
    {Protocol::kDtls12, Transport::kDatagram, MBEDTLS_SSL_MINOR_VERSION_3},
};

constexpr uint64_t kMsPerSecond = 1000;

// The library would judge dates by the host's clock; the module's calendar is the one that counts.
// It keeps local time, and the certificate's dates are UTC.
uint32_t date_flags(const mbedtls_x509_crt& certificate, int32_t zone_seconds) {
  const int64_t local = static_cast<int64_t>(gps_time_ms() / kMsPerSecond);
  // The zone is what local time is ahead of UTC: local 7200 with zone 3600 gives 3600. Local 1000
  // would give -2600, which is held at 0 because the conversion to unsigned would turn it into a
  // far future date.
  const CalendarTime now =
      from_gps_seconds(static_cast<uint64_t>(std::max<int64_t>(local - zone_seconds, 0)));
  const auto moment = [](const mbedtls_x509_time& time) {
    return std::tuple(time.year, time.mon, time.day, time.hour, time.min, time.sec);
  };
  // Tuples compare from the year down to the second. Both ends of the validity period count as
  // valid.
  const auto present = std::tuple(int{now.year}, int{now.month}, int{now.day}, int{now.hour},
                                  int{now.minute}, int{now.second});
  uint32_t flags = 0;
  if (present < moment(certificate.valid_from)) flags |= MBEDTLS_X509_BADCERT_FUTURE;
  if (present > moment(certificate.valid_to)) flags |= MBEDTLS_X509_BADCERT_EXPIRED;
  return flags;
}

constexpr unsigned char kIpAddressTag = MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_X509_SAN_IP_ADDRESS;

// An address is matched by the certificate's address entries only, byte for byte; its common name
// and DNS names are for host names.
bool bears_address(const mbedtls_x509_crt& certificate, const net::IpAddress& address) {
  const std::span<const uint8_t> wanted = address.bytes();
  // The first entry is part of the certificate itself. Without alternative names it is all zero,
  // and its tag matches nothing.
  for (const mbedtls_x509_sequence* entry = &certificate.subject_alt_names; entry != nullptr;
       entry = entry->next) {
    const mbedtls_x509_buf& name = entry->buf;
    if (name.tag == kIpAddressTag && name.len == wanted.size() &&
        std::equal(wanted.begin(), wanted.end(), name.p)) {
      return true;
    }
  }
  return false;
}

int make_random(void*, uint8_t* bytes, size_t size) {
  random_bytes({bytes, size});
  return 0;
}

// Terminated by 0, as the library wants it. Empty for the defaults.
std::vector<int> known_suites(std::span<const uint16_t> wanted) {
  // True for an empty list as well, so no ids and only zeros both mean the defaults.
  if (std::all_of(wanted.begin(), wanted.end(), [](int id) { return id == 0; })) return {};
  std::vector<int> suites;
  // The lookup gives null for an id the library doesn't know, which drops it. If none is known,
  // only the terminator remains, and configure() recognises that by the size of 1.
  std::copy_if(wanted.begin(), wanted.end(), std::back_inserter(suites),
               mbedtls_ssl_ciphersuite_from_id);
  suites.push_back(0);
  return suites;
}

// Only 512, 1024, 2048 and 4096 can be asked for.
uint8_t fragment_code(uint32_t length) {
  // The codes run from 1 to 4, so 1024 is 256 << 2 and gives code 2. A length such as 1000 matches
  // none and leaves the extension unused.
  for (uint8_t code = MBEDTLS_SSL_MAX_FRAG_LEN_512; code <= MBEDTLS_SSL_MAX_FRAG_LEN_4096; ++code) {
    if (length == 256U << code) return code;
  }
  return MBEDTLS_SSL_MAX_FRAG_LEN_NONE;
}

}  // namespace

// Works once. After a failure the state is still kNew, so the caller may try again with other
// settings.
bool Session::configure(const Settings& settings) {
  const Version* version =
      std::find_if(std::begin(kVersions), std::end(kVersions), [&](const Version& each) {
        return each.protocol == settings.protocol && each.transport == transport_;
      });
  if (state_ != State::kNew || version == std::end(kVersions)) return false;
  suites_ = known_suites(settings.suites);
  // Suites were asked for but none is known. Going on with the defaults would offer suites that
  // the caller did not choose.
  if (suites_.size() == 1) return false;

  const int transport = transport_ == Transport::kStream ? MBEDTLS_SSL_TRANSPORT_STREAM
                                                         : MBEDTLS_SSL_TRANSPORT_DATAGRAM;
  // This fills in the whole configuration, so the specific settings must come after it.
  if (mbedtls_ssl_config_defaults(&config_, MBEDTLS_SSL_IS_CLIENT, transport,
                                  MBEDTLS_SSL_PRESET_DEFAULT) != 0) {
    return false;
  }
  // Equal limits pin the one version asked for; nothing lower or higher is negotiated.
  mbedtls_ssl_conf_min_version(&config_, MBEDTLS_SSL_MAJOR_VERSION_3, version->minor);
  mbedtls_ssl_conf_max_version(&config_, MBEDTLS_SSL_MAJOR_VERSION_3, version->minor);
  // The library keeps the pointer and not a copy, which is why the list is a member.
  if (!suites_.empty()) mbedtls_ssl_conf_ciphersuites(&config_, suites_.data());
  if (settings.negotiate_fragment_length)
    mbedtls_ssl_conf_max_frag_len(&config_, fragment_code(settings.max_fragment_length));
  mbedtls_ssl_conf_rng(&config_, make_random, nullptr);
  // The configuration holds `this`, so a session must stay at its address.
  mbedtls_ssl_conf_verify(&config_, verify, this);
  mbedtls_ssl_conf_authmode(
      &config_, settings.require_trust ? MBEDTLS_SSL_VERIFY_REQUIRED : MBEDTLS_SSL_VERIFY_NONE);

  require_trust_ = settings.require_trust;
  check_expiry_ = settings.check_expiry;
  calendar_zone_seconds_ = settings.calendar_zone_seconds;
  // A literal address is never sent as the server's name, and the library checks only host names.
  server_ip_ = net::IpAddress::parse(settings.server_name);
  // Empty for a literal address and also when no name was given; verify() then compares addresses
  // itself.
  server_name_ = server_ip_ ? std::string_view() : settings.server_name;
  state_ = State::kConfigured;
  return true;
}

// The local name is thrown away: asking for it only tests the handle. On failure the former socket
// stays.
bool Session::attach(net::Socket socket) {
  net::Endpoint local;
  if (net::local_name(socket, local) != 0) return false;
  socket_ = socket;
  return true;
}

// Hands the client's items to the library, which keeps pointers to the parsed chains and key; they
// are therefore members. One item that fails to parse fails the handshake.
bool Session::present(const Credentials& credentials) {
  for (const std::string& list : credentials.ca_lists) {
    if (!parse_certificates(list, authorities_)) return false;
  }
  if (!credentials.ca_lists.empty()) mbedtls_ssl_conf_ca_chain(&config_, &authorities_, nullptr);

  if (const std::string& own = credentials.certificate; !own.empty()) {
    if (!parse_certificates(own, own_chain_) || !parse_key(own, "", own_key_)) return false;
    if (mbedtls_ssl_conf_own_cert(&config_, &own_chain_, &own_key_) != 0) return false;
  }
  // Only the first key of the table is used. A table that is empty or malformed counts as having
  // no key and isn't an error here. The library copies the key and identity, so the local list may
  // go.
  const auto keys = parse_psk_table(credentials.psk_table);
  return keys.empty() ||
         mbedtls_ssl_conf_psk(&config_, bytes_of(keys[0].key), keys[0].key.size(),
                              bytes_of(keys[0].identity), keys[0].identity.size()) == 0;
}

int Session::handshake(const Credentials& credentials) {
  // Asking again after success repeats the verdict without any traffic.
  if (state_ != State::kConfigured) return state_ == State::kEstablished ? verdict(0) : kFailed;
  // Set beforehand, so that each early return leaves a session that can't be used or set up again.
  state_ = State::kBroken;
  // The credentials are read only here, before the first call that may switch threads, because
  // another thread could then free their client.
  if (!present(credentials) || mbedtls_ssl_setup(&ssl_, &config_) != 0) return kFailed;
  if (mbedtls_ssl_set_hostname(&ssl_, server_name_.empty() ? nullptr : server_name_.c_str()) != 0)
    return kFailed;
  // The plain receive callback is left null, so the library uses the one with a time-out, which
  // DTLS needs for repeating flights.
  mbedtls_ssl_set_bio(&ssl_, this, send, nullptr, receive);
  mbedtls_ssl_set_timer_cb(&ssl_, this, set_timer, get_timer);

  state_ = State::kShakingHands;
  handshake_end_ms_ = uptime_ms() + kPatienceMs;
  // Stays 0 if the option can't be read, which receive() takes as no limit of its own.
  int32_t receive_timeout = 0;
  net::get_option(socket_, net::kSocketLevel, net::Option::kReceiveTimeout, &receive_timeout,
                  sizeof receive_timeout);
  receive_timeout_ms_ = static_cast<uint32_t>(std::max(receive_timeout, 0));
  // receive() asks for another round after an empty datagram or when nothing was there after all.
  // The loop still ends, because receive() fails once the handshake's time is up.
  int result = MBEDTLS_ERR_SSL_WANT_READ;
  while (result == MBEDTLS_ERR_SSL_WANT_READ) result = mbedtls_ssl_handshake(&ssl_);
  state_ = result == 0 ? State::kEstablished : State::kBroken;
  if (result != 0) host::log("TLS handshake failed: -0x%04X", static_cast<unsigned>(-result));
  return verdict(result);
}

int Session::verdict(int result) const {
  // A handshake by pre-shared key has no peer certificate, so it gives 0 and not kTrusted even
  // where trust is required.
  if (result == 0) return require_trust_ && mbedtls_ssl_get_peer_cert(&ssl_) ? kTrusted : 0;
  if (result != MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) return kFailed;
  const uint32_t flags = mbedtls_ssl_get_verify_result(&ssl_);
  // Any other problem outranks dates and names: a certificate that is expired and also from an
  // unknown authority gives kFailed.
  if (flags & ~(kExpiryFlags | MBEDTLS_X509_BADCERT_CN_MISMATCH)) return kFailed;
  if (!(flags & kExpiryFlags)) return kWrongName;
  return flags & MBEDTLS_X509_BADCERT_CN_MISMATCH ? kExpiredAndWrongName : kExpired;
}

int Session::write(Bytes data) {
  if (state_ != State::kEstablished) return kFailed;
  // The library may take only part at a time: with a limit of 4096, 10000 bytes go as 4096, 4096
  // and 1808. Empty data sends nothing and returns 0.
  for (Bytes rest = data; !rest.empty();) {
    const int sent = mbedtls_ssl_write(&ssl_, rest.data(), rest.size());
    // A datagram that is too long is refused before anything is changed.
    if (sent < 0 && sent != MBEDTLS_ERR_SSL_BAD_INPUT_DATA) state_ = State::kBroken;
    if (sent < 0) return kFailed;
    rest = rest.subspan(sent);
  }
  return static_cast<int>(data.size());
}

int Session::read(std::span<uint8_t> buffer) {
  if (state_ != State::kEstablished) return kFailed;
  const int result = mbedtls_ssl_read(&ssl_, buffer.data(), buffer.size());
  // Nothing to read yet is no failure, so the session stays established and the caller may try
  // again.
  if (result == MBEDTLS_ERR_SSL_WANT_READ) return kWouldBlock;
  if (result == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) return 0;
  if (result < 0) state_ = State::kBroken;
  // Counts pass through, and the library's own negative codes all become kFailed.
  return std::max(result, kFailed);
}

void Session::say_goodbye() {
  if (state_ == State::kEstablished) mbedtls_ssl_close_notify(&ssl_);
}

// Half a record would ruin the stream, so this waits for room even on a non-blocking socket.
int Session::send(void* session, const uint8_t* data, size_t size) {
  // A reference and not a copy, so each round sees the session's present socket even if it changed
  // during select().
  const net::Socket& socket = static_cast<Session*>(session)->socket_;
  for (;;) {
    const int sent = net::send(socket, {data, size}, net::kDontWait);
    if (sent >= 0) return sent;
    if (net::last_error(socket) != net::Error::kWouldBlock) return MBEDTLS_ERR_NET_SEND_FAILED;
    if (net::select(socket, net::Watch::kWritable, kPatienceMs) <= 0)
      return MBEDTLS_ERR_NET_SEND_FAILED;
  }
}

// `timeout_ms` is when DTLS wants to repeat its last flight; 0 is never.
int Session::receive(void* session, uint8_t* buffer, size_t size, uint32_t timeout_ms) {
  const Session& self = *static_cast<Session*>(session);
  // Only the handshake waits here. Afterwards the receive below follows the socket's own blocking
  // mode and time-out.
  if (self.state_ == State::kShakingHands) {
    const uint64_t now = uptime_ms();
    if (now >= self.handshake_end_ms_) return MBEDTLS_ERR_NET_RECV_FAILED;
    // Each flight of the server's is awaited as long as the socket waits for a receive.
    auto patience = static_cast<uint32_t>(self.handshake_end_ms_ - now);
    if (self.receive_timeout_ms_ != 0) patience = std::min(patience, self.receive_timeout_ms_);
    // With 60000 ms left, a socket time-out of 10000 and a `timeout_ms` of 1000, the wait is 1000
    // and then the flight is repeated. With a `timeout_ms` of 15000 the 10000 run out first and
    // the handshake fails.
    const bool repeat_due = timeout_ms != 0 && timeout_ms < patience;
    const int ready =
        net::select(self.socket_, net::Watch::kReadable, repeat_due ? timeout_ms : patience);
    if (ready == 0 && repeat_due) return MBEDTLS_ERR_SSL_TIMEOUT;
    if (ready <= 0) return MBEDTLS_ERR_NET_RECV_FAILED;
  }
  const int count = net::receive(self.socket_, {buffer, size});
  // An empty datagram is not the end of anything.
  if (count == 0 && self.transport_ == Transport::kDatagram) return MBEDTLS_ERR_SSL_WANT_READ;
  // On a stream, 0 passes through as the end of the data. Whatever arrives after the session has
  // lost its socket is dropped.
  if (count >= 0 && self.socket_ != net::kNoSocket) return count;
  const bool would_block = net::last_error(self.socket_) == net::Error::kWouldBlock;
  return would_block ? MBEDTLS_ERR_SSL_WANT_READ : MBEDTLS_ERR_NET_RECV_FAILED;
}

// Both delays are stored as points in time. A final delay of 0 switches the timer off, whatever
// the intermediate one is.
void Session::set_timer(void* session, uint32_t intermediate_ms, uint32_t final_ms) {
  Session& self = *static_cast<Session*>(session);
  self.timer_intermediate_ms_ = uptime_ms() + intermediate_ms;
  self.timer_final_ms_ = final_ms != 0 ? uptime_ms() + final_ms : 0;
}

// -1 while it is off, else how many of its two delays have passed.
int Session::get_timer(void* session) {
  const Session& self = *static_cast<Session*>(session);
  if (self.timer_final_ms_ == 0) return -1;
  // With delays of 250 and 1000, this gives 0 after 100 ms, 1 after 500 and 2 from 1000 on.
  return (uptime_ms() >= self.timer_intermediate_ms_) + (uptime_ms() >= self.timer_final_ms_);
}

// Called for each certificate of the chain. It returns 0 even when something is wrong, since
// another value would abort the check; problems are left in the flags for verdict().
int Session::verify(void* session, mbedtls_x509_crt* certificate, int depth, uint32_t* flags) {
  const Session& self = *static_cast<Session*>(session);
  *flags &= ~kExpiryFlags;
  if (self.check_expiry_) *flags |= date_flags(*certificate, self.calendar_zone_seconds_);
  constexpr int kServerDepth = 0;
  // Only the server's own certificate must bear the address, not the authorities above it. Where
  // there is a host name, the library has compared it already.
  if (depth == kServerDepth && self.require_trust_ && self.server_name_.empty()) {
    // If the peer's address can't be found, that counts as a mismatch.
    const std::optional<net::IpAddress> address = self.server_address();
    if (!address || !bears_address(*certificate, *address))
      *flags |= MBEDTLS_X509_BADCERT_CN_MISMATCH;
  }
  return 0;
}

// Asked once the server's certificate has come: the socket may have been given to the session
// before it was connected, and by now it has reached the server.
std::optional<net::IpAddress> Session::server_address() const {
  // The address that was configured takes precedence over the one the socket is connected to.
  if (server_ip_) return server_ip_;
  net::Endpoint peer;
  return net::peer_name(socket_, peer) == 0 ? std::optional(peer.ip) : std::nullopt;
}

}  // namespace platform::tls

// A customer program's TLS against openssl s_server, with certificates that openssl makes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "kvax/pdp/testing.h"
#include "kvax/ssl.h"
#include "support/network/peer_process.h"
#include "support/program_test.h"

namespace kvax::testing {
namespace {

using support::network::HostFolder;

// The test passes no ports to the program, so these must agree with the ones it dials.
constexpr uint16_t kTlsPort = 4433;
constexpr uint16_t kMutualPort = 4434;
constexpr uint16_t kDtlsPort = 4435;
// Goes both into the stored key table and to the DTLS server, so the two ends hold the same key.
constexpr char kKey[] = "5365637265742d4b6579";

// Reads up to the end of the stream without asking for a size, which also suits files under /proc.
// A file that cannot be opened gives an empty string.
std::string read_host_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A CA, a server certificate that it signs, and a CA that signs nothing.
void make_certificates(const std::filesystem::path& folder) {
  const std::string at = folder.string() + "/";
  const std::string openssl = "/usr/bin/openssl ";
  const std::string quiet = " >/dev/null 2>&1";
  // The order matters: a CA must exist before it signs, and a request before it is signed. Both
  // the server and the device certificate are signed by the first CA.
  for (const std::string& command : {
           "req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=ca -keyout " + at + "ca.key -out " +
               at + "ca.pem",
           "req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=wrong -keyout " + at +
               "wrong.key -out " + at + "wrong.pem",
           "req -newkey rsa:2048 -nodes -subj /CN=server -keyout " + at + "server.key -out " + at +
               "server.csr",
           "x509 -req -days 2 -in " + at + "server.csr -CA " + at + "ca.pem -CAkey " + at +
               "ca.key -CAcreateserial -out " + at + "server.pem",
           "req -newkey rsa:2048 -nodes -subj /CN=device -keyout " + at + "device.key -out " + at +
               "device.csr",
           "x509 -req -days 2 -in " + at + "device.csr -CA " + at + "ca.pem -CAkey " + at +
               "ca.key -CAcreateserial -out " + at + "device.pem",
       }) {
    // The output of openssl is discarded, so the failing command is shown instead.
    ASSERT_EQ(std::system((openssl + command + quiet).c_str()), 0) << command;
  }
}

// Probes by opening a TCP connection and closing it without a TLS handshake. The server drops such
// a connection and goes on listening.
bool accepts(const std::string& host, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{AF_INET, htons(port), {}, {}};
  inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// Whether a UDP socket of the host is bound to the address and port, as /proc/net/udp shows them.
bool udp_bound(const std::string& host, uint16_t port) {
  in_addr address{};
  inet_pton(AF_INET, host.c_str(), &address);
  // Eight digits, a colon, four digits, a space and the terminating zero take 15 bytes.
  char local[16];
  // The kernel prints the address as the raw 32-bit value, so s_addr goes in without a byte swap,
  // while the port is in host order: 4435 is shown as 1153. A trial connect would prove nothing
  // here, since connecting a UDP socket succeeds with no listener.
  std::snprintf(local, sizeof local, "%08X:%04X ", address.s_addr, port);
  return read_host_file("/proc/net/udp").find(local) != std::string::npos;
}

// The size includes the terminating zero. The result points into the text, which must outlive it,
// so do not pass a temporary whose buffer is used later.
KVAX_SSL_BUFFER buffer_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size() + 1)};
}

// Stores a list of one CA. The entry and the text need to last only for the call.
int32_t store_ca(const char* name, const std::string& pem) {
  const KVAX_SSL_BUFFER entry{reinterpret_cast<const uint8_t*>(pem.data()),
                              static_cast<uint32_t>(pem.size() + 1)};
  return kvax_ssl_cert_store({.type = KVAX_SSL_CA_LIST, .ca_list = {1, {&entry}}}, name);
}

TEST(Programs, TlsAndDtlsTrustOnlyTheRightCredentials) {
  platform::host::set_clock_speed(1);
  bring_up(1);
  HostFolder folder;
  make_certificates(folder.path());
  // The CA is stored before a restart, and the program finds it after.
  const std::string ca_pem = read_host_file(folder.path() / "ca.pem");
  EXPECT_FALSE(support::run_until_power_cut(0, [&] { EXPECT_EQ(store_ca("ca", ca_pem), 0); }));
  // None of the servers has a certificate from this CA, so trusting it alone must make their
  // verification fail.
  ASSERT_EQ(store_ca("wrong", read_host_file(folder.path() / "wrong.pem")), 0);

  const std::string device = read_host_file(folder.path() / "device.pem");
  const std::string device_key = read_host_file(folder.path() / "device.key");
  // The certificate and its key are stored together as one item. The key was made without
  // encryption, hence the null pass phrase.
  ASSERT_EQ(
      kvax_ssl_cert_store({.type = KVAX_SSL_CERTIFICATE,
                           .certificate = {buffer_of(device), buffer_of(device_key), nullptr}},
                          "own"),
      0);
  // An entry is the identity, a colon and the key in hex. The identity must be the one given to
  // the DTLS server below. Unlike the certificates, the table is passed without its terminating
  // zero.
  const std::string keys = std::string("device:") + kKey;
  ASSERT_EQ(kvax_ssl_cert_store({.type = KVAX_SSL_PSK_TABLE,
                                 .psk_table = {reinterpret_cast<const uint8_t*>(keys.data()),
                                               static_cast<uint32_t>(keys.size())}},
                                "keys"),
            0);

  // The address of cid 9 is this module's own, so the fixed ports are free.
  std::string host = address_of(1);
  // Keeps everything up to the last dot and puts 9 in place of the final number.
  host = host.substr(0, host.rfind('.')) + ".9";
  const auto at = [&](uint16_t port) { return host + ":" + std::to_string(port); };
  const std::string cert = (folder.path() / "server.pem").string();
  const std::string key = (folder.path() / "server.key").string();
  const std::string ca = (folder.path() / "ca.pem").string();
  using support::network::PeerProcess;
  const std::string openssl = "/usr/bin/openssl";
  // With -rev the server sends each line back reversed, so a reply cannot be confused with an echo
  // of what was sent.
  PeerProcess tls({openssl, "s_server", "-quiet", "-rev", "-tls1_2", "-accept", at(kTlsPort),
                   "-cert", cert, "-key", key},
                  kTlsPort);
  // The capital -Verify makes a client certificate compulsory, and it must lead to the CA that
  // signed the device's.
  PeerProcess mutual({openssl, "s_server", "-quiet", "-rev", "-tls1_2", "-accept", at(kMutualPort),
                      "-cert", cert, "-key", key, "-Verify", "1", "-CAfile", ca},
                     kMutualPort);
  // No certificate takes part: the shared key alone proves both ends, and the cipher list leaves
  // one suite to agree on.
  PeerProcess dtls({openssl, "s_server", "-quiet", "-dtls1_2", "-accept", at(kDtlsPort), "-nocert",
                    "-psk", kKey, "-psk_identity", "device", "-cipher", "PSK-AES128-GCM-SHA256"},
                   kDtlsPort);
  // The servers are separate processes that need time to start. Were the program run at once, a
  // refused connection could look like a failed TLS check.
  ASSERT_TRUE(support::eventually([&] {
    return accepts(host, kTlsPort) && accepts(host, kMutualPort) && udp_bound(host, kDtlsPort);
  }));

  support::Program("ssl_checks").expect_pass();
  // This trace is written only for a verified certificate, so a handshake that succeeds without
  // verification does not add to the count.
  EXPECT_EQ(support::trace_count("The certificate is trusted"), 2U);
  // The text is only the start of the trace, which goes on with the verdict number.
  EXPECT_EQ(support::trace_count("kvax_ssl_connect: the handshake failed"), 3U);
}

}  // namespace
}  // namespace kvax::testing

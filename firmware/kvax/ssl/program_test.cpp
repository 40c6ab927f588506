// A customer program's TLS against openssl s_server, with certificates that openssl makes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>

#include "kvax/pdp/testing.h"
#include "kvax/ssl.h"
#include "support/network/peer_process.h"
#include "support/program_test.h"

namespace kvax::testing {
namespace {

using support::network::HostFolder;

constexpr uint16_t kServerPort = 4433;

std::string read_host_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A CA, a server certificate that it signs, and a CA that signs nothing.
void make_certificates(const std::filesystem::path& folder) {
  const std::string at = folder.string() + "/";
  const std::string openssl = "/usr/bin/openssl ";
  const std::string quiet = " >/dev/null 2>&1";
  for (const std::string& command : {
           "req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=ca -keyout " + at + "ca.key -out " +
               at + "ca.pem",
           "req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=wrong -keyout " + at +
               "wrong.key -out " + at + "wrong.pem",
           "req -newkey rsa:2048 -nodes -subj /CN=server -keyout " + at + "server.key -out " + at +
               "server.csr",
           "x509 -req -days 2 -in " + at + "server.csr -CA " + at + "ca.pem -CAkey " + at +
               "ca.key -CAcreateserial -out " + at + "server.pem",
       }) {
    ASSERT_EQ(std::system((openssl + command + quiet).c_str()), 0) << command;
  }
}

bool accepts(const std::string& host) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{AF_INET, htons(kServerPort), {}, {}};
  inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

int32_t store_ca(const char* name, const std::string& pem) {
  const KVAX_SSL_BUFFER entry{reinterpret_cast<const uint8_t*>(pem.data()),
                              static_cast<uint32_t>(pem.size() + 1)};
  return kvax_ssl_cert_store({.type = KVAX_SSL_CA_LIST, .ca_list = {1, {&entry}}}, name);
}

TEST(Programs, TlsTrustsOnlyTheRightCa) {
  platform::host::set_clock_speed(1);
  bring_up(1);
  HostFolder folder;
  make_certificates(folder.path());
  ASSERT_EQ(store_ca("ca", read_host_file(folder.path() / "ca.pem")), 0);
  ASSERT_EQ(store_ca("wrong", read_host_file(folder.path() / "wrong.pem")), 0);

  // The address of cid 9 is this module's own, so the fixed port is free.
  std::string host = address_of(1);
  host = host.substr(0, host.rfind('.')) + ".9";
  support::network::PeerProcess server(
      {"/usr/bin/openssl", "s_server", "-quiet", "-rev", "-tls1_2", "-accept",
       host + ":" + std::to_string(kServerPort), "-cert", (folder.path() / "server.pem").string(),
       "-key", (folder.path() / "server.key").string()},
      kServerPort);
  ASSERT_TRUE(support::eventually([&] { return accepts(host); }));

  support::Program("ssl_checks").expect_pass();
  EXPECT_EQ(support::trace_count("The certificate is trusted"), 1U);
  EXPECT_EQ(support::trace_count("kvax_ssl_connect: the handshake failed"), 1U);
}

}  // namespace
}  // namespace kvax::testing

#include <mbedtls/certs.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fota/flash/kvax_fota_base.h"
#include "fota/update/download.h"
#include "fota/update/download_testing.h"
#include "fota/update/http_download.h"
#include "fota/update/kvax_fota.h"
#include "kvax/fs/file.h"
#include "kvax/os/testing.h"
#include "kvax/pdp/testing.h"
#include "platform/flash.h"
#include "support/network/peer_process.h"

namespace kvax::testing {
namespace {

using namespace std::string_literals;
using fota::update::HttpParameters;
using fota::update::HttpResult;
using fota::update::HttpTlsOptions;
using fota::update::testing::random_bytes;
using fota::update::testing::stored;
using support::control;
using support::network::HostFolder;
using support::network::PeerProcess;

constexpr uint8_t kCid = 1;
constexpr uint8_t kDownCid = 4;
constexpr uint32_t kPackage = KVAX_FOTA_PARTITION_PACKAGE;
constexpr uint32_t kPageSize = platform::flash::kPageSize;
constexpr uint32_t kTimeoutMs = 60'000;
constexpr uint32_t kShortTimeoutMs = 2'000;
constexpr unsigned kClockSpeed = 4;
constexpr uint16_t kDefaultDnsPort = 53;
constexpr const char* kCertificateFile = "/nv/item_files/varlo/ssl_cert/DigiCertGlobalRootCA.crt";

void write_host_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(content.data(), std::streamsize(content.size()));
}

std::string read_host_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Downloads through the API from servers on loopback: HTTP, and HTTPS with the test CA's server
// certificate for "localhost".
class HttpDownload : public fota::update::testing::DownloadTest {
 protected:
  void SetUp() override {
    platform::host::set_clock_speed(kClockSpeed);
    if (!is_up(kCid)) bring_up(kCid);
    write_host_file(keys_.path() / "server.crt", mbedtls_test_srv_crt_rsa);
    write_host_file(keys_.path() / "server.key", mbedtls_test_srv_key_rsa);
    plain_.emplace(peer_arguments("plain"));
    secure_.emplace(peer_arguments("secure", true));
    names_.emplace(std::vector<std::string>{"/usr/bin/python3", RK_DNS_PEER, "v6only.test=,::1"});
    control("data dns-port " + std::to_string(names_->port()));
    control("data dns " + std::to_string(kCid) + " 127.0.0.1 127.0.0.1");
    kvax_fs_unlink(kCertificateFile);
    ASSERT_TRUE(kvax_fota_init(&handle_, on_result, this));
  }
  void TearDown() override {
    EXPECT_TRUE(kvax_fota_deinit(handle_)) << "no download is left busy";
    control("data dns-port " + std::to_string(kDefaultDnsPort));
    kvax_fs_unlink(kCertificateFile);
    LeakCheckedTest::TearDown();
  }

  std::vector<std::string> peer_arguments(const std::string& name, bool tls = false) const {
    std::vector<std::string> arguments{"/usr/bin/python3", RK_HTTP_PEER, "--root",
                                       root_.path(),       "--log",      log_.path() / name};
    if (tls) {
      arguments.insert(arguments.end(),
                       {"--tls", keys_.path() / "server.crt", keys_.path() / "server.key"});
    }
    return arguments;
  }

  void put(const std::string& path, const std::vector<uint8_t>& bytes) {
    write_host_file(root_.path() / path,
                    {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  }

  // Verification needs the test CA in place of the built-in certificate.
  void trust_test_ca() {
    ASSERT_TRUE(fs::make_directories("/nv/item_files/varlo/ssl_cert/"));
    ASSERT_TRUE(fs::write_file(kCertificateFile, std::string_view(mbedtls_test_ca_crt_rsa)));
  }

  HttpParameters parameters(const std::string& path, bool https = false,
                            const char* host = "localhost") const {
    HttpParameters record{};
    record.cid = kCid;
    std::string(host).copy(record.host, sizeof record.host - 1);
    record.port = https ? secure_->port() : plain_->port();
    path.copy(record.path, sizeof record.path - 1);
    record.timeout_ms = kTimeoutMs;
    record.https = https;
    return record;
  }

  // Starts a download and gives its result.
  std::optional<int32_t> download(const HttpParameters& record) {
    done_ = false;
    EXPECT_TRUE(kvax_fota_get_delta(handle_, fota::update::kTransportHttp, &record));
    return wait_for_result(fota::update::kHttpDownloadEvent, 240'000);
  }

  HostFolder root_;
  HostFolder log_;
  HostFolder keys_;
  std::optional<PeerProcess> plain_;
  std::optional<PeerProcess> secure_;
  std::optional<PeerProcess> names_;
};

TEST_F(HttpDownload, PutsThePackageIntoItsPartition) {
  const auto package = random_bytes(3 * kPageSize + 500);
  put("updates/package.bin", package);
  // The record is copied: the caller may reuse it at once.
  auto record = std::make_unique<HttpParameters>(parameters("/updates/package.bin"));
  done_ = false;
  ASSERT_TRUE(kvax_fota_get_delta(handle_, fota::update::kTransportHttp, record.get()));
  std::memset(record.get(), 0, sizeof *record);
  EXPECT_FALSE(kvax_fota_get_delta(handle_, fota::update::kTransportHttp, record.get()))
      << "one download at a time";
  ASSERT_TRUE(support::eventually([this] { return done_.load(); }, 240'000));
  EXPECT_EQ(result_, fota::update::kHttpSuccess);
  EXPECT_EQ(stored(0, static_cast<uint32_t>(package.size())), package);
  EXPECT_EQ(read_host_file(log_.path() / "plain"),
            "localhost:" + std::to_string(plain_->port()) + " /updates/package.bin\n"s)
      << "Host and path of the one request";
  EXPECT_FALSE(kvax_fota_start(handle_)) << "a download voids any check passed before";
}

TEST_F(HttpDownload, FailuresEndWithTheirCode) {
  put("package.bin", random_bytes(5000));
  uint32_t block_size = 0;
  uint32_t partition_size = 0;
  ASSERT_TRUE(kvax_fota_base_partition_info_get(kPackage, &block_size, &partition_size));
  put("huge.bin", random_bytes(partition_size + kPageSize));
  struct Case {
    const char* what;
    HttpParameters record;
    HttpResult expected;
  };
  HttpParameters no_cid = parameters("package.bin");
  no_cid.cid = 0;
  HttpParameters down = parameters("package.bin");
  down.cid = kDownCid;
  // The server's port, on an address where nobody listens.
  HttpParameters nobody = parameters("package.bin", false, "127.0.0.2");
  HttpParameters stalled = parameters("package.bin?stall");
  stalled.timeout_ms = kShortTimeoutMs;
  const Case cases[] = {
      {"a missing file answers 404, and no data counts", parameters("missing.bin"),
       fota::update::kHttpConnectFailed},
      {"a body cut short", parameters("package.bin?cut=3000"), fota::update::kHttpConnectionLost},
      {"a silent server", stalled, fota::update::kHttpConnectionLost},
      {"a header beyond its buffer", parameters("package.bin?padding=400"),
       fota::update::kHttpReceiveError},
      {"cid 0", no_cid, fota::update::kHttpConnectFailed},
      {"a context that is down has no names", down, fota::update::kHttpBadAddress},
      {"no server at the port", nobody, fota::update::kHttpConnectFailed},
      {"a name without IPv4", parameters("package.bin", false, "v6only.test"),
       fota::update::kHttpBadAddress},
      {"an unknown name", parameters("package.bin", false, "nowhere.test"),
       fota::update::kHttpBadAddress},
      {"no path", parameters(""), fota::update::kHttpBadAddress},
      // The rest of the response is taken and dropped.
      {"a package beyond the partition", parameters("huge.bin"), fota::update::kHttpWriteFailed},
  };
  for (const auto& [what, record, expected] : cases) {
    EXPECT_EQ(download(record), expected) << what;
  }
  // After all that, the first context still serves.
  EXPECT_EQ(download(parameters("package.bin")), fota::update::kHttpSuccess);
}

TEST_F(HttpDownload, HttpsVerifiesTheServerOnlyWhenAsked) {
  const auto package = random_bytes(2 * kPageSize + 7);
  put("package.bin", package);
  const uint8_t suites[] = {0x3C, 0x35};
  const HttpTlsOptions verify{.verify = 1};
  const HttpTlsOptions verify_with_suites{.verify = 1, .suites = suites, .suite_count = 2};
  const HttpTlsOptions trust_all{.verify = 0};
  HttpParameters record = parameters("package.bin", true);

  EXPECT_EQ(download(record), fota::update::kHttpSuccess) << "no options: no verification";
  record.tls = &trust_all;
  EXPECT_EQ(download(record), fota::update::kHttpSuccess);

  record.tls = &verify;
  EXPECT_EQ(download(record), fota::update::kHttpConnectFailed)
      << "the built-in root certificate does not vouch for the test server";
  const auto written = fs::read_file(kCertificateFile);
  ASSERT_TRUE(written);
  EXPECT_EQ(std::vector<uint8_t>(written->begin(), written->end()),
            std::vector<uint8_t>(fota::update::kBuiltInRootCertificate.begin(),
                                 fota::update::kBuiltInRootCertificate.end()))
      << "the built-in copy was written for the next time";
  EXPECT_EQ(fota::update::kBuiltInRootCertificate.size(), 947u);

  trust_test_ca();
  EXPECT_EQ(download(record), fota::update::kHttpSuccess);
  EXPECT_EQ(stored(0, static_cast<uint32_t>(package.size())), package);
  record.tls = &verify_with_suites;
  EXPECT_EQ(download(record), fota::update::kHttpSuccess);
  record.host[0] = '\0';
  std::string("127.0.0.1").copy(record.host, sizeof record.host - 1);
  EXPECT_EQ(download(record), fota::update::kHttpConnectFailed)
      << "the certificate names localhost, not the address";
}

// Verification was asked for: a certificate that cannot be loaded must not let the download go
// on unverified.
TEST_F(HttpDownload, ACertificateThatCannotBeLoadedEndsTheDownload) {
  put("package.bin", random_bytes(100));
  ASSERT_TRUE(fs::make_directories("/nv/item_files/varlo/ssl_cert/"));
  ASSERT_TRUE(fs::write_file(kCertificateFile, std::string_view("not a certificate")));
  const HttpTlsOptions verify{.verify = 1};
  HttpParameters record = parameters("package.bin", true);
  record.tls = &verify;
  EXPECT_EQ(download(record), fota::update::kHttpConnectFailed);
  EXPECT_EQ(support::control("count tls"), "0 0") << "the TLS client was freed";
  EXPECT_EQ(support::control("count http"), "0");
}

}  // namespace
}  // namespace kvax::testing

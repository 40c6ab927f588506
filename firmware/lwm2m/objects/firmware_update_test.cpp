#include "lwm2m/objects/firmware_update.h"

#include <atomic>
#include <fstream>
#include <optional>

#include "fota/update/download.h"
#include "fota/update/test_package.h"
#include "kvax/fs/file.h"
#include "kvax/pdp/testing.h"
#include "lwm2m/client/testing.h"
#include "simulator/factory_record.h"
#include "support/network/peer_process.h"

namespace lwm2m::testing {
namespace {

using namespace std::string_literals;
using objects::FirmwareUpdate;
using objects::HttpLocation;
using objects::UriProtocol;
using support::network::HostFolder;
using support::network::PeerProcess;

constexpr uint8_t kCid = 1;
constexpr unsigned kClockSpeed = 4;
constexpr int64_t kDownloadLimitMs = 240'000;

TEST(FirmwareUri, GivesHostPortAndPath) {
  struct Case {
    const char* uri;
    UriProtocol protocol;
    std::optional<HttpLocation> expected;
  };
  const Case cases[] = {
      {"http://host/dir/file.bin", UriProtocol::kHttp, HttpLocation{"host", 80, "dir/file.bin"}},
      {"https://host/file.bin", UriProtocol::kHttps, HttpLocation{"host", 443, "file.bin"}},
      {"https://host:8443/f?x=1", UriProtocol::kHttps, HttpLocation{"host", 8443, "f?x=1"}},
      {"http://host/file.bin trailing", UriProtocol::kHttp, HttpLocation{"host", 80, "file.bin"}},
      {"http://host", UriProtocol::kHttp, std::nullopt},
      {"http://host/", UriProtocol::kHttp, std::nullopt},
      {"http:///file.bin", UriProtocol::kHttp, std::nullopt},
      {"http://host:/file.bin", UriProtocol::kHttp, std::nullopt},
      {"http://host:70000/file.bin", UriProtocol::kHttp, std::nullopt},
      {"http://host:80", UriProtocol::kHttp, std::nullopt},
  };
  for (const auto& [uri, protocol, expected] : cases) {
    const auto found = objects::parse_http_uri(uri, protocol);
    ASSERT_EQ(found.has_value(), expected.has_value()) << uri;
    if (!found) continue;
    EXPECT_EQ(found->host, expected->host) << uri;
    EXPECT_EQ(found->port, expected->port) << uri;
    EXPECT_EQ(found->path, expected->path) << uri;
  }
}

// A registered client with object 5, and an HTTP server on loopback with packages.
class FirmwareObject : public ClientTest {
 protected:
  void SetUp() override {
    platform::host::set_clock_speed(kClockSpeed);
    fota::update::use_small_partitions();
    simulator::write_factory_record({});
    if (!kvax::testing::is_up(kCid)) kvax::testing::bring_up(kCid);
    kvax_fs_unlink("FOTA_LWM2M_VLQ");
    kvax_fs_unlink("FOTA_SUCCESS");
    put("good.bin", fota::update::make_package({}));
    auto corrupt = fota::update::make_package({}, 100);
    corrupt.back() ^= 1;
    put("corrupt.bin", corrupt);
    server_.emplace(std::vector<std::string>{"/usr/bin/python3", RK_HTTP_PEER, "--root",
                                             root_.path(), "--log", root_.path() / "log"});
    boot_registered(86400);
    declare();
  }
  void TearDown() override {
    firmware_.reset();
    kvax_fs_unlink("FOTA_LWM2M_VLQ");
    kvax_fs_unlink("FOTA_SUCCESS");
    ClientTest::TearDown();
  }

  void declare() {
    firmware_.emplace();
    ASSERT_TRUE(firmware_->declare(*client, Profile::kVarlo));
  }

  void put(const std::string& name, const fota::update::Content& bytes) {
    std::ofstream(root_.path() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  std::string uri(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + "/" + name;
  }

  int write_uri(const std::string& text) {
    return server.put("/5/0/1", text, CoapPacket::kText).code;
  }

  // State and Update Result, as the server reads them.
  std::string status() { return server.get("/5/0/3").payload + "/" + server.get("/5/0/5").payload; }

  // Waits for the download to end in the given state.
  bool settles_at(const std::string& expected) {
    return support::eventually([&] { return status() == expected; }, kDownloadLimitMs);
  }

  HostFolder root_;
  std::optional<PeerProcess> server_;
  std::optional<FirmwareUpdate> firmware_;
};

TEST_F(FirmwareObject, AnHttpUriIsDownloadedCheckedAndStartedThenReportedAfterTheRestart) {
  EXPECT_EQ(status(), "0/0");
  EXPECT_EQ(server.post("/5/0/2").code, 405) << "nothing to update yet";
  EXPECT_EQ(write_uri(uri("good.bin")), 204);
  EXPECT_EQ(status(), "1/0");
  EXPECT_EQ(server.get("/5/0/1").payload, uri("good.bin"));
  EXPECT_EQ(server.post("/5/0/2").code, 405) << "not while downloading";
  EXPECT_EQ(write_uri(uri("good.bin")), 500) << "not while downloading";
  ASSERT_TRUE(settles_at("2/0"));

  EXPECT_EQ(server.post("/5/0/2").code, 204);
  EXPECT_EQ(status(), "3/0");
  EXPECT_TRUE(kvax::fs::exists("FOTA_LWM2M_VLQ"));
  uint16_t state = 0xFFFF;
  KVAX_FOTA_HANDLE reader = nullptr;
  ASSERT_TRUE(kvax_fota_init(&reader, nullptr, nullptr));
  EXPECT_TRUE(kvax_fota_state_get(reader, &state));
  EXPECT_EQ(state, 0) << "the update is started";
  EXPECT_TRUE(kvax_fota_state_idle_set(reader));
  EXPECT_TRUE(kvax_fota_deinit(reader));
  ASSERT_TRUE(support::eventually(
      [this] { return std::ranges::count(agent.events, "restart"s) == 1; }, kDownloadLimitMs));
  EXPECT_EQ(status(), "0/0");

  // The update path leaves its own flag; with both, the next start reports success.
  ASSERT_TRUE(kvax::fs::write_file("FOTA_SUCCESS", std::string_view()));
  firmware_.reset();
  boot_registered(86400);
  declare();
  EXPECT_EQ(status(), "0/1");
}

// An update that the driver had to end leaves its failure flag: the object that started it reads
// Update Result 8, another object nothing.
TEST_F(FirmwareObject, AnUpdateThatFailedIsReportedByTheObjectThatStartedIt) {
  ASSERT_TRUE(kvax::fs::write_file("FOTA_FAILED", std::string_view()));
  firmware_.reset();
  boot_registered(86400);
  declare();
  EXPECT_EQ(status(), "0/0") << "not started by this object";
  ASSERT_TRUE(kvax::fs::write_file("FOTA_LWM2M_VLQ", std::string_view()));
  firmware_.reset();
  boot_registered(86400);
  declare();
  EXPECT_EQ(status(), "0/8");
  kvax_fs_unlink("FOTA_FAILED");
}

TEST_F(FirmwareObject, FailuresAreReportedAndARetryWorksAfterEach) {
  struct Case {
    std::string uri;
    int code;
    std::string status;  // Once the download, if any, has ended.
  };
  const Case cases[] = {
      {uri("corrupt.bin"), 204, "0/5"},
      {uri("missing.bin"), 204, "0/4"},
      {uri("good.bin?cut=100"), 204, "0/4"},
      {"http://127.0.0.1:" + std::to_string(server_->port()), 204, "0/8"},
      // A receive error: failed, not downloaded.
      {uri("good.bin?padding=400"), 204, "0/8"},
      // What starts no download leaves the state as it was.
      {"ftp://127.0.0.1/good.bin", 204, "2/9"},
      {"coaps://127.0.0.1/good.bin", 204, "2/9"},
      {"mailto:someone", 204, "2/7"},
      {"http://" + std::string(300, 'a'), 500, "2/7"},
      {"", 204, "0/0"},
  };
  for (const auto& [text, code, expected] : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    EXPECT_EQ(write_uri(text), code);
    EXPECT_TRUE(settles_at(expected)) << status();
    EXPECT_EQ(write_uri(uri("good.bin")), 204);
    EXPECT_TRUE(settles_at("2/0")) << status();
  }
  EXPECT_EQ(server.put("/5/0/0", "\x01\x02"s, CoapPacket::kOpaque).code, 500) << "pull only";
  EXPECT_EQ(server.get("/5/0/6").payload, "UpdPkg1.bin");
  EXPECT_EQ(server.get("/5/0/8").payload, "\x86\x08\x41\x00\x02\x41\x01\x03"s)
      << "HTTP and HTTPS, as instances 0 and 1";
  EXPECT_EQ(server.get("/5/0/9").payload, "0");
  EXPECT_EQ(server.get("/5/0/4").code, 404) << "only for the first operator";
}

// A disabled agent closes the update service; a URI that comes meanwhile starts nothing, and one
// after it opened again is downloaded.
TEST_F(FirmwareObject, WithoutItsServiceNoDownloadStarts) {
  firmware_->close_service();
  EXPECT_EQ(write_uri(uri("good.bin")), 204);
  EXPECT_EQ(status(), "0/4");
  EXPECT_TRUE(support::traced("varlo_lwm2m_utils_fota_package_download ERROR!"));
  ASSERT_TRUE(firmware_->open_service());
  EXPECT_EQ(write_uri(uri("good.bin")), 204);
  EXPECT_TRUE(settles_at("2/0"));
}

// Nothing runs after a download that was refused, so a new URI is taken at once.
TEST_F(FirmwareObject, ARefusedDownloadLeavesTheObjectIdle) {
  KVAX_FOTA_HANDLE other = nullptr;
  std::atomic<bool> ended = false;
  const auto on_end = [](KVAX_FOTA_HANDLE, uint32_t, uint32_t, const void*, void* context) {
    *static_cast<std::atomic<bool>*>(context) = true;
  };
  ASSERT_TRUE(kvax_fota_init(&other, on_end, &ended));
  fota::update::HttpParameters stalled{.cid = kCid, .port = server_->port(), .timeout_ms = 2000};
  std::string("127.0.0.1").copy(stalled.host, sizeof stalled.host - 1);
  std::string("good.bin?stall").copy(stalled.path, sizeof stalled.path - 1);
  ASSERT_TRUE(kvax_fota_get_delta(other, fota::update::kTransportHttp, &stalled));

  EXPECT_EQ(write_uri(uri("good.bin")), 204);
  EXPECT_EQ(status(), "0/8") << "one download at a time";
  ASSERT_TRUE(support::eventually([&] { return ended.load(); }, kDownloadLimitMs));
  EXPECT_TRUE(kvax_fota_deinit(other));
  EXPECT_EQ(write_uri(uri("good.bin")), 204);
  EXPECT_TRUE(settles_at("2/0"));
}

// A download that runs on after its URI was cleaned is ignored, and the URI written next waits
// for it.
TEST_F(FirmwareObject, AUriWrittenWhileAnOldDownloadRunsFollowsIt) {
  EXPECT_EQ(write_uri(uri("corrupt.bin")), 204);
  EXPECT_EQ(write_uri(""), 204);
  EXPECT_EQ(status(), "0/0");
  EXPECT_EQ(write_uri(uri("good.bin")), 204);
  EXPECT_EQ(status(), "1/0") << "queued";
  ASSERT_TRUE(settles_at("2/0"));
}

}  // namespace
}  // namespace lwm2m::testing

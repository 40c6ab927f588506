/*
 * Tests the download path from its parts up to the API: the splitting of FTP URLs, the writer that
 * puts a package into flash, and whole FTP downloads from a Python server on loopback. The flash
 * tests first fill blocks with other bytes, so that a missing erase shows in what is read back.
 * The FTP tests share a fixture that opens a handle, starts the server and waits for the result
 * that the handle's callback delivers.
 */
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
#include "fota/update/ftp_download.h"
#include "fota/update/kvax_fota.h"
#include "fota/update/package_writer.h"
#include "kvax/os/testing.h"
#include "kvax/pdp/testing.h"
#include "platform/flash.h"
#include "support/network/peer_process.h"

namespace kvax::testing {
namespace {

using fota::update::FtpLocation;
using fota::update::FtpParameters;
using fota::update::split_ftp_url;
using fota::update::testing::random_bytes;
using fota::update::testing::stored;
using support::network::HostFolder;
using support::network::PeerProcess;

constexpr uint8_t kCid = 1;
constexpr uint32_t kPackage = KVAX_FOTA_PARTITION_PACKAGE;
constexpr uint32_t kBlockSize = platform::flash::kBlockSize;
constexpr uint32_t kPageSize = platform::flash::kPageSize;

// A block of something else where the package goes, as an earlier package leaves it.
void fill_first_blocks(unsigned count) {
  // 0x33 differs from the 0xFF of erased flash, so a page that was neither erased nor written can
  // be told from an erased one.
  const std::vector<uint8_t> old(kBlockSize, 0x33);
  for (unsigned block = 0; block < count; ++block) {
    ASSERT_TRUE(kvax_fota_base_block_write(kPackage, block * kBlockSize, old.data()));
  }
}

TEST(FtpUrl, SplitsHostFoldersAndFile) {
  struct Case {
    const char* url;
    std::optional<FtpLocation> expected;
  };
  // The port stays part of the host, and the folder comes without slashes at its ends. An empty
  // host, a missing file or a path that ends in a slash gives no location.
  const Case cases[] = {
      {"ftp://host:21/package.bin", FtpLocation{"host:21", "", "package.bin"}},
      {"host/one/two/package.bin", FtpLocation{"host", "one/two", "package.bin"}},
      {"ftp://host/one/p", FtpLocation{"host", "one", "p"}},
      {"ftp://host", std::nullopt},
      {"host", std::nullopt},
      {"ftp:///package.bin", std::nullopt},
      {"ftp://host/one/", std::nullopt},
  };
  for (const auto& [url, expected] : cases) {
    const auto found = split_ftp_url(url);
    // An assertion, not an expectation: the lines below dereference both optionals, which is valid
    // only once both are known to hold a value or both to be empty.
    ASSERT_EQ(found.has_value(), expected.has_value()) << url;
    if (!found) continue;
    EXPECT_EQ(found->host, expected->host) << url;
    EXPECT_EQ(found->folder, expected->folder) << url;
    EXPECT_EQ(found->file, expected->file) << url;
  }
}

class Writer : public LeakCheckedTest {};

// Pages go out whole; a block is erased once, before its first page.
TEST_F(Writer, WritesPagesAndErasesEachBlockBeforeItsFirstPage) {
  fill_first_blocks(2);
  // One full block, one full page and 100 bytes: the data runs into the second block and ends
  // inside a page, so finish() has a partial page left to write.
  const auto package = random_bytes(kBlockSize + kPageSize + 100);
  fota::update::PackageWriter writer;
  ASSERT_TRUE(writer.open(kPackage));
  // Pieces that straddle pages, as a network delivers them.
  for (size_t offset = 0; offset < package.size(); offset += 3000) {
    const size_t size = std::min<size_t>(3000, package.size() - offset);
    ASSERT_TRUE(writer.write({package.data() + offset, size}));
  }
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(writer.total(), package.size());
  EXPECT_EQ(stored(0, static_cast<uint32_t>(package.size())), package);
  const uint32_t end = static_cast<uint32_t>(package.size());
  // Rounds up to the end of the last page written. With a block B and a page P, end is B + P + 100
  // and page_end is B + 2P. An end exactly on a page boundary would give one page too many, which
  // the 100 extra bytes rule out.
  const uint32_t page_end = (end / kPageSize + 1) * kPageSize;
  EXPECT_EQ(stored(end, page_end - end), std::vector<uint8_t>(page_end - end, 0xFF))
      << "the last page's tail is erased";
  // No data reaches this page, so only the erase of the second block can have turned its 0x33 into
  // 0xFF.
  EXPECT_EQ(stored(page_end, kPageSize), std::vector<uint8_t>(kPageSize, 0xFF))
      << "the second block was erased before its first page";
}

// The FTP download through the API, against a server on loopback.
class FtpDownload : public fota::update::testing::DownloadTest {
 protected:
  void SetUp() override {
    platform::host::set_clock_speed(1);
    if (!is_up(kCid)) bring_up(kCid);
    server_.emplace(std::vector<std::string>{"/usr/bin/python3", RK_FTP_PEER, "--root",
                                             root_.path(), "--log", log_.path() / "commands"});
    ASSERT_TRUE(kvax_fota_init(&handle_, on_result, this));
  }
  void TearDown() override {
    // Comes before the base's tear-down, so that the handle and the ended download tasks are gone
    // by the time leaks are looked for.
    EXPECT_TRUE(kvax_fota_deinit(handle_)) << "no download is left busy";
    LeakCheckedTest::TearDown();
  }

  void put(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories((root_.path() / path).parent_path());
    std::ofstream(root_.path() / path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  FtpParameters parameters(const std::string& path, const char* user = "user") const {
    // Zeroed first, because std::string::copy() writes no terminator: each copy stops one byte
    // short of its field and the zero left there ends the text.
    FtpParameters record{};
    const std::string url = "ftp://localhost:" + std::to_string(server_->port()) + "/" + path;
    url.copy(record.url, sizeof record.url - 1);
    std::string(user).copy(record.user, sizeof record.user - 1);
    std::string("secret").copy(record.password, sizeof record.password - 1);
    record.cid = kCid;
    record.connected = 1;
    return record;
  }

  // Starts a download and gives its result.
  std::optional<int32_t> download(const FtpParameters& record) {
    done_ = false;
    EXPECT_TRUE(kvax_fota_get_delta(handle_, fota::update::kTransportFtp, &record));
    uint8_t code = 0;
    // The task sleeps before it connects, so the first download is still under way when this
    // second request arrives and must be refused.
    EXPECT_FALSE(kvax_fota_get_delta(handle_, fota::update::kTransportFtp, &record));
    EXPECT_TRUE(kvax_fota_result_code_get(handle_, &code));
    EXPECT_EQ(code, KVAX_FOTA_RESULT_BUSY) << "one download at a time";
    return wait_for_result(fota::update::kFtpDownloadEvent, 120'000);
  }

  // The folders are declared before the server and so destroyed after it: the server never
  // outlives the files it serves or the log it writes.
  HostFolder root_;
  HostFolder log_;
  std::optional<PeerProcess> server_;
};

TEST_F(FtpDownload, PutsThePackageIntoItsPartition) {
  fill_first_blocks(1);
  // Two full pages and a partial one, over a block that holds older bytes.
  const auto package = random_bytes(2 * kPageSize + 500);
  put("updates/rk520/package.bin", package);
  // The record is copied: the caller may reuse it at once.
  auto record = std::make_unique<FtpParameters>(parameters("updates/rk520/package.bin"));
  // Cleared before the start, because the wait below ends as soon as the flag is true.
  done_ = false;
  ASSERT_TRUE(kvax_fota_get_delta(handle_, fota::update::kTransportFtp, record.get()));
  std::memset(record.get(), 0, sizeof *record);
  ASSERT_TRUE(support::eventually([this] { return done_.load(); }, 120'000));
  EXPECT_EQ(result_, fota::update::kFtpSuccess);
  EXPECT_EQ(stored(0, static_cast<uint32_t>(package.size())), package);
  EXPECT_FALSE(kvax_fota_start(handle_)) << "a download voids any check passed before";
}

// The failures follow one another on a single handle. download() expects its first request to be
// accepted, so each call also shows that the failure before it left the handle free.
TEST_F(FtpDownload, FailuresEndWithTheirCodeAndFreeTheContext) {
  put("package.bin", random_bytes(100));
  EXPECT_EQ(download(parameters("nowhere/package.bin")), fota::update::kFtpFolderFailed);
  EXPECT_EQ(download(parameters("package.bin", "nobody")), fota::update::kFtpConnectFailed);
  FtpParameters bad_url = parameters("package.bin");
  std::memset(bad_url.url, 0, sizeof bad_url.url);
  std::string("ftp://localhost").copy(bad_url.url, sizeof bad_url.url - 1);
  EXPECT_EQ(download(bad_url), fota::update::kFtpBadUrl);

  uint8_t code = 0;
  // 1 lies between the two known transports, 0 for HTTP and 2 for FTP. The code must be a plain
  // failure, not busy, as no download was started.
  EXPECT_FALSE(kvax_fota_get_delta(handle_, 1, &bad_url)) << "no such transport";
  EXPECT_TRUE(kvax_fota_result_code_get(handle_, &code));
  EXPECT_EQ(code, KVAX_FOTA_RESULT_FAILURE);
  EXPECT_TRUE(kvax_fota_reset(handle_)) << "and nothing is left busy";
}

}  // namespace
}  // namespace kvax::testing

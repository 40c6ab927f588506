/*
 * Builds packages in memory, stores them in simulated flash and compares the result codes of the
 * package check, then drives the update interface to see when a start is allowed. Most cases sit
 * on a boundary and its neighbour, such as the last byte outside the digest and the first one
 * inside. Damage is made in two ways: left as it is, it must trip the digest; with the digest
 * computed anew, it must be caught by the layout check. The scratch sizes are tested apart from
 * flash, on a package held in memory.
 */
#include <mbedtls/sha256.h>

#include <vector>

#include "fota/flash/kvax_fota_base.h"
#include "fota/update/kvax_fota.h"
#include "fota/update/package_check.h"
#include "fota/update/package_layout.h"
#include "fota/update/state_record.h"
#include "fota/update/test_package.h"
#include "platform/flash.h"
#include "platform/linux/storage.h"
#include "simulator/factory_record.h"
#include "support/module_test.h"

namespace fota::update {
namespace {

using platform::flash::kBlockSize;

class PackageCheck : public testing::Test {
 protected:
  // The partitions get their sizes before anything is written to them. The old apps content is
  // what a phase names as its source, so a package made for it passes the source check.
  void SetUp() override {
    use_small_partitions();
    simulator::write_factory_record({});
    store_partition(KVAX_FOTA_PARTITION_APPS, old_apps_);
  }

  const Content old_apps_ = pattern(5000, 1);
};

TEST_F(PackageCheck, ParsesEveryFieldOfBothHeaders) {
  const Content package = make_package({{.data = pattern(10, 3), .source = old_apps_}});
  const auto header = parse_package_header(package);
  ASSERT_TRUE(header);
  EXPECT_TRUE(header->has_tag);
  EXPECT_STREQ(header->source_baseline.data(), "OLD");
  EXPECT_STREQ(header->destination_baseline.data(), "NEW");
  EXPECT_EQ(header->image_header_count, 1);
  // The digested range ends with the package's last byte, which the later cases count on when they
  // damage or cut the tail.
  EXPECT_EQ(digested_end(*header), package.size());
  const auto image = parse_image_header(util::Bytes(package).subspan(kPackageHeaderSize));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->partition, KVAX_FOTA_PARTITION_APPS);
  EXPECT_EQ(image->source_size, old_apps_.size());
  EXPECT_EQ(image->source_digest, sha256(old_apps_));
  EXPECT_EQ(image->data_offset, image_header_offset(1));
  EXPECT_EQ(image->data_size, 10U);
  EXPECT_EQ(image->agent, AgentType::kRaw);
  EXPECT_TRUE(image->runs());
  // One byte short of a header is already too little for either parser.
  EXPECT_FALSE(parse_package_header(util::Bytes(package).first(kPackageHeaderSize - 1)));
  EXPECT_FALSE(parse_image_header(util::Bytes(package).first(kImageHeaderSize - 1)));

  Content full = package;
  // Offset 50 is the source baseline. The digest no longer matches after this, which does not
  // matter, as parsing does not compare it.
  std::fill_n(full.begin() + 50, kBaselineSize, 'A');  // No terminator of its own.
  EXPECT_EQ(std::string_view(parse_package_header(full)->source_baseline.data()).size(),
            kBaselineSize);
}

TEST_F(PackageCheck, APackageForThisFirmwarePassesAndBacksUpWhatItReplaces) {
  store(make_package({{.data = pattern(3000, 9), .source = old_apps_}}));
  EXPECT_EQ(kvax_fota_package_check(0), KVAX_FOTA_RESULT_SUCCESS);
  EXPECT_TRUE(support::traced("Check OK"));
  // The backup is read back because the check makes it itself, as its last step, once the phases
  // have passed.
  Content backup(old_apps_.size());
  ASSERT_TRUE(kvax_fota_base_partition_data_read(KVAX_FOTA_PARTITION_APPS_BACKUP, 0, backup.data(),
                                                 backup.size()));
  EXPECT_EQ(backup, old_apps_);

  // With no image headers only the tag, the header digest and the layout are left to check.
  store(make_package({}));
  EXPECT_EQ(kvax_fota_package_check(1), KVAX_FOTA_RESULT_SUCCESS) << "no phase is fine too";
}

// Offsets are those of a package with one raw phase of 3000 bytes.
TEST_F(PackageCheck, ADamagedPackageIsRefusedWithItsCode) {
  const Content good = make_package({{.data = pattern(3000, 9), .source = old_apps_}});
  // Flips one bit in a fresh copy, so the cases do not add up.
  const auto damaged = [&](size_t offset) {
    Content package = good;
    package[offset] ^= 0x01;
    return package;
  };
  struct Case {
    const char* what;
    Content package;
    KvaxFotaResult result;
  };
  // Bytes 445 and 446 are the two sides of the digest's start: a flip in the first goes unnoticed,
  // one in the second does not. The tag and the digest field lie before that start, but each is
  // tested in its own right.
  const Case kCases[] = {
      {"reserved bytes before the digested range", damaged(445), KVAX_FOTA_RESULT_SUCCESS},
      {"the tag", damaged(36), KVAX_FOTA_RESULT_NO_TAG},
      {"the digest", damaged(190), KVAX_FOTA_RESULT_DIGEST_MISMATCH},
      {"the first digested byte", damaged(446), KVAX_FOTA_RESULT_DIGEST_MISMATCH},
      {"an image header", damaged(kPackageHeaderSize + 20), KVAX_FOTA_RESULT_DIGEST_MISMATCH},
      {"the last data byte", damaged(good.size() - 1), KVAX_FOTA_RESULT_DIGEST_MISMATCH},
      {"another source", make_package({{.data = pattern(3000, 9), .source = pattern(5000, 2)}}),
       KVAX_FOTA_RESULT_DIGEST_MISMATCH},
      {"an unchecked other source",
       make_package({{.data = pattern(3000, 9), .source = {}}, {.update = 0}}),
       KVAX_FOTA_RESULT_SUCCESS},
  };
  // Each round stores its own package, so no case depends on what the one before left in the
  // partition.
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.what);
    store(test.package);
    EXPECT_EQ(kvax_fota_package_check(0), test.result);
  }
  // The header still claims the full size, and that range fits the partition. The digest is
  // therefore computed, over erased bytes in place of the last 100, and differs; it does not fail
  // as out of range.
  Content cut = good;
  cut.resize(good.size() - 100);
  store(cut);  // The rest of its last block is erased.
  EXPECT_EQ(kvax_fota_package_check(0), KVAX_FOTA_RESULT_DIGEST_MISMATCH);
  EXPECT_EQ(kvax_fota_package_check(2), KVAX_FOTA_RESULT_BAD_ACTION);
}

TEST_F(PackageCheck, DataMustBeDigestedAndEndBeforeTheScratchBlocks) {
  // Changes a field and then stores a digest that fits the changed bytes, so that a refusal comes
  // from the layout check and not from the digest. The exception is a changed N, which fails on
  // its range before digests are compared.
  const auto with_header_field = [](Content package, size_t offset, uint32_t value) {
    put32(package, offset, value);
    put(package, 190, sha256(util::Bytes(package).subspan(kDigestedFrom)));
    return package;
  };
  const Content one = make_package({{.data = pattern(100, 9)}});
  // Data size and data offset of the first image header. The package is 480 + 256 + 100 = 836
  // bytes long, so a data size of 101 reaches one byte too far.
  constexpr size_t kData = kPackageHeaderSize + 218;
  constexpr size_t kOffset = kPackageHeaderSize + 222;
  // The header count follows the 4 bytes of N at 446. It is written with 32 bits, of which the low
  // half is the count: 2 headers would end at 992, behind the package's 836 bytes.
  constexpr size_t kCount = 450;
  const uint32_t size = kPackageBlocks * kBlockSize;
  // Two backup sectors at the end: a package may end right before them.
  const Content delta = delta_record(2);
  const size_t before_sectors = size - 2 * kBlockSize;
  // Filler bytes that make headers, record and filler end exactly where the two sectors begin; one
  // more byte reaches into them.
  const size_t fits = before_sectors - image_header_offset(1) - delta.size();
  struct Case {
    const char* what;
    Content package;
    KvaxFotaResult result;
  };
  const Case kCases[] = {
      {"data behind the digested range", with_header_field(one, kData, 101),
       KVAX_FOTA_RESULT_DIGEST_MISMATCH},
      {"data before it", with_header_field(one, kOffset, 100), KVAX_FOTA_RESULT_DIGEST_MISMATCH},
      {"an offset that wraps", with_header_field(one, kOffset, 0xFFFFFFF0),
       KVAX_FOTA_RESULT_DIGEST_MISMATCH},
      {"more headers than are digested", with_header_field(one, kCount, 0x10000 | 2),
       KVAX_FOTA_RESULT_DIGEST_MISMATCH},
      {"a package larger than the partition", with_header_field(one, kDigestedFrom, size),
       KVAX_FOTA_RESULT_DIGEST_FAILED},
      // Its layout holds; without a delta agent in this test the phase is then refused.
      {"a delta ending before the sectors",
       make_package({{.agent = AgentType::kDelta, .data = delta}}, fits),
       KVAX_FOTA_RESULT_BAD_PHASE},
      // Too large for what the partition leaves to the package: the digest is right.
      {"a delta reaching them",
       make_package({{.agent = AgentType::kDelta, .data = delta}}, fits + 1),
       KVAX_FOTA_RESULT_DIGEST_FAILED},
      {"a skipped delta reaching them",
       make_package({{.agent = AgentType::kDelta, .data = delta, .update = 0}}, fits + 1),
       KVAX_FOTA_RESULT_SUCCESS},
      {"too many backup sectors",
       make_package(
           {{.agent = AgentType::kDelta, .data = delta_record(kMaxDeltaBackupSectors + 1)}}),
       KVAX_FOTA_RESULT_BAD_PHASE},
      {"a delta record cut short", make_package({{.agent = AgentType::kDelta, .data = Content(8)}}),
       KVAX_FOTA_RESULT_BAD_PHASE},
  };
  // The same delta gives three codes here: refused as a phase when it fits, DIGEST_FAILED when it
  // is a byte too long, and SUCCESS at that length when its phase is skipped.
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.what);
    store(test.package);
    EXPECT_EQ(kvax_fota_package_check(0), test.result);
  }
}

// The state record counts the next phase up to 0xF000: one more and the last phase would leave a
// state that no boot takes for an update under way, so no destination check and no rollback.
TEST_F(PackageCheck, NoMorePhasesThanTheStateCanCount) {
  // The headers alone take 480 + 256 * 61440 = 15729120 bytes, so the partition has to grow first.
  platform::host::resize_partition("0:Cache_QDSP", 128);
  // Skipped phases carry no data to apply and need no agent, yet they count towards the limit.
  const std::vector<Phase> skipped(kMaxImageHeaders, Phase{.update = 0});
  store(make_package(skipped));
  EXPECT_EQ(kvax_fota_package_check(0), KVAX_FOTA_RESULT_SUCCESS);
  std::vector<Phase> one_more = skipped;
  one_more.push_back({.update = 0});
  store(make_package(one_more));
  EXPECT_EQ(kvax_fota_package_check(0), KVAX_FOTA_RESULT_BAD_PHASE);
  // 61441 is 0xF000 + 1. The trace tells this refusal from the others that share the BAD_PHASE
  // code.
  EXPECT_TRUE(support::traced("Too many phases: 61441"));
}

// Only a source check that passed since the package was last written allows a start.
TEST_F(PackageCheck, AStartNeedsAPassedSourceCheckOfWhatIsStored) {
  const Content package = make_package({{.data = pattern(3000, 9), .source = old_apps_}});
  store(package);
  KVAX_FOTA_HANDLE a = nullptr;
  KVAX_FOTA_HANDLE b = nullptr;
  ASSERT_TRUE(kvax_fota_init(&a, nullptr, nullptr));
  ASSERT_TRUE(kvax_fota_init(&b, nullptr, nullptr));
  // Reads the code through b although most calls go through a, which shows that both handles see
  // one result.
  const auto code = [&] {
    uint8_t value = 0;
    EXPECT_TRUE(kvax_fota_result_code_get(b, &value));
    return value;
  };
  // A refused start must also leave the state idle, so that the next boot does not take it for an
  // update.
  const auto start_refused = [&] {
    EXPECT_FALSE(kvax_fota_start(a));
    EXPECT_EQ(code(), KVAX_FOTA_RESULT_WRITE_ERROR) << "shared by both handles";
    EXPECT_EQ(kvax_fota_state_read(), kFotaStateIdle);
  };
  // A destination check that passes does not count as the source check a start needs.
  ASSERT_TRUE(kvax_fota_update_package_check_setup(a, KVAX_FOTA_CHECK_DESTINATION));
  start_refused();
  ASSERT_TRUE(kvax_fota_update_package_check_setup(a, KVAX_FOTA_CHECK_SOURCE));
  // Writes go by whole blocks, so the package is filled up with 0xFF, the value of erased flash.
  Content block = package;
  block.resize(kBlockSize, 0xFF);
  // The write itself voids the earlier check, even though the content stays the same.
  ASSERT_TRUE(kvax_fota_update_package_write(a, 0, block.data()));  // The same bytes.
  start_refused();
  ASSERT_TRUE(kvax_fota_update_package_check_setup(a, KVAX_FOTA_CHECK_SOURCE));
  Content damaged = package;
  // Flips the low bit of N: the range grows or shrinks by one byte and stays inside the partition,
  // so the digest differs instead of failing.
  damaged[kDigestedFrom] ^= 1;
  store(damaged);
  EXPECT_FALSE(kvax_fota_update_package_check_setup(a, KVAX_FOTA_CHECK_SOURCE));
  EXPECT_EQ(code(), KVAX_FOTA_RESULT_DIGEST_MISMATCH);
  start_refused();

  store(package);
  ASSERT_TRUE(kvax_fota_update_package_check_setup(a, KVAX_FOTA_CHECK_SOURCE));
  // Checked through a and started through b: the permission belongs to the package and not to a
  // handle.
  ASSERT_TRUE(kvax_fota_start(b));
  // 0 names the first phase as the next one to apply.
  EXPECT_EQ(kvax_fota_state_read(), 0);
  EXPECT_TRUE(kvax_fota_update_pending());

  // A check that ends leaves a running download busy.
  ASSERT_TRUE(begin_download(a));
  EXPECT_TRUE(kvax_fota_update_package_check_setup(b, KVAX_FOTA_CHECK_SOURCE));
  EXPECT_FALSE(kvax_fota_deinit(b));
  EXPECT_EQ(code(), KVAX_FOTA_RESULT_BUSY);
  EXPECT_FALSE(kvax_fota_start(b)) << "the download voids the check";
  end_download();
  // Once the download has ended both handles can be closed, and a closed handle is refused.
  EXPECT_TRUE(kvax_fota_deinit(b));
  EXPECT_TRUE(kvax_fota_deinit(a));
  EXPECT_FALSE(kvax_fota_reset(a));
}

class MemoryPackage final : public PackageSource {
 public:
  explicit MemoryPackage(Content bytes) : bytes_(std::move(bytes)) {}
  bool read(uint64_t offset, util::MutableBytes out) override {
    // The offset is tested first so that the subtraction cannot wrap, and nothing is added that
    // could overflow.
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
  }

 private:
  Content bytes_;
};

// Calls scratch_size directly, so digest and partition end play no part. Both block sizes are
// equal here, which lets the expected values be given in blocks.
TEST(PackageLayout, EachAgentNeedsItsOwnScratch) {
  constexpr ScratchGeometry kGeometry{kBlockSize, 64 * kBlockSize, kBlockSize};
  // A 20-byte record, 5 bytes of description and the 12-byte record with the sector count.
  Content q6zip(kQ6zipRecordSize + 5 + kDeltaRecordSize, 0);
  put32(q6zip, 8, 5);                         // L
  put32(q6zip, 16, 2 * kBlockSize + 1);       // S: three blocks
  put32(q6zip, kQ6zipRecordSize + 5 + 8, 4);  // c behind the segment description
  Content staged(kQ6zipRecordSize + kQ6zipUpdateRecordSize, 0);
  put32(staged, 16, kBlockSize);
  // Without a description the second record starts at byte 20, which puts its sector count at 28.
  put32(staged, kQ6zipRecordSize + 8, 7);
  struct Case {
    Phase phase;
    uint64_t blocks;
  };
  const Case kCases[] = {
      {{.agent = AgentType::kRaw, .data = Content(10)}, 0},
      {{.agent = AgentType::kDelta, .data = delta_record(3)}, 3},
      {{.agent = AgentType::kCustomisation, .data = Content(10)}, 3},  // 0x40200 bytes of "0:ICO"
      {{.agent = AgentType::kSpecialCases, .cnv = 0}, 3},
      {{.agent = AgentType::kSpecialCases, .cnv = 1}, 0},
      {{.agent = AgentType::kQ6zipConfigure, .data = q6zip}, 4 + 1 + 3},
      {{.agent = AgentType::kQ6zipUpdate, .data = staged}, 7 + 1 + 1},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(static_cast<int>(test.phase.agent));
    // Built twice because the source takes one copy for itself, while the image header is parsed
    // from the other.
    MemoryPackage package(make_package({test.phase}));
    const Content bytes = make_package({test.phase});
    const auto image = parse_image_header(util::Bytes(bytes).subspan(kPackageHeaderSize));
    const auto needed = scratch_size(package, *image, kGeometry);
    ASSERT_TRUE(needed);
    EXPECT_EQ(*needed, test.blocks * kBlockSize);
  }
}

}  // namespace
}  // namespace fota::update

#include <mbedtls/sha256.h>

#include <vector>

#include "fota/flash/kvax_fota_base.h"
#include "fota/update/package_check.h"
#include "fota/update/package_layout.h"
#include "platform/flash.h"
#include "platform/linux/storage.h"
#include "simulator/factory_record.h"
#include "support/module_test.h"

namespace fota::update {
namespace {

using Content = std::vector<uint8_t>;
using platform::flash::kBlockSize;

constexpr uint32_t kPackage = KVAX_FOTA_PARTITION_PACKAGE;
constexpr uint32_t kPackageBlocks = 16;

Digest sha256(util::Bytes bytes) {
  Digest digest;
  EXPECT_EQ(mbedtls_sha256_ret(bytes.data(), bytes.size(), digest.data(), 0), 0);
  return digest;
}

void put(Content& bytes, size_t offset, util::Bytes field) {
  std::copy(field.begin(), field.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}
void put16(Content& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}
void put32(Content& bytes, size_t offset, uint32_t value) {
  put16(bytes, offset, static_cast<uint16_t>(value));
  put16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

struct Phase {
  AgentType agent = AgentType::kRaw;
  uint16_t partition = KVAX_FOTA_PARTITION_APPS;
  Content data;
  Content source;  // What the partition holds before: checked when not empty.
  uint16_t cnv = 0xFFFF;
  uint16_t update = kFlagSet;
};

// A package laid out as the maker lays it: headers, then each phase's data in turn.
Content make_package(const std::vector<Phase>& phases, size_t tail = 0) {
  Content package(image_header_offset(static_cast<uint32_t>(phases.size())), 0);
  put(package, 36, util::as_bytes("UPD_PKG"));
  put(package, 50, util::as_bytes("OLD"));
  put(package, 114, util::as_bytes("NEW"));
  put16(package, 450, static_cast<uint16_t>(phases.size()));
  for (size_t index = 0; index < phases.size(); ++index) {
    const Phase& phase = phases[index];
    const size_t at = image_header_offset(static_cast<uint32_t>(index));
    put16(package, at + 16, phase.partition);
    put32(package, at + 18, static_cast<uint32_t>(phase.source.size()));
    put(package, at + 26, sha256(phase.source));
    put32(package, at + 218, static_cast<uint32_t>(phase.data.size()));
    put32(package, at + 222, static_cast<uint32_t>(package.size()));
    put16(package, at + 226, static_cast<uint16_t>(phase.agent));
    put16(package, at + 228, phase.source.empty() ? 0 : kFlagSet);
    put16(package, at + 232, phase.update);
    put16(package, at + 236, phase.cnv);
    package.insert(package.end(), phase.data.begin(), phase.data.end());
  }
  put32(package, kDigestedFrom, static_cast<uint32_t>(package.size() + tail - kDigestedFrom));
  package.resize(package.size() + tail, 0x5A);
  put(package, 190, sha256(util::Bytes(package).subspan(kDigestedFrom)));
  return package;
}

void store(const Content& package) {
  Content padded = package;
  padded.resize((package.size() + kBlockSize - 1) / kBlockSize * kBlockSize, 0xFF);
  for (uint32_t offset = 0; offset < padded.size(); offset += kBlockSize) {
    ASSERT_TRUE(kvax_fota_base_block_write(kPackage, offset, padded.data() + offset));
  }
}

void store_partition(uint32_t id, const Content& content) {
  Content padded = content;
  padded.resize(kBlockSize, 0xFF);
  ASSERT_TRUE(kvax_fota_base_block_write(id, 0, padded.data()));
}

Content pattern(size_t size, uint8_t seed) {
  Content content(size);
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<uint8_t>(seed + i * 7);
  return content;
}

Content delta_record(uint32_t backup_sectors) {
  Content record(kDeltaRecordSize, 0);
  put32(record, kDeltaRecordBackupCountOffset, backup_sectors);
  return record;
}

class PackageCheck : public testing::Test {
 protected:
  void SetUp() override {
    // Small partitions keep the backup quick.
    constexpr std::pair<const char*, uint32_t> kSizes[] = {
        {"0:APPS", 2},
        {"0:APPS_BACKUP", 2},
        {"0:TZ", 1},
        {"0:TZ_BACKUP", 1},
        {"0:RPM", 1},
        {"0:RPM_BACKUP", 1},
        {"0:Cache_QDSP", kPackageBlocks},
    };
    for (const auto& [name, blocks] : kSizes) platform::host::resize_partition(name, blocks);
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
  EXPECT_FALSE(parse_package_header(util::Bytes(package).first(kPackageHeaderSize - 1)));
  EXPECT_FALSE(parse_image_header(util::Bytes(package).first(kImageHeaderSize - 1)));

  Content full = package;
  std::fill_n(full.begin() + 50, kBaselineSize, 'A');  // No terminator of its own.
  EXPECT_EQ(std::string_view(parse_package_header(full)->source_baseline.data()).size(),
            kBaselineSize);
}

TEST_F(PackageCheck, APackageForThisFirmwarePassesAndBacksUpWhatItReplaces) {
  store(make_package({{.data = pattern(3000, 9), .source = old_apps_}}));
  EXPECT_EQ(check_package(0), KVAX_FOTA_RESULT_SUCCESS);
  EXPECT_TRUE(support::traced("Check OK"));
  Content backup(old_apps_.size());
  ASSERT_TRUE(kvax_fota_base_partition_data_read(KVAX_FOTA_PARTITION_APPS_BACKUP, 0, backup.data(),
                                                 backup.size()));
  EXPECT_EQ(backup, old_apps_);

  store(make_package({}));
  EXPECT_EQ(check_package(1), KVAX_FOTA_RESULT_SUCCESS) << "no phase is fine too";
}

// Offsets are those of a package with one raw phase of 3000 bytes.
TEST_F(PackageCheck, ADamagedPackageIsRefusedWithItsCode) {
  const Content good = make_package({{.data = pattern(3000, 9), .source = old_apps_}});
  const auto damaged = [&](size_t offset) {
    Content package = good;
    package[offset] ^= 0x01;
    return package;
  };
  struct Case {
    const char* what;
    Content package;
    KVAX_FOTA_RESULT result;
  };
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
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.what);
    store(test.package);
    EXPECT_EQ(check_package(0), test.result);
  }
  Content cut = good;
  cut.resize(good.size() - 100);
  store(cut);  // The rest of its last block is erased.
  EXPECT_EQ(check_package(0), KVAX_FOTA_RESULT_DIGEST_MISMATCH);
  EXPECT_EQ(check_package(2), KVAX_FOTA_RESULT_BAD_ACTION);
}

TEST_F(PackageCheck, DataMustBeDigestedAndEndBeforeTheScratchBlocks) {
  const auto with_header_field = [](Content package, size_t offset, uint32_t value) {
    put32(package, offset, value);
    put(package, 190, sha256(util::Bytes(package).subspan(kDigestedFrom)));
    return package;
  };
  const Content one = make_package({{.data = pattern(100, 9)}});
  constexpr size_t kData = kPackageHeaderSize + 218;
  constexpr size_t kOffset = kPackageHeaderSize + 222;
  constexpr size_t kCount = 450;
  const uint32_t size = kPackageBlocks * kBlockSize;
  // Two backup sectors at the end: a package may end right before them.
  const Content delta = delta_record(2);
  const size_t before_sectors = size - 2 * kBlockSize;
  const size_t fits = before_sectors - image_header_offset(1) - delta.size();
  struct Case {
    const char* what;
    Content package;
    KVAX_FOTA_RESULT result;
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
      {"a delta ending before the sectors",
       make_package({{.agent = AgentType::kDelta, .data = delta}}, fits), KVAX_FOTA_RESULT_SUCCESS},
      {"a delta reaching them",
       make_package({{.agent = AgentType::kDelta, .data = delta}}, fits + 1),
       KVAX_FOTA_RESULT_DIGEST_MISMATCH},
      {"a skipped delta reaching them",
       make_package({{.agent = AgentType::kDelta, .data = delta, .update = 0}}, fits + 1),
       KVAX_FOTA_RESULT_SUCCESS},
      {"too many backup sectors",
       make_package(
           {{.agent = AgentType::kDelta, .data = delta_record(kMaxDeltaBackupSectors + 1)}}),
       KVAX_FOTA_RESULT_DIGEST_MISMATCH},
      {"a delta record cut short", make_package({{.agent = AgentType::kDelta, .data = Content(8)}}),
       KVAX_FOTA_RESULT_DIGEST_MISMATCH},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.what);
    store(test.package);
    EXPECT_EQ(check_package(0), test.result);
  }
}

class MemoryPackage final : public PackageSource {
 public:
  explicit MemoryPackage(Content bytes) : bytes_(std::move(bytes)) {}
  bool read(uint64_t offset, util::MutableBytes out) override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
  }

 private:
  Content bytes_;
};

TEST(PackageLayout, EachAgentNeedsItsOwnScratch) {
  constexpr ScratchGeometry kGeometry{kBlockSize, 64 * kBlockSize, kBlockSize};
  Content q6zip(kQ6zipRecordSize + 5 + kDeltaRecordSize, 0);
  put32(q6zip, 8, 5);                         // L
  put32(q6zip, 16, 2 * kBlockSize + 1);       // S: three blocks
  put32(q6zip, kQ6zipRecordSize + 5 + 8, 4);  // c behind the segment description
  Content staged(kQ6zipRecordSize + kQ6zipUpdateRecordSize, 0);
  put32(staged, 16, kBlockSize);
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

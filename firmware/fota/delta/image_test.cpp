// The maker's image deltas, applied in exactly the RAM that they declare.
#include <sys/mman.h>
#include <unistd.h>

#include <numeric>
#include <random>
#include <tuple>

#include "delta/encoding.h"
#include "fota/delta/power_cut_test.h"
#include "support/delta_samples.h"

namespace fota::delta {
namespace {

using namespace delta_maker;
using namespace support;

constexpr uint32_t kBlock = 2048;
constexpr uint32_t kSector = 2 * kBlock;
constexpr uint32_t kSize = 6 * kSector + 700;

DeltaDevice device_for(View source, View target, ImageOptions options = {}) {
  if (options.sector_size == ImageOptions{}.sector_size) options.sector_size = kSector;
  const size_t size =
      std::max(source.size(), target.size()) / kBlock * kBlock + options.sector_size;
  return {make_delta(source, target, options), source, size, kBlock};
}

void expect_applies(DeltaDevice device, View target) {
  ASSERT_EQ(device.run(), Status::kOk) << device.log;
  EXPECT_TRUE(device.holds(target));
}

void expect_refused(DeltaDevice device, Status expected, Operation operation = {}) {
  EXPECT_EQ(device.run(operation), expected) << device.log;
  EXPECT_EQ(device.changes, 0u);
}

class ImageDelta : public testing::Test {
 protected:
  const Buffer source_ = noise(kSize, 1);
  const View old_{source_};
  const Buffer target_ = speckled(inserted(source_, kSector + 100, noise(300, 2)), 5000);
};

TEST_F(ImageDelta, SmallDeltasGiveTheTargetWhereverThePowerIsCut) {
  const std::pair<const char*, Buffer> targets[] = {
      {"insertion", target_},
      {"removal", concatenated({old_.first(50), old_.subspan(450)})},
      {"move", concatenated({old_.subspan(900), old_.first(900)})},
      {"growth", concatenated({old_, old_.first(2 * kSector)})},
      {"swap", concatenated({old_.subspan(3 * kSector, kSector), old_.subspan(kSector, 2 * kSector),
                             old_.first(kSector), old_.subspan(4 * kSector)})},
      {"rotation", concatenated({old_.subspan(5 * kSector + 77), old_.first(5 * kSector + 77)})},
      {"shrinkage", concatenated({old_.subspan(3 * kSector + 9)})},
      {"truncation", concatenated({old_.first(kSector + 5)})},
      {"one byte", speckled(old_, kSize)},
  };
  for (const auto& [name, target] : targets) {
    SCOPED_TRACE(name);
    const DeltaDevice device = device_for(source_, target);
    EXPECT_LT(device.delta.size(), kSize / 15);
    expect_survives_every_cut(device, target);
  }
}

// Two releases of a program: new code comes in, and all through the rest a byte in every few takes
// another value, as the displacements that reach across the new code do. The maker keeps one
// alignment through the changed bytes, so its copies cross sectors with changes on both sides.
TEST_F(ImageDelta, ReleasesThatDifferAllThroughGiveTheTargetWhereverThePowerIsCut) {
  Buffer target = inserted(source_, kSector - 50, noise(300, 3));
  std::mt19937 random(4);
  uint32_t changed = 0;
  for (size_t at = 7; at < target.size(); at += 9 + random() % 20, ++changed) {
    target[at] = static_cast<uint8_t>(random());
  }
  const DeltaDevice device = device_for(source_, target);
  // Each changed byte costs less than its value and its place, the new code its own bytes.
  EXPECT_LT(device.delta.size(), 2 * changed + 300 + kSize / 50);
  expect_survives_every_cut(device, target);
}

// Long repeats, short periods and images with little in common are where a search through the
// source's suffixes goes wrong, if anywhere.
TEST_F(ImageDelta, RepetitiveAndUnrelatedImagesApply) {
  const Buffer zeros(kSize, 0);
  Buffer period;
  while (period.size() < kSize) period = concatenated({period, old_.first(3)});
  Buffer reversed(source_.rbegin(), source_.rend());
  const std::tuple<const char*, Buffer, Buffer> pairs[] = {
      {"from nothing", {}, target_},
      {"from one byte", Buffer(1, source_[0]), target_},
      {"to one byte", source_, Buffer(1, source_[0])},
      {"zeros to noise", zeros, source_},
      {"noise to zeros", source_, zeros},
      {"zeros, shifted and marked", zeros, speckled(inserted(zeros, 999, noise(5, 6)), 3000)},
      {"a short period, shifted", period, inserted(period, 2 * kSector + 1, noise(1, 7))},
      {"reversed", source_, reversed},
      {"unchanged", source_, source_},
  };
  for (const auto& [name, source, target] : pairs) {
    SCOPED_TRACE(name);
    expect_applies(device_for(source, target), target);
  }
}

// The quarters of the sectors trade places at random and the order is random, so that more
// sectors are wanted back than there are backup sectors to hold them: some copies go to the
// marker's backup sector, and some become literal bytes.
TEST_F(ImageDelta, MoreCyclesThanBackupSectorsStillGiveTheTarget) {
  constexpr uint32_t kSectors = 24, kQuarter = kSector / 4, kMostBackupSectors = 10;
  const Buffer source = noise(kSectors * kSector, 5);
  std::vector<uint32_t> quarters(4 * kSectors);
  std::iota(quarters.begin(), quarters.end(), 0);
  std::ranges::shuffle(quarters, std::mt19937(3));
  Buffer target;
  for (const uint32_t quarter : quarters) {
    target = concatenated({target, View(source).subspan(quarter * kQuarter, kQuarter)});
  }
  const DeltaDevice device = device_for(source, target, {.shuffle_seed = 7});
  EXPECT_EQ(device.backup.bytes.size(), kMostBackupSectors * kSector);
  EXPECT_LT(device.delta.size(), source.size() / 2);
  expect_survives_every_cut(device, target);
}

TEST_F(ImageDelta, EveryKindOfStreamSurvivesCutsInAShuffledOrder) {
  using enum StreamKind;
  const Buffer target = inserted(speckled(source_, 7), 3 * kSector, prose(9000, 3));
  uint32_t seed = 0;
  for (const StreamKind kind : {kStored, kLzma, kLzmaWhole, kBlockedDeflate}) {
    SCOPED_TRACE(static_cast<int>(kind));
    expect_survives_every_cut(
        device_for(source_, target, {.streams = kind, .shuffle_seed = ++seed}), target);
  }
}

// Longer than the LZMA dictionary, and than 254 deflate blocks.
TEST_F(ImageDelta, LongStreamsCanBeReadBackwards) {
  const Buffer pattern = noise(3001, 4);
  Buffer target;
  while (target.size() < 1100 * 1024) target = concatenated({target, target, pattern});
  for (const StreamKind kind : {StreamKind::kLzma, StreamKind::kBlockedDeflate}) {
    expect_applies(
        device_for({}, target, {.sector_size = 0x40000, .streams = kind, .shuffle_seed = 1}),
        target);
  }
}

TEST_F(ImageDelta, BackupsAreReadFromFlashWhenRamIsShort) {
  constexpr uint32_t kLargeSector = 0x10000;
  const Buffer source = noise(2 * kLargeSector, 1);
  const Buffer target = speckled(source, 999);
  const DeltaDevice device(make_delta(source, target, {kLargeSector}), source, source.size(),
                           kLargeSector / 2);
  expect_survives_every_cut(device, target);
  expect_refused(device, Status::kNoRamForDryRun, Operation::kDryRun);
}

TEST_F(ImageDelta, InnerDeltasThatShareSectorsSurviveCutsDespiteAnOldMarker) {
  const Buffer target = speckled(target_, 200);
  const ImageOptions options{.splits = {kSector + 1000, 3 * kSector, 4 * kSector + 3000}};
  DeltaDevice device = device_for(source_, target, options);
  expect_survives_every_cut(device, target);

  ASSERT_EQ(device.run(), Status::kOk);
  DeltaDevice back = device_for(target, source_, options);
  back.backup = device.backup;
  expect_survives_every_cut(back, source_);
}

TEST_F(ImageDelta, SectionsWorkAtTheirOffsetsAndLeaveTheRestAlone) {
  const Buffer other = noise(kSector, 7);
  const Buffer new_other = speckled(other, 100);
  const Buffer before = concatenated({other, other, other, source_});
  const Delta delta = join({image_section(other, new_other, {.sector_size = kSector}),
                            image_section(source_, target_, {kSector, 2 * kSector})});
  DeltaDevice device(delta, before, 10 * kSector, kBlock);
  device.partitions[0].start_address = kSector;
  expect_survives_every_cut(device, concatenated({other, new_other, other, target_}));
}

TEST_F(ImageDelta, AWrongSourceIsNeverWrittenTo) {
  const Buffer target =
      concatenated({speckled(old_.first(5 * kSector), 90), old_.subspan(5 * kSector)});
  for (const std::vector<uint32_t>& splits : {std::vector<uint32_t>{}, {2 * kSector + 9}}) {
    DeltaDevice device = device_for(source_, target, {.splits = splits});
    DeltaDevice earlier = device;
    ASSERT_EQ(earlier.run(), Status::kOk);
    for (uint32_t at = 50; at < kSize; at += kSector) {
      for (const auto& backup : {device.backup, earlier.backup}) {
        DeltaDevice wrong = device;
        wrong.backup = backup;
        wrong.image.bytes[at] ^= 1;
        EXPECT_NE(wrong.run(), Status::kOk) << at;
        EXPECT_EQ(wrong.changes, 0u) << at;
      }
    }
  }
}

TEST_F(ImageDelta, DamageIsToldApartFromAnInterruptedUpdate) {
  DeltaDevice device = device_for(source_, target_);
  device.image.bytes[2 * kSector] ^= 1;
  expect_refused(device, Status::kNoResumeMarker);

  device = device_for(source_, target_);
  device.run_and_cut(7, DeltaDevice::Tear::kErased);
  device.image.bytes[2 * kSector] ^= 1;
  EXPECT_EQ(device.run(), Status::kSectorMismatch);
  EXPECT_TRUE(device.logged("Source signature error in order"));
}

TEST_F(ImageDelta, OnlyAnUpdateWrites) {
  using enum Operation;
  DeltaDevice device = device_for(source_, target_);
  expect_refused(device, Status::kOk, kVerifySource);
  expect_refused(device, Status::kNotTarget, kVerifyTarget);
  expect_refused(device, Status::kOk, kDryRun);
  expect_refused(device, Status::kReverseNotSupported, kReverse);
  expect_refused(device, Status::kInvalidOperation, kRamQuery);
  EXPECT_EQ(device.run(kPrint), Status::kOk);
  EXPECT_TRUE(device.logged("Delta Info: sector_size - 0x1000\n"));

  ASSERT_EQ(device.run(kUpdateWithoutScout), Status::kOk);
  EXPECT_TRUE(device.holds(target_));
  expect_refused(device, Status::kNotSource, kVerifySource);
  expect_refused(device, Status::kOk, kVerifyTarget);
  expect_refused(device, Status::kOk, kUpdate);
}

TEST_F(ImageDelta, ProgressRisesToAHundredUnlessItIsSwitchedOff) {
  DeltaDevice device = device_for(source_, target_);
  ASSERT_EQ(device.run(), Status::kOk);
  ASSERT_GT(device.progress.size(), 10u);
  EXPECT_EQ(std::ranges::adjacent_find(device.progress, std::greater_equal{}),
            device.progress.end());
  EXPECT_EQ(device.progress.back(), 100u);
  EXPECT_EQ(device.log, "");

  DeltaDevice watched = device_for(source_, target_, {.extra_runtype = 0x1C00});
  ASSERT_EQ(watched.run(), Status::kOk);
  EXPECT_TRUE(watched.progress.empty());
  EXPECT_GT(watched.ticks, device.ticks);
}

TEST_F(ImageDelta, LoggingEverythingChangesNothing) {
  DeltaDevice device = device_for(source_, target_, {.extra_flags = 0x02BFE000});
  ASSERT_EQ(device.run(), Status::kOk);
  EXPECT_TRUE(device.holds(target_));
  EXPECT_TRUE(device.logged("End of check_memory with succsess\n"));
  EXPECT_TRUE(device.logged("Tolvane: Updating delta 1 out of 1\n"));
}

// Working RAM whose second half reaches the same cells as its first, as a part whose high address
// lines are not wired would.
class WrappingRam {
 public:
  explicit WrappingRam(size_t least) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    half_ = (least + page - 1) / page * page;
    const int cells = memfd_create("ram", 0);
    if (cells < 0 || ftruncate(cells, static_cast<off_t>(half_)) != 0) std::abort();
    void* const whole = mmap(nullptr, 2 * half_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = static_cast<uint8_t*>(whole);
    for (uint8_t* half : {base_, base_ + half_}) {
      if (mmap(half, half_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, cells, 0) != half) {
        std::abort();
      }
    }
    close(cells);
  }
  WrappingRam(const WrappingRam&) = delete;
  ~WrappingRam() { munmap(base_, 2 * half_); }

  MutableBytes bytes() const { return {base_, 2 * half_}; }

 private:
  uint8_t* base_ = nullptr;
  size_t half_ = 0;
};

TEST_F(ImageDelta, RamThatWrapsAroundIsFoundBeforeAnyWrite) {
  DeltaDevice device = device_for(source_, target_, {.extra_flags = 0x00002000});
  const WrappingRam ram(device.ram.size());
  UpdateDeviceData data = device.data();
  data.ram = ram.bytes();
  EXPECT_EQ(qx_update_run(data), Status::kRamTestFailed);
  EXPECT_TRUE(device.logged("Tolvane: RAM seems to be cyclic start_mem_addr")) << device.log;
  EXPECT_EQ(device.changes, 0u);

  data.ram = ram.bytes().first(ram.bytes().size() / 2);
  EXPECT_EQ(qx_update_run(data), Status::kOk) << device.log;
  EXPECT_TRUE(device.holds(target_));
}

TEST_F(ImageDelta, ReadingBackFindsAWriteThatDidNotStick) {
  struct Worn : DeltaDevice {
    explicit Worn(const DeltaDevice& sound) : DeltaDevice(sound) {}
    Status qx_port_write_block(uint32_t, Bytes) override { return Status::kOk; }
  } worn{device_for(source_, target_, {.extra_flags = 0x02000000})};
  EXPECT_EQ(worn.run(), Status::kSectorMismatch);
}

TEST_F(ImageDelta, BadHeadersAreRefused) {
  struct Case {
    uint32_t word;
    uint32_t value;
    Status expected;
  };
  const DeltaDevice sound = device_for(source_, target_);
  // The device has as many backup sectors as the delta declares, of two blocks each.
  const uint32_t backups = word_at(sound.delta, 4 * 9);
  const Case cases[] = {
      {2, 0x00106100, Status::kWrongEngineVersion},
      {3, 0, Status::kWrongScoutVersion},
      {4, 0x10000080, Status::kWrongByteOrder},
      {4, 0x8000008B, Status::kUnsupportedCompression},
      {4, 0xA0000084, Status::kIfsNotSupported},
      {5, 0x1, Status::kReverseNotSupported},
      {5, 0x80000, Status::kUnsupportedPartitionType},
      {9, 2 * backups + 1, Status::kTooFewBackupSectors},
      {9, backups + 1, Status::kNotEnoughBackup},
      {10, kSector + 1, Status::kBlockSizeMismatch},
      {11, 0x1000000, Status::kNotEnoughRam},
      {12, 0xFFFFFFFF, Status::kCorruptDelta},
      {13, 2, Status::kBadFragmentCount},
      {14, 10001, Status::kTooManyBufferSectors},
      {18, 0, Status::kOk},
      {26, 0xFFFFFFFF, Status::kCorruptDelta},
  };
  for (const auto& [word, value, expected] : cases) {
    SCOPED_TRACE(word);
    DeltaDevice device = sound;
    Buffer section(device.delta.begin(), device.delta.begin() + word_at(device.delta, 4));
    set_word(section, 4 * word, value);
    seal(section);
    std::ranges::copy(section, device.delta.begin());
    expect_refused(device, expected);
  }
}

TEST_F(ImageDelta, ADamagedOrShortenedDeltaIsRefused) {
  const DeltaDevice sound = device_for(source_, target_);
  for (size_t at = 0; at < sound.delta.size(); at += 5) {
    DeltaDevice device = sound;
    device.delta[at] ^= 0x10;
    EXPECT_NE(device.run(), Status::kOk) << at;
    EXPECT_EQ(device.changes, 0u) << at;
    device.delta.assign(sound.delta.begin(), sound.delta.begin() + at);
    expect_refused(device, Status::kFailed);
  }
}

TEST_F(ImageDelta, AnUnfitDeviceIsRefused) {
  const std::pair<void (*)(DeltaDevice&), Status> cases[] = {
      {[](DeltaDevice& d) { d.ram.resize(0x10003); }, Status::kCorruptDelta},
      {[](DeltaDevice& d) { d.ram.pop_back(); }, Status::kNotEnoughRam},
      {[](DeltaDevice& d) { d.block_size = 0; }, Status::kBlockSizeMismatch},
      {[](DeltaDevice& d) { ++d.backup_offsets[1]; }, Status::kBackupNotAligned},
      {[](DeltaDevice& d) { d.partitions[0].start_address = 1; }, Status::kStartNotAligned},
      {[](DeltaDevice& d) { d.partitions[0].start_address = kBlock; }, Status::kBadParameter},
      {[](DeltaDevice& d) { d.partitions.clear(); }, Status::kPartitionNotFound},
      {[](DeltaDevice& d) { d.image.bytes.resize(7 * kSector); }, Status::kFailed},
  };
  const DeltaDevice sound = device_for(source_, concatenated({target_, source_}));
  for (const auto& [spoil, expected] : cases) {
    DeltaDevice device = sound;
    spoil(device);
    expect_refused(device, expected);
  }
}

TEST(MovedCode, AdjustingItMakesTheDeltaMuchSmaller) {
  for (const Code code : {Code::kAddresses, Code::kThumb, Code::kArm, Code::kX86}) {
    SCOPED_TRACE(static_cast<int>(code));
    const uint32_t address = code == Code::kAddresses ? 0x40000000 : 0;
    const Buffer source = program(code, 200, false, address);
    const Buffer target = program(code, 200, true, address);
    const DeltaDevice device = device_for(source, target, {.code = code, .load_address = address});
    EXPECT_LT(device.delta.size(), device_for(source, target).delta.size() / 2);
    expect_applies(device, target);

    // In noise, all sorts of bytes look like instructions.
    const Buffer junk = noise(0x20000, 5);
    const Buffer moved = inserted(inserted(junk, 90001, noise(6, 1)), 3000, noise(4, 1));
    expect_applies(device_for(junk, moved, {.code = code}), moved);
  }
}

DeltaDevice device_for(const PackedSample& source, const PackedSample& target, uint8_t type) {
  return device_for(source.bytes, target.bytes,
                    {.compression_type = type,
                     .source_packing = source.packing,
                     .target_packing = target.packing});
}

TEST(CompressedImage, EveryTypeIsCompressedAgainExactly) {
  const Buffer contents = prose(100'000, 1);
  const Buffer changed = speckled(inserted(contents, 500, noise(40, 1)), 3000);
  for (const uint8_t type : {4, 6, 7, 8, 13, 15, 17, 18}) {
    SCOPED_TRACE(int{type});
    const bool wrapped = type == 7 || type == 17;
    const bool members = type != 4 && type != 8 && type != 13;
    const PackedSample source = packed(contents, 1024, wrapped, true, members);
    const PackedSample target = packed(changed, 1024, wrapped, true, members);
    const DeltaDevice device = device_for(source, target, type);
    EXPECT_LT(device.delta.size(), device_for(source.bytes, target.bytes).delta.size() / 3);
    expect_applies(device, target.bytes);
  }
}

TEST(CompressedImage, SurvivesEveryCut) {
  const Buffer contents = prose(20'000, 1);
  const PackedSample target =
      packed(inserted(contents, 7000, prose(2500, 2)), 1024, false, true, true);
  expect_survives_every_cut(device_for(packed(contents, 1024, false, true, true), target, 6),
                            target.bytes);
}

TEST(CompressedImage, TheMakerFindsTheChunksAndAShortStoredOneIsFilledUp) {
  const Buffer contents = concatenated({prose(1000, 1), Buffer(24, 0xFF), prose(1500, 2)});
  PackedSample target = packed(contents, 1024, false);
  target.packing = find_packing(target.bytes, 0, false);
  ASSERT_EQ(target.packing.chunks.size(), 3u);

  const Buffer rest = deflated(View(contents).subspan(1024, 1024), 9, false);
  const PackedSample source{
      concatenated({View(contents).first(1000), rest}),
      {.chunk_size = 1024, .chunks = {{1000, Packing::Kind::kStored}, {1000 + size_of(rest)}}}};
  expect_applies(device_for(source, target, 4), target.bytes);
}

}  // namespace
}  // namespace fota::delta

// A package of three phases for the delta agents, and the partitions it applies to: a delta for
// "0:APPS" (agent 2), then a q6zip segment of "0:QDSP" at an odd offset that agent 6 patches in
// the RAM window and agent 7 copies back.
#pragma once

#include "fota/update/test_package.h"
#include "platform/linux/storage.h"
#include "q6zip/sample_code.h"
#include "q6zip/segment_maker.h"
#include "support/delta_samples.h"

namespace fota::update {

using platform::flash::kBlockSize;

inline constexpr uint32_t kApps = KVAX_FOTA_PARTITION_APPS;
inline constexpr uint32_t kQdsp = KVAX_FOTA_PARTITION_QDSP;
inline constexpr uint32_t kRam = KVAX_FOTA_PARTITION_RAM;
// The segment begins 1003 bytes before the end of block 2 and ends inside block 3, so that the
// first and the last block it touches are shared with neighbours.
inline constexpr uint32_t kSegmentOffset = 3 * kBlockSize - 1003;
inline constexpr uint32_t kQdspBlocks = 6;
inline constexpr uint32_t kOldPages = 24;
inline constexpr uint32_t kNewPages = 28;

inline Content words(std::initializer_list<uint32_t> values) {
  Content bytes(values.size() * 4);
  size_t at = 0;
  for (const uint32_t value : values) put32(bytes, (at++) * 4, value);
  return bytes;
}

inline uint32_t round_up(uint32_t size) {
  return (size + kBlockSize - 1) / kBlockSize * kBlockSize;
}

// The old segment lies in "0:QDSP" between noise; the package turns it into the new one.
struct DeltaPhases {
  explicit DeltaPhases(const q6zip::Recipe& recipe) {
    use_small_partitions();
    platform::host::resize_partition("0:QDSP", kQdspBlocks);
    Content new_code = q6zip::sample_code(1, kNewPages);
    // Whole words moved, so that version 6 can still chunk every page.
    std::copy_n(new_code.begin() + 3 * 4096, 256, new_code.begin() + 5 * 4096 + 64);
    old_segment = q6zip::make_segment(q6zip::sample_code(1, kOldPages), recipe).value();
    new_segment = q6zip::make_segment(new_code, recipe).value();
    qdsp_before = support::noise(kQdspBlocks * kBlockSize, 7);
    std::ranges::copy(old_segment.compressed, qdsp_before.begin() + kSegmentOffset);
    qdsp_after = qdsp_before;
    std::ranges::copy(new_segment.compressed, qdsp_after.begin() + kSegmentOffset);

    const delta_maker::Delta delta = delta_maker::make_delta(
        old_segment.expanded, new_segment.compressor_input, {.sector_size = kBlockSize});
    // The image window lies above the engine's RAM, and the delta was made for where it is.
    window = round_up(delta.ram_size);
    const delta_maker::Delta placed =
        delta_maker::make_delta(old_segment.expanded, new_segment.compressor_input,
                                {.sector_size = kBlockSize, .offset = window});
    EXPECT_EQ(placed.ram_size, delta.ram_size);
    EXPECT_LE(new_segment.compressed.size(), placed.ram_size) << "the output window holds it";
    const uint32_t window_size = round_up(static_cast<uint32_t>(
        std::max(old_segment.expanded.size(), new_segment.compressor_input.size())));
    const uint32_t size = static_cast<uint32_t>(new_segment.compressed.size());
    const Content description = old_segment.description(kSegmentOffset);
    Content configure = words(
        {window, window_size, static_cast<uint32_t>(description.size()), kSegmentOffset, size});
    configure.insert(configure.end(), description.begin(), description.end());
    const Content agent_data = placed.for_agent(kBlockSize);
    configure.insert(configure.end(), agent_data.begin(), agent_data.end());
    const Content copy = words({window, window_size, 0, kSegmentOffset, size, placed.ram_size, 0,
                                placed.backup_size / kBlockSize});
    const delta_maker::Delta apps_delta =
        delta_maker::make_delta(apps_before, apps_after, {.sector_size = kBlockSize});
    phases = {{
        {.agent = AgentType::kDelta, .partition = kApps, .data = apps_delta.for_agent(kBlockSize)},
        {.agent = AgentType::kQ6zipConfigure, .partition = kRam, .data = configure},
        {.agent = AgentType::kQ6zipUpdate, .partition = kQdsp, .data = copy},
    }};
  }

  // The partitions as the package expects them.
  void place() const {
    for (uint32_t at = 0; at < apps_before.size(); at += kBlockSize) {
      ASSERT_TRUE(kvax_fota_base_block_write(kApps, at, apps_before.data() + at));
    }
    for (uint32_t block = 0; block < kQdspBlocks; ++block) {
      ASSERT_TRUE(kvax_fota_base_block_write(kQdsp, block * kBlockSize,
                                             qdsp_before.data() + block * kBlockSize));
    }
  }

  q6zip::Segment old_segment, new_segment;
  Content qdsp_before, qdsp_after;
  std::vector<Phase> phases;
  uint32_t window = 0;
  // Images that the boot loader starts, of two whole blocks, the partition's size.
  static constexpr size_t kImageHeaderSize = 16;
  const Content apps_before = flash_image(support::noise(2 * kBlockSize - kImageHeaderSize, 11));
  const Content apps_after = flash_image(
      support::concatenated({delta_maker::View(apps_before).subspan(30000 + kImageHeaderSize),
                             support::noise(30000, 12)}));
};

}  // namespace fota::update

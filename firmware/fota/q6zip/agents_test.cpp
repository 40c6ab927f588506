// Agents 2, 6 and 7 through the update driver: a delta for "0:APPS"; then a q6zip segment of
// "0:QDSP" at an odd offset is expanded, patched by a delta, compressed again, staged and copied
// back, whatever the cuts.
#include "fota/q6zip/agents.h"

#include "fota/delta/agent.h"
#include "fota/flash/kvax_fota_base.h"
#include "fota/update/fota_main.h"
#include "fota/update/kvax_fota.h"
#include "fota/update/state_record.h"
#include "fota/update/test_package.h"
#include "platform/linux/board.h"
#include "platform/linux/scheduling.h"
#include "platform/linux/startup.h"
#include "q6zip/sample_code.h"
#include "q6zip/segment_maker.h"
#include "support/delta_samples.h"
#include "support/module_test.h"

namespace fota::update {
namespace {

using platform::flash::kBlockSize;
using platform::host::PowerEvent;
using support::run_until_power_cut;

constexpr uint32_t kApps = KVAX_FOTA_PARTITION_APPS;
constexpr uint32_t kQdsp = KVAX_FOTA_PARTITION_QDSP;
constexpr uint32_t kRam = KVAX_FOTA_PARTITION_RAM;
constexpr uint32_t kScratch = KVAX_FOTA_PARTITION_SCRATCH;
// The segment begins 1003 bytes before the end of block 2 and ends inside block 3, so that the
// first and the last block it touches are shared with neighbours.
constexpr uint32_t kSegmentOffset = 3 * kBlockSize - 1003;
constexpr uint32_t kQdspBlocks = 6;
constexpr uint32_t kOldPages = 24;
constexpr uint32_t kNewPages = 28;
constexpr unsigned kMaxBoots = 12;
constexpr uint64_t kBootLimitMs = 600'000;

Content read_partition(uint32_t id, uint32_t offset, uint32_t size) {
  Content content(size);
  EXPECT_TRUE(kvax_fota_base_partition_data_read(id, offset, content.data(), size));
  return content;
}

Content words(std::initializer_list<uint32_t> values) {
  Content bytes(values.size() * 4);
  size_t at = 0;
  for (const uint32_t value : values) put32(bytes, (at++) * 4, value);
  return bytes;
}

uint32_t round_up(uint32_t size) { return (size + kBlockSize - 1) / kBlockSize * kBlockSize; }

void boot() {
  bool returned = false;
  platform::host::spawn("boot", support::kTestPriority, [&] {
    fota_register_delta_agents();
    if (fota_main_update_pending()) fota_main_run();
    fota_main_run();
    returned = true;
  });
  ASSERT_TRUE(support::eventually([&] { return returned || platform::host::requested_shutdown(); },
                                  kBootLimitMs));
  if (!returned) platform::host::end_power_on(*platform::host::requested_shutdown());
}

// Boots until a boot ends by itself; gives the number of boots, 0 when one halted.
unsigned boot_until_done(unsigned recovery_cut = 0) {
  for (unsigned count = 1; count <= kMaxBoots; ++count) {
    const auto event = run_until_power_cut(count == 1 ? recovery_cut : 0, boot);
    if (!event) return count;
    if (*event == PowerEvent::kHalt) return 0;
  }
  return 0;
}

// The old segment lies in "0:QDSP" between noise; the package turns it into the new one.
struct Q6zipUpdate {
  explicit Q6zipUpdate(const q6zip::Recipe& recipe) {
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
    package = make_package({
        {.agent = AgentType::kDelta, .partition = kApps, .data = apps_delta.for_agent(kBlockSize)},
        {.agent = AgentType::kQ6zipConfigure, .partition = kRam, .data = configure},
        {.agent = AgentType::kQ6zipUpdate, .partition = kQdsp, .data = copy},
    });
  }

  void start() const {
    for (uint32_t at = 0; at < apps_before.size(); at += kBlockSize) {
      ASSERT_TRUE(kvax_fota_base_block_write(kApps, at, apps_before.data() + at));
    }
    for (uint32_t block = 0; block < kQdspBlocks; ++block) {
      ASSERT_TRUE(kvax_fota_base_block_write(kQdsp, block * kBlockSize,
                                             qdsp_before.data() + block * kBlockSize));
    }
    store(package);
    KVAX_FOTA_HANDLE handle = nullptr;
    ASSERT_TRUE(kvax_fota_init(&handle, nullptr, nullptr));
    ASSERT_TRUE(kvax_fota_update_package_check_setup(handle, KVAX_FOTA_CHECK_SOURCE));
    ASSERT_TRUE(kvax_fota_start(handle));
    ASSERT_TRUE(kvax_fota_deinit(handle));
  }

  bool updated() const {
    return read_partition(kApps, 0, static_cast<uint32_t>(apps_after.size())) == apps_after &&
           read_partition(kQdsp, 0, kQdspBlocks * kBlockSize) == qdsp_after &&
           kvax_fota_state_read() == kFotaStateIdle;
  }

  q6zip::Segment old_segment, new_segment;
  Content qdsp_before, qdsp_after, package;
  uint32_t window = 0;
  // Two whole blocks, the partition's size.
  const Content apps_before = support::noise(2 * kBlockSize, 11);
  const Content apps_after = support::concatenated(
      {delta_maker::View(apps_before).subspan(30000), support::noise(30000, 12)});
};

// Seeded, so that a failing run repeats.
unsigned recovery_cut(unsigned cut) { return 1 + cut * 2654435761U % 23; }

// A cut anywhere, and another while the next boot recovers, still gives the new segment and
// leaves every byte around it as it was. The saved block of a shared block is only put back
// while its own counter is stored.
TEST(Q6zipAgents, PatchTheSegmentInPlaceWhateverTheCuts) {
  const struct {
    const char* what;
    q6zip::Recipe recipe;
  } kVersions[] = {{"version 6, chunked", q6zip::kVersion6Chunked},
                   {"version 7", q6zip::kVersion7}};
  for (const auto& [what, recipe] : kVersions) {
    SCOPED_TRACE(what);
    const Q6zipUpdate update(recipe);
    ASSERT_NE(update.old_segment.compressed, update.new_segment.compressed);
    update.start();
    ASSERT_NE(boot_until_done(), 0U) << "halted";
    ASSERT_TRUE(update.updated());
    ASSERT_TRUE(support::traced("Starting agent q6zip configure"));
    ASSERT_TRUE(support::traced("Starting agent qx"));
    ASSERT_TRUE(support::traced("Starting agent q6zip update"));

    bool was_cut = true;
    unsigned trials = 0;
    for (unsigned cut = 1; was_cut && !testing::Test::HasFailure(); ++cut, ++trials) {
      SCOPED_TRACE(testing::Message() << "cut " << cut);
      update.start();
      was_cut = run_until_power_cut(cut, boot) == PowerEvent::kCut;
      ASSERT_NE(boot_until_done(recovery_cut(cut)), 0U) << "halted";
      ASSERT_TRUE(update.updated());
    }
    EXPECT_GT(trials, 20U);
  }
}

}  // namespace
}  // namespace fota::update

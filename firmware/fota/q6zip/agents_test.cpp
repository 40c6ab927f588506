// Agents 2, 6 and 7 through the update driver: a delta for "0:APPS"; then a q6zip segment of
// "0:QDSP" at an odd offset is expanded, patched by a delta, compressed again, staged and copied
// back, whatever the cuts.
#include "fota/q6zip/agents.h"

#include "fota/delta/agent.h"
#include "fota/flash/kvax_fota_base.h"
#include "fota/q6zip/test_delta_package.h"
#include "fota/update/fota_main.h"
#include "fota/update/kvax_fota.h"
#include "fota/update/package_check.h"
#include "fota/update/state_record.h"
#include "platform/linux/board.h"
#include "platform/linux/scheduling.h"
#include "platform/linux/startup.h"
#include "support/module_test.h"

namespace fota::update {
namespace {

using platform::host::PowerEvent;
using support::run_until_power_cut;

constexpr unsigned kMaxBoots = 12;
constexpr uint64_t kBootLimitMs = 600'000;

Content read_partition(uint32_t id, uint32_t offset, uint32_t size) {
  Content content(size);
  EXPECT_TRUE(kvax_fota_base_partition_data_read(id, offset, content.data(), size));
  return content;
}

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

// Boots until a boot ends by itself; gives the number of boots, 0 when the module stopped. An
// update that waits for the next power-on fails the boot that waits.
unsigned boot_until_done(unsigned recovery_cut = 0) {
  for (unsigned count = 1; count <= kMaxBoots; ++count) {
    const auto event = run_until_power_cut(count == 1 ? recovery_cut : 0, boot);
    if (!event) return count;
    if (*event == PowerEvent::kHalt) return 0;
  }
  return 0;
}

// The package stored and started, as a customer program starts it.
struct Q6zipUpdate : DeltaPhases {
  using DeltaPhases::DeltaPhases;

  void start() const {
    place();
    fota_register_delta_agents();  // As every boot does, before a program checks a package.
    store_and_start(make_package(phases));
  }

  bool updated() const {
    return read_partition(kApps, 0, static_cast<uint32_t>(apps_after.size())) == apps_after &&
           read_partition(kQdsp, 0, kQdspBlocks * kBlockSize) == qdsp_after &&
           kvax_fota_state_read() == kFotaStateIdle;
  }
};

// Seeded, so that a failing run repeats.
unsigned recovery_cut(unsigned cut) { return 1 + cut * 2654435761U % 23; }

// Without cuts, each version of the segment is patched in place, by the three agents.
TEST(Q6zipAgents, PatchTheSegmentInPlace) {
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
  }
}

// What the records name but the module cannot give is refused at the check, before any phase.
TEST(Q6zipAgents, RecordsThatCannotApplyAreRefusedAtTheCheck) {
  const Q6zipUpdate update(q6zip::kVersion7);
  update.place();
  fota_register_delta_agents();
  struct Case {
    const char* what;
    size_t phase;
    size_t offset;  // of a 32-bit field in the phase's data
    uint32_t value;
  };
  constexpr uint32_t kHuge = 0x7FFFFFFF;
  const Case kCases[] = {
      {"a delta asking for 0x7FFFFFFF bytes of RAM", 0, 0, kHuge},
      {"an image window of 0x7FFFFFFF bytes", 1, 4, kHuge},
      {"no image window", 1, 4, 0},
      {"a segment beyond 0:QDSP", 2, 12, kHuge},
      {"an output window of 0x7FFFFFFF bytes", 2, 20, kHuge},
  };
  ASSERT_EQ(kvax_fota_package_check(0), KVAX_FOTA_RESULT_NO_TAG) << "nothing stored yet";
  store(make_package(update.phases));
  ASSERT_EQ(kvax_fota_package_check(0), KVAX_FOTA_RESULT_SUCCESS);
  for (const Case& bad : kCases) {
    SCOPED_TRACE(bad.what);
    std::vector<Phase> phases = update.phases;
    put32(phases[bad.phase].data, bad.offset, bad.value);
    store(make_package(phases));
    EXPECT_EQ(kvax_fota_package_check(0), KVAX_FOTA_RESULT_BAD_PHASE);
  }
}

// The cuts of the sweep below are dealt out to this many tests, which ctest runs side by side.
constexpr unsigned kSweepParts = 8;
class Q6zipCuts : public testing::TestWithParam<unsigned> {};

// A cut anywhere, and another while the next boot recovers, still gives the new segment and
// leaves every byte around it as it was. The saved block of a shared block is only put back
// while its own counter is stored. One version is swept: the copy does not depend on it, and a
// sweep is long. Part p cuts at operations p + 1, p + 1 + kSweepParts, ... until one is not
// reached.
TEST_P(Q6zipCuts, PatchTheSegmentInPlaceWhateverTheCuts) {
  const Q6zipUpdate update(q6zip::kVersion6Chunked);
  bool was_cut = true;
  unsigned trials = 0;
  for (unsigned cut = GetParam() + 1; was_cut && !testing::Test::HasFailure();
       cut += kSweepParts, ++trials) {
    SCOPED_TRACE(testing::Message() << "cut " << cut);
    update.start();
    was_cut = run_until_power_cut(cut, boot) == PowerEvent::kCut;
    ASSERT_NE(boot_until_done(recovery_cut(cut)), 0U) << "halted";
    ASSERT_TRUE(update.updated());
  }
  // The parts together try over twenty cuts.
  EXPECT_GT(trials * kSweepParts, 20U);
}

INSTANTIATE_TEST_SUITE_P(Interleaved, Q6zipCuts, testing::Range(0U, kSweepParts));

}  // namespace
}  // namespace fota::update

// What each update agent takes from OsHeap while it applies a phase (the update runs on a
// 512000-byte heap; the agents that need more work in the static pool), and how many blocks it
// erases for each block of its target that it changes.
#include <charconv>
#include <string>

#include "bench/ratio.h"
#include "fota/update/agents.h"
#include "fota/update/state_record.h"
#include "fota/update/test_package.h"
#include "kvax/os/heap.h"
#include "platform/linux/control.h"
#include "simulator/factory_record.h"
#include "support/module.h"

namespace {

using namespace fota::update;
using platform::flash::kBlockSize;

constexpr uint32_t kUpdateHeapSize = 512000;

// Reads the running total from the text of the control reply. The 7 is the length of "erases=", so
// `at` is the index of the first digit, and from_chars stops at the first character that is not
// one. Callers take the difference of two readings.
uint64_t erases() {
  const std::string reply = platform::host::control("count flash").text;
  const size_t at = reply.find("erases=") + 7;
  uint64_t count = 0;
  std::from_chars(reply.data() + at, reply.data() + reply.size(), count);
  return count;
}

Content whole(uint32_t id, uint32_t blocks) {
  Content content(blocks * kBlockSize);
  kvax_fota_base_partition_data_read(id, 0, content.data(), static_cast<uint32_t>(content.size()));
  return content;
}

// Counts a block once however many of its bytes differ. Both contents must have the same length, a
// whole number of blocks, since the loop is bounded by `before` alone.
uint32_t changed_blocks(const Content& before, const Content& after) {
  uint32_t count = 0;
  for (size_t offset = 0; offset < before.size(); offset += kBlockSize) {
    count += !std::equal(before.begin() + offset, before.begin() + offset + kBlockSize,
                         after.begin() + offset);
  }
  return count;
}

struct Case {
  Phase phase;
  uint32_t target;  // whose blocks are compared
  uint32_t blocks;
};

// Each iteration stores the package anew, takes a copy of the target, runs the agent that the
// image header names and compares the target with the copy. The time covers all of this, not just
// the agent, so the counters are the figures to read.
void apply(benchmark::State& state, const Case& test) {
  support::run_in_module([&] {
    use_small_partitions();
    simulator::write_factory_record({});
    bool first = true;
    for (auto _ : state) {
      store(make_package({test.phase}));
      kvax_fota_state_clear();
      ImageHeader image =
          *parse_image_header(util::Bytes(make_package({test.phase})).subspan(kPackageHeaderSize));
      const Content before = whole(test.target, test.blocks);
      const uint64_t erases_before = erases();
      const size_t available = kvax::heap_usage().available;
      if (agent_for(image.agent)(image) != 0) return state.SkipWithError("the agent failed");
      // The low-water mark covers what came before too, so this is an upper bound.
      const size_t peak = available - std::min(available, kvax::heap_usage().least_available);
      const uint32_t changed = changed_blocks(before, whole(test.target, test.blocks));
      // Later runs find their target changed already.
      if (!std::exchange(first, false)) continue;
      state.counters["OsHeap_peak_bytes"] = static_cast<double>(peak);
      state.counters["fits_update_heap"] = peak <= kUpdateHeapSize;
      // Six erases for two changed blocks give 3. A target that did not change gives 0, as there
      // is nothing to divide by.
      state.counters["erases_per_changed_block"] =
          changed == 0 ? 0.0 : static_cast<double>(erases() - erases_before) / changed;
    }
  });
}

// Seven bytes more than a block, so the data runs into a second block and two are compared.
const Case kRaw{
    {.agent = AgentType::kRaw, .data = pattern(kBlockSize + 7, 1)}, KVAX_FOTA_PARTITION_APPS, 2};
const Case kCompressor{{.agent = AgentType::kCompressor,
                        .partition = KVAX_FOTA_PARTITION_QDSP,
                        .data = lzo_stream(pattern(2 * kBlockSize, 2))},
                       KVAX_FOTA_PARTITION_QDSP,
                       2};
const Case kCustomisation{
    {.agent = AgentType::kCustomisation, .partition = 0, .data = pattern(20000, 3)},
    KVAX_FOTA_PARTITION_ICO,
    3};
const Case kFileSystem{{.agent = AgentType::kFileSystem,
                        .partition = 0,
                        .data = file_entries({{"/mod/", "a.bin", std::string(20000, 'a')}})},
                       KVAX_FOTA_PARTITION_ICO,
                       3};
const Case kSpecialCases{
    {.agent = AgentType::kSpecialCases, .partition = 5, .cnv = 0, .first_erased = 0},
    KVAX_FOTA_PARTITION_ICO,
    3};

// The count is fixed at three because only the first iteration sets the counters; the others find
// the target already written.
BENCHMARK_CAPTURE(apply, raw, kRaw)->Iterations(3);
BENCHMARK_CAPTURE(apply, lzo, kCompressor)->Iterations(3);
BENCHMARK_CAPTURE(apply, customisation, kCustomisation)->Iterations(3);
BENCHMARK_CAPTURE(apply, file_system, kFileSystem)->Iterations(3);
BENCHMARK_CAPTURE(apply, erase_customisation, kSpecialCases)->Iterations(3);

}  // namespace

// Without goals, run() prints the recorded counters and returns success.
int main(int argc, char** argv) { return bench::run(argc, argv, {}); }

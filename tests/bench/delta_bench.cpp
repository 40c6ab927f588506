// Applying a delta to a 16 MiB image, in the RAM that it declares, against bspatch on the same
// pair.
#include <cstdlib>
#include <fstream>

#include "bench/ratio.h"
#include "platform/linux/board.h"
#include "support/delta_device.h"
#include "support/delta_samples.h"
#include "support/isolation.h"

namespace {

using namespace support;

constexpr uint32_t kImageSize = 16 << 20;
constexpr uint32_t kBlockSize = 128 << 10;
constexpr uint32_t kFunctions = kImageSize / 256;

// Two builds of a program: new code all through it moves everything and alters every call.
Buffer build(bool second_version) {
  Buffer image = program(delta_maker::Code::kThumb, kFunctions, second_version);
  image.resize(kImageSize);
  return image;
}

void apply_delta(benchmark::State& state) {
  static const Buffer source = build(false);
  static const Buffer target = build(true);
  static const delta_maker::Delta delta =
      delta_maker::make_delta(source, target, {.code = delta_maker::Code::kThumb});
  for (auto _ : state) {
    state.PauseTiming();
    DeltaDevice device(delta, source, kImageSize, kBlockSize);
    state.ResumeTiming();
    if (!ok(device.run()) || !device.holds(target)) return state.SkipWithError("wrong target");
  }
  state.counters["delta"] = static_cast<double>(delta.bytes.size());
  state.counters["ram"] = delta.ram_size;
}
BENCHMARK(apply_delta)->UseRealTime()->Unit(benchmark::kMillisecond);

void bspatch(benchmark::State& state) {
  const TemporaryFolder temporary;
  const std::filesystem::path& folder = platform::host::folder();
  const auto run = [&](const std::string& command) {
    return std::system(("cd '" + folder.string() + "' && " + command).c_str()) == 0;
  };
  std::ofstream(folder / "old", std::ios::binary) << util::as_text(build(false));
  std::ofstream(folder / "new", std::ios::binary) << util::as_text(build(true));
  if (!run("bsdiff old new patch")) return state.SkipWithError("bsdiff failed");
  for (auto _ : state) {
    if (!run("bspatch old patched patch")) return state.SkipWithError("bspatch failed");
  }
  state.counters["delta"] = static_cast<double>(file_size(folder / "patch"));
}
BENCHMARK(bspatch)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return bench::run(argc, argv,
                    {{"Applying a delta to 16 MiB, against bspatch", "apply_delta", "bspatch", 2}});
}

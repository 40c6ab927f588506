// Applying deltas, in the RAM that they declare, against bspatch on the same pairs of images; and
// the size of each delta against that of bsdiff's patch.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <string>

#include "bench/ratio.h"
#include "platform/linux/board.h"
#include "support/delta_device.h"
#include "support/delta_samples.h"
#include "support/isolation.h"

namespace {

using namespace support;
using Random = std::mt19937;

constexpr uint32_t kMiB = 1 << 20;
constexpr uint32_t kKiB = 1 << 10;
// The block size of the simulated device, and the unit in which apply_delta() sizes its partition.
constexpr uint32_t kBlockSize = 128 * kKiB;
constexpr uint32_t kFunctionSize = 256;
// A fixed number, so that the library does not call bspatch() again and again to settle one, with
// a run of bsdiff each time.
constexpr int kPatchRuns = 5;

// A program whose functions call one another, as a build of it; in the second, new functions come
// in all through it. Moving its code alters every call that crosses the move.
Buffer program_build(uint32_t size, bool second = false) {
  Buffer image = program(delta_maker::Code::kThumb, size / kFunctionSize, second);
  // Brings both builds to exactly the same size, whatever length program() gives; 16 MiB asks it
  // for 65536 functions.
  image.resize(size);
  return image;
}

// New code as a compiler leaves it: a few hundred instruction sequences over and over, some far
// more often than others, with constants between them.
class Coder {
 public:
  // The same seed gives the same sequences and weights on each run with the same standard library,
  // so results can be compared between runs.
  explicit Coder(uint32_t seed) : random_(seed) {
    constexpr uint32_t kIdioms = 300, kShortest = 4, kLongest = 24;
    std::vector<double> weights;
    for (uint32_t i = 0; i < kIdioms; ++i) {
      // Even lengths from 4 to 24 bytes: 24 / 2 - 1 is 11, so the remainder runs from 0 to 10 and
      // adds 0 to 20 to the shortest.
      Buffer& idiom = idioms_.emplace_back(kShortest + 2 * (random_() % (kLongest / 2 - 1)));
      for (uint8_t& byte : idiom) byte = static_cast<uint8_t>(random_());
      // The weights fall as 1, 1/2, 1/3 and so on, which makes the first sequence 300 times as
      // likely as the last.
      weights.push_back(1.0 / (i + 1));
    }
    choice_ = std::discrete_distribution<size_t>(weights.begin(), weights.end());
  }

  // Exactly `length` bytes. The loop may run past the end by part of a sequence, and the resize
  // cuts that off. After about three sequences in ten come two random bytes.
  Buffer code(size_t length) {
    constexpr uint32_t kConstantsInTen = 3;
    Buffer bytes;
    while (bytes.size() < length) {
      const Buffer& idiom = idioms_[choice_(random_)];
      bytes.insert(bytes.end(), idiom.begin(), idiom.end());
      if (random_() % 10 < kConstantsInTen) {
        bytes.push_back(static_cast<uint8_t>(random_()));
        bytes.push_back(static_cast<uint8_t>(random_()));
      }
    }
    bytes.resize(length);
    return bytes;
  }

  // Lent to the functions that place the edits, so that places and new code come from one seeded
  // stream.
  Random& random() { return random_; }

 private:
  Random random_;
  std::vector<Buffer> idioms_;
  std::discrete_distribution<size_t> choice_;
};

// `count` pairs of `block`-aligned blocks trade places.
Buffer swapped(Buffer image, uint32_t count, uint32_t block, Random& random) {
  std::vector<uint32_t> slots(image.size() / block);
  // Shuffling all the slots and taking them two by two means that no block is swapped twice. That
  // needs at least 2 * count slots: 16 MiB in blocks of 64 KiB has 256, and 30 swaps use 60. A
  // tail shorter than a block stays where it is.
  std::iota(slots.begin(), slots.end(), 0);
  std::ranges::shuffle(slots, random);
  for (uint32_t i = 0; i < count; ++i) {
    const auto first = image.begin() + slots[2 * i] * block;
    std::swap_ranges(first, first + block, image.begin() + slots[2 * i + 1] * block);
  }
  return image;
}

// `count` stretches of up to `longest` bytes take new values: a constant, an address, a fix.
Buffer scattered(Buffer image, uint32_t count, uint32_t longest, Random& random) {
  for (uint32_t i = 0; i < count; ++i) {
    // Leaving `longest` bytes free at the end keeps each stretch inside the image, which must be
    // longer than that. Stretches may overlap, and a byte may happen to draw its old value.
    const size_t at = random() % (image.size() - longest);
    const uint32_t length = 1 + random() % longest;
    for (uint32_t j = 0; j < length; ++j) image[at + j] = static_cast<uint8_t>(random());
  }
  return image;
}

// At `count` places, up to `longest` bytes of new code come in, or as many go, or both.
enum class Edit { kInsert, kDelete, kBoth };
Buffer edited(View image, uint32_t count, uint32_t longest, Edit edit, Coder& coder) {
  Random& random = coder.random();
  std::vector<size_t> places(count);
  for (size_t& place : places) place = random() % (image.size() - longest);
  // In ascending order the result can be built in one pass over the image, with `done` marking how
  // much of it is dealt with.
  std::ranges::sort(places);
  Buffer result;
  size_t done = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // A deletion may reach past the next place. If 50 bytes go at 100, done is 150, and a place at
    // 120 moves to 150 with nothing copied between.
    const size_t place = std::max(places[i], done);
    result.insert(result.end(), image.begin() + done, image.begin() + place);
    const uint32_t length = 1 + random() % longest;
    // With kBoth the edits take turns: even ones insert, odd ones delete.
    const bool inserts = edit == Edit::kInsert || (edit == Edit::kBoth && i % 2 == 0);
    if (inserts) {
      const Buffer added = coder.code(length);
      result.insert(result.end(), added.begin(), added.end());
      // An insertion uses up none of the source, so copying goes on from the same place.
      done = place;
    } else {
      // The minimum keeps a late deletion from running past the end, where the final copy would
      // start.
      done = std::min(image.size(), place + length);
    }
  }
  result.insert(result.end(), image.begin() + done, image.end());
  return result;
}

// One case to measure. The options tell the delta maker what kind of code the images hold; cases
// that leave them out get the defaults.
struct Images {
  Buffer source;
  Buffer target;
  delta_maker::ImageOptions options;
};

constexpr delta_maker::ImageOptions kThumbCode{.code = delta_maker::Code::kThumb};

Images program_builds() {
  return {program_build(16 * kMiB), program_build(16 * kMiB, true), kThumbCode};
}

Images block_swaps() {
  // Each generated case that edits its image has a seed of its own, so changing one does not alter
  // the others.
  Random random(1);
  Buffer source = program_build(16 * kMiB);
  Buffer target = swapped(source, 30, 64 * kKiB, random);
  return {std::move(source), std::move(target)};
}

Images scattered_changes() {
  Random random(2);
  Buffer source = program_build(3 * kMiB);
  Buffer target = scattered(source, 2000, 8, random);
  return {std::move(source), std::move(target)};
}

Images inserts_and_changes() {
  Coder coder(3);
  Buffer source = program_build(3 * kMiB);
  // The 40 insertions add at most 80 KiB. The scattered changes come afterwards and so can fall
  // into the new code as well.
  Buffer target =
      scattered(edited(source, 40, 2 * kKiB, Edit::kInsert, coder), 1000, 8, coder.random());
  return {std::move(source), std::move(target)};
}

Images mixed() {
  Coder coder(4);
  Buffer source = program_build(3 * kMiB);
  // The swaps come first, while the blocks still lie at their aligned places; the edits after them
  // shift everything that follows.
  Buffer target = swapped(source, 6, 64 * kKiB, coder.random());
  target = scattered(edited(target, 40, 4 * kKiB, Edit::kBoth, coder), 500, 8, coder.random());
  return {std::move(source), std::move(target)};
}

// Two releases of a widely used x86-64 shared library, of about 4.7 MB, as the archive of the
// machine's distribution offers them; the first pair that can be fetched is measured.
struct Release {
  const char* package;
  const char* version;
  const char* file;  // in the package
};
struct Releases {
  Release old_one;
  Release new_one;
};
constexpr const char* kLibrary = "./usr/lib/x86_64-linux-gnu/libcrypto.so.3";
constexpr Releases kLibraryReleases[] = {
    {{"libssl3", "3.0.20-1~deb12u2", kLibrary}, {"libssl3", "3.0.22-1~deb12u2", kLibrary}},
    {{"libssl3", "3.0.17-1~deb12u2", kLibrary}, {"libssl3", "3.0.20-1~deb12u2", kLibrary}},
};

std::filesystem::path fetched_folder() {
  // Beside the folder of the executable: for /build/bench/program it is /build/delta-pairs, so the
  // libraries survive a new run of the benchmark.
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "delta-pairs";
}

// The library of one release, fetched into the build folder once; nothing if it cannot be had.
std::optional<Buffer> fetched(const Release& release) {
  const std::filesystem::path folder = fetched_folder();
  // The version is part of the name, so two releases of the same library do not take each other's
  // place.
  const std::filesystem::path kept =
      folder / (std::string(release.package) + "_" + release.version + "_" +
                std::filesystem::path(release.file).filename().string());
  std::error_code failed;
  if (!std::filesystem::exists(kept, failed)) {
    std::filesystem::create_directories(folder, failed);
    const std::string quoted_folder = "'" + folder.string() + "'";
    const std::string package = std::string(release.package) + "_" + release.version;
    // Versions and names are this file's own constants, never outside input.
    const std::string command = "cd " + quoted_folder + " && apt-get download -q '" +
                                release.package + "=" + release.version +
                                "' >/dev/null 2>&1 && dpkg-deb --fsys-tarfile " + package +
                                "_*.deb | tar -xO '" + release.file + "' > '" + kept.string() +
                                ".part' && mv '" + kept.string() + ".part' '" + kept.string() + "'";
    // The library is written under a name ending in .part and renamed only when the step before
    // succeeded. A download that breaks off therefore leaves nothing that the next run would take
    // for a finished file.
    if (std::system(command.c_str()) != 0) return std::nullopt;
  }
  std::ifstream file(kept, std::ios::binary);
  Buffer bytes{std::istreambuf_iterator<char>(file), {}};
  // A file that cannot be read gives no bytes either, and counts as not fetched.
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

constexpr delta_maker::ImageOptions kX86Code{.code = delta_maker::Code::kX86};

// Global because the goal keeps a bare pointer to its text, which must still be there when
// bench::run() reports.
std::string library_title;

std::optional<Images> library_releases() {
  for (const Releases& releases : kLibraryReleases) {
    std::optional<Buffer> source = fetched(releases.old_one);
    // The new release is not fetched when the old one failed, since half a pair is of no use.
    std::optional<Buffer> target = source ? fetched(releases.new_one) : std::nullopt;
    if (!target) continue;
    constexpr double kMegabyte = 1e6;
    char title[160];
    std::snprintf(title, sizeof title,
                  "Two releases of a %.1f MB x86-64 shared library (%s %s to %s), against bsdiff",
                  static_cast<double>(target->size()) / kMegabyte, releases.old_one.package,
                  releases.old_one.version, releases.new_one.version);
    library_title = title;
    return Images{std::move(*source), std::move(*target), kX86Code};
  }
  return std::nullopt;
}

// Filled in main() before the library pair is registered, and emptied by library(). That may run
// just once, which made() sees to by keeping what it returned.
std::optional<Images> fetched_library;

Images library() { return std::move(*fetched_library); }

// The images are made through a function pointer, so a case that a filter leaves out costs
// nothing. `apply` is also the key under which made() keeps the result.
struct Pair {
  const char* apply;
  const char* patch;
  Images (*make)();
  bench::Goal goal;
};

// The goals: a delta no larger than the patch, and applied at least as fast.
const Pair kPairs[] = {
    {"apply_program",
     "bspatch_program",
     program_builds,
     {"Two builds of a 16 MiB program, against bsdiff", "apply_program", "bspatch_program", 1, 1}},
    {"apply_swaps",
     "bspatch_swaps",
     block_swaps,
     {"30 swaps of 64 KiB in 16 MiB, against bsdiff", "apply_swaps", "bspatch_swaps", 1, 1}},
    {"apply_scattered",
     "bspatch_scattered",
     scattered_changes,
     {"Scattered changes in 3 MiB, against bsdiff", "apply_scattered", "bspatch_scattered", 1, 1}},
    {"apply_inserts",
     "bspatch_inserts",
     inserts_and_changes,
     {"Inserts and scattered changes in 3 MiB, against bsdiff", "apply_inserts", "bspatch_inserts",
      1, 1}},
    {"apply_mixed",
     "bspatch_mixed",
     mixed,
     {"Swaps, inserts, deletions and changes in 3 MiB, against bsdiff", "apply_mixed",
      "bspatch_mixed", 1, 1}},
};

// What the two benchmarks of a pair share, so that bspatch gets the very images that the delta was
// made from.
struct Made {
  Images images;
  delta_maker::Delta delta;
  double make_seconds;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each pair is made once, when its first benchmark runs (each benchmark holds a copy of the pair).
const Made& made(const Pair& pair) {
  // Keyed by name, because the copies of a pair have different addresses. References into a
  // std::map stay valid as more entries come in, so the callers may hold on to theirs.
  static std::map<std::string, Made> all;
  if (const auto found = all.find(pair.apply); found != all.end()) return found->second;
  Images images = pair.make();
  // Started after the images are there, so the time is that of the delta maker alone.
  const auto start = std::chrono::steady_clock::now();
  delta_maker::Delta delta = delta_maker::make_delta(images.source, images.target, images.options);
  const double make_seconds = seconds_since(start);
  return all.emplace(pair.apply, Made{std::move(images), std::move(delta), make_seconds})
      .first->second;
}

void apply_delta(benchmark::State& state, const Pair& pair) {
  const Made& pair_made = made(pair);
  const auto size = static_cast<uint32_t>(
      std::max(pair_made.images.source.size(), pair_made.images.target.size()));
  // Takes the larger image, as the partition holds first the source and then the target. The
  // formula leaves room to spare even for an exact multiple: 16 MiB is 128 blocks and gets 129.
  const uint32_t partition = (size / kBlockSize + 1) * kBlockSize;
  for (auto _ : state) {
    // Each iteration needs a new device that holds the source again, and loading it is not part of
    // applying a delta.
    state.PauseTiming();
    DeltaDevice device(pair_made.delta, pair_made.images.source, partition, kBlockSize);
    state.ResumeTiming();
    // A result that differs from the target is an error, so a wrong delta cannot pass for a fast
    // one.
    if (!ok(device.run()) || !device.holds(pair_made.images.target)) {
      return state.SkipWithError("wrong target");
    }
  }
  state.counters[bench::kSizeCounter] = static_cast<double>(pair_made.delta.bytes.size());
  state.counters["ram"] = pair_made.delta.ram_size;
  state.counters["backup"] = pair_made.delta.backup_size;
  state.counters["make_seconds"] = pair_made.make_seconds;
}

void bspatch(benchmark::State& state, const Pair& pair) {
  const TemporaryFolder temporary;
  const std::filesystem::path& folder = platform::host::folder();
  const auto run = [&](const std::string& command) {
    return std::system(("cd '" + folder.string() + "' && " + command).c_str()) == 0;
  };
  const Made& pair_made = made(pair);
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // bsdiff reads it.
  std::ofstream(folder / "old", std::ios::binary) << util::as_text(pair_made.images.source);
  std::ofstream(folder / "new", std::ios::binary) << util::as_text(pair_made.images.target);
  // Making the patch happens once, before the timed loop, and is reported as a counter of its own.
  const auto start = std::chrono::steady_clock::now();
  if (!run("bsdiff old new patch")) return state.SkipWithError("bsdiff failed");
  state.counters["make_seconds"] = seconds_since(start);
  for (auto _ : state) {
    if (!run("bspatch old patched patch")) return state.SkipWithError("bspatch failed");
  }
  // The counterpart of the delta's size in apply_delta(), under the same counter name so that the
  // two can be compared.
  state.counters[bench::kSizeCounter] = static_cast<double>(file_size(folder / "patch"));
}

void add(const Pair& pair, std::vector<bench::Goal>& goals) {
  benchmark::RegisterBenchmark(pair.apply, apply_delta, pair)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  // Real time matters here: bspatch works in a child process, whose processor time would not show
  // up in this one's.
  benchmark::RegisterBenchmark(pair.patch, bspatch, pair)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(kPatchRuns);
  goals.push_back(pair.goal);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<bench::Goal> goals;
  for (const Pair& pair : kPairs) add(pair, goals);
  // Fetched before anything about the library is registered, so a machine that cannot get it skips
  // the case instead of failing it.
  fetched_library = library_releases();
  static Pair library_pair{"apply_library", "bspatch_library", library, {}};
  if (fetched_library) {
    // Filled in just now, because the title exists only after library_releases() has found a pair.
    // add() copies the goal, so this must come before it.
    library_pair.goal = {library_title.c_str(), "apply_library", "bspatch_library", 1, 1};
    add(library_pair, goals);
  } else {
    std::printf(
        "goal: Two releases of a 4.7 MB x86-64 shared library, against bsdiff: skipped, no pair "
        "of releases could be fetched with apt-get download\n");
  }
  return bench::run(argc, argv, goals);
}

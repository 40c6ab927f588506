// File-system and multi-partition deltas, applied to folders of the host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "delta/encoding.h"
#include "fota/delta/data_stream.h"
#include "fota/delta/queries.h"
#include "platform/linux/board.h"
#include "support/delta_device.h"
#include "support/delta_samples.h"
#include "support/isolation.h"

namespace fota::delta {
namespace {

using namespace delta_maker;
using namespace support;
namespace fs = std::filesystem;

constexpr uint32_t kBlock = 1024;

void write_file(const fs::path& path, View contents) {
  std::ofstream(path, std::ios::binary) << util::as_text(contents);
}

// Names, link references and checksums: short enough to read when a comparison fails.
using Listing = std::map<std::string, std::string>;

Listing listing(const Tree& tree) {
  Listing all = tree.links;
  for (const auto& [path, file] : tree.files) all[path] = std::to_string(crc32_of(file.contents));
  for (const std::string& path : tree.folders) all[path] = "folder";
  return all;
}

Listing listing(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().lexically_relative(root);
    if (entry.is_symlink()) {
      tree.links[path] = fs::read_symlink(entry);
    } else if (entry.is_directory()) {
      tree.folders.insert(path);
    } else {
      Buffer& contents = tree.files[path].contents;
      contents.resize(entry.file_size());
      std::ifstream(entry.path(), std::ios::binary)
          .read(reinterpret_cast<char*>(contents.data()), std::ssize(contents));
    }
  }
  return listing(tree);
}

// Runs each process to its end as it starts, in RAM of its own, and reports the ends in reverse.
class ProcessDevice : public DeltaFileDevice {
 public:
  ProcessDevice(DeltaFileDevice&& device, uint32_t processes)
      : DeltaFileDevice(std::move(device)), max_processes(processes), process_ram(ram.size()) {}

  uint32_t QX_GetMaxProcesses() override { return max_processes; }

  Status QX_RunProcess(const char* request, std::span<const char* const> arguments,
                       fota::delta::ProcessHandle& handle) override {
    if (!is_on()) return Status::kFailed;
    started.emplace_back(arguments.empty() ? "" : arguments[0]);
    handle = ++last_handle;
    const UpdateDeviceData own{*this,          Operation::kUpdate, process_ram,
                               backup_offsets, partitions,         temp_path};
    ended.emplace_back(handle, qx_handle_process_request(own, request, arguments));
    most_at_once = std::max(most_at_once, ended.size());
    return Status::kOk;
  }

  Status QX_WaitProcess(fota::delta::ProcessHandle& handle, Status& result) override {
    if (ended.empty()) return Status::kFailed;
    std::tie(handle, result) = ended.back();
    ended.pop_back();
    return Status::kOk;
  }

  uint32_t max_processes;
  Buffer process_ram;
  std::vector<std::string> started;
  std::vector<std::pair<fota::delta::ProcessHandle, Status>> ended;
  size_t most_at_once = 0;
  fota::delta::ProcessHandle last_handle = 0;
};

class FileSystemDelta : public testing::Test {
 protected:
  FileSystemDelta() {
    const Buffer program = noise(3500, 1);
    source_ = {.files = {{"bin/app", {program}},
                         {"bin/tool", {noise(2500, 2)}},
                         {"old/gone", {noise(10, 3)}},
                         {"kept", {noise(100, 4)}}},
               .links = {{"stale", "old/gone"}, {"current", "kept"}},
               .folders = {"bin", "old"}};
    target_ = {.files = {{"bin/app", {speckled(inserted(program, 10, noise(50, 5)), 700)}},
                         {"bin/tool", {concatenated({View(noise(2500, 2)).subspan(900)})}},
                         {"kept", {noise(100, 4)}},
                         {"new/empty", {}},
                         {"new/notes", {prose(1500, 6), "0640"}},
                         {"new/previous", {program}}},
               .links = {{"current", "bin/app"}},
               .folders = {"bin", "new"}};
  }

  Delta delta(TreeOptions options = {}) const {
    options.block_size = kBlock;
    return join({tree_section(source_, target_, options)}, {"system"});
  }

  // Also puts the source into the folder.
  DeltaFileDevice device_for(const Delta& made, View image = {}) const {
    for (const std::string& path : {root_, temp_}) {
      fs::remove_all(path);
      fs::create_directory(path);
    }
    for (const std::string& path : source_.folders) fs::create_directory(root_ + "/" + path);
    for (const auto& [path, file] : source_.files) write_file(root_ + "/" + path, file.contents);
    for (const auto& [path, to] : source_.links) fs::create_symlink(to, root_ + "/" + path);

    DeltaFileDevice device(made, image, 4 * kBlock, kBlock);
    device.partitions.push_back({"system", 0, root_.c_str(), nullptr, PartitionType::kFileSystem});
    device.temp_path = temp_.c_str();
    return device;
  }

  void expect_completes(DeltaFileDevice& device) const {
    ASSERT_EQ(device.run(), Status::kOk) << device.log;
    ASSERT_EQ(listing(root_), listing(target_));
    ASSERT_EQ(listing(temp_), Listing{});
    ASSERT_EQ(device.open_files, 0);
  }

  void expect_survives_every_cut(const Delta& made, uint64_t free_space, View image = {},
                                 View new_image = {}) const {
    bool was_cut = true;
    for (uint32_t cut = 0; was_cut && !HasFailure(); ++cut) {
      SCOPED_TRACE(cut);
      DeltaFileDevice device = device_for(made, image);
      device.free_space = free_space;
      was_cut = device.run_and_cut(cut, DeltaDevice::Tear::kHalfWritten);
      expect_completes(device);
      EXPECT_TRUE(device.holds(new_image));
    }
  }

  void expect_refused(DeltaFileDevice& device, Status expected) const {
    const Listing before = listing(root_);
    EXPECT_EQ(device.run(), expected) << device.log;
    EXPECT_EQ(listing(root_), before);
  }

  const TemporaryFolder folder_{};
  const std::string root_ = platform::host::folder() / "root";
  const std::string temp_ = platform::host::folder() / "temp";
  Tree source_;
  Tree target_;
};

TEST_F(FileSystemDelta, IsAppliedInEitherCodingAndWithEitherSignature) {
  for (const bool other : {false, true}) {
    DeltaFileDevice device =
        device_for(delta({.stored = other, .crc32c = other, .extra_flags = 0x202000}));
    EXPECT_LT(device.delta.size(), other ? 7000u : 2500u);
    EXPECT_EQ(device.run(Operation::kVerifySource), Status::kOk);
    EXPECT_EQ(device.run(Operation::kVerifyTarget), Status::kNotTarget);
    expect_completes(device);
    EXPECT_EQ(device.attributes, (Listing{{root_ + "/new/notes", "0640"}}));
    EXPECT_EQ(device.run(Operation::kVerifyTarget), Status::kOk);
    EXPECT_TRUE(device.logged("Tolvane: QX_ReadDeltaFile offset 0x"));

    char name[8];
    ASSERT_EQ(qx_partition_name(device, name), Status::kOk);
    EXPECT_STREQ(name, "system");
  }
}

TEST_F(FileSystemDelta, SurvivesEveryCut) { expect_survives_every_cut(delta(), UINT32_MAX); }

TEST_F(FileSystemDelta, UpdatesInPlaceWhenThereIsNoRoomForASecondCopy) {
  const Delta made = delta({.extra_flags = 0x2000});
  DeltaFileDevice device = device_for(made);
  device.free_space = 2000;
  expect_completes(device);
  EXPECT_TRUE(device.logged("File bin/app forced to update in_place\n"));
  expect_survives_every_cut(made, 2000);

  device = device_for(made);
  device.free_space = 10;
  EXPECT_EQ(device.run(), Status::kNotEnoughSpace);
  device.free_space = 2000;
  expect_completes(device);
}

TEST_F(FileSystemDelta, AnImageAndAFileSystemAreScoutedFirstAndSurviveEveryCutTogether) {
  const Buffer image = noise(3 * kBlock, 1);
  const Buffer new_image = speckled(image, 100);
  const Delta made = join({image_section(image, new_image, {.sector_size = kBlock}),
                           tree_section(source_, target_, {.block_size = kBlock})},
                          {"system"});
  expect_survives_every_cut(made, UINT32_MAX, image, new_image);

  DeltaFileDevice device = device_for(made, image);
  fs::remove(root_ + "/bin/tool");
  expect_refused(device, Status::kNotSource);
  EXPECT_TRUE(device.holds(image));
  device.partitions[1].name = "other";
  expect_refused(device, Status::kPartitionNotFound);
}

TEST_F(FileSystemDelta, OnlyAnOptionalFileMayDiffer) {
  DeltaFileDevice device = device_for(delta());
  write_file(root_ + "/bin/tool", noise(2500, 9));
  expect_refused(device, Status::kNotSource);

  target_.files["bin/tool"].optional = true;
  target_.files["mine"] = {.contents = noise(5, 1), .optional = true};
  const Delta made = delta();
  for (Tree* tree : {&source_, &target_}) {
    tree->files["bin/tool"].contents = tree->files["mine"].contents = noise(2500, 9);
  }
  device = device_for(made);
  device.run_and_cut(12, {});
  expect_completes(device);
}

TEST_F(FileSystemDelta, TheFlagsFileOfAnotherDeltaIsIgnored) {
  DeltaFileDevice device = device_for(delta({.stored = true}));
  device.run_and_cut(30, {});
  fs::rename(temp_ + "/backup", root_ + "_flags");
  device = device_for(delta());
  fs::rename(root_ + "_flags", temp_ + "/backup");
  expect_completes(device);
}

TEST_F(FileSystemDelta, ASingleFileCanBeAskedFor) {
  DeltaFileDevice device = device_for(delta());
  UpdateDeviceData data = device.data();
  data.only_file = "missing";
  EXPECT_EQ(qx_update_run(data), Status::kFileNotInDelta);
  data.only_file = "\\BIN//app";
  EXPECT_EQ(qx_update_run(data), Status::kOk);
  source_.files["bin/app"] = target_.files["bin/app"];
  EXPECT_EQ(listing(root_), listing(source_));
}

TEST_F(FileSystemDelta, NamesCannotLeadOutOfThePartition) {
  target_.links["door"] = "..";
  for (const char* name : {"../escaped", "new/../../escaped", "door/escaped"}) {
    target_.files[name] = {noise(5, 1)};
    DeltaFileDevice device = device_for(delta());
    expect_refused(device, Status::kCorruptDelta);
    target_.files.erase(name);
  }
}

TEST_F(FileSystemDelta, APortWithoutFilesRefusesIt) {
  const Buffer image = noise(kBlock, 1);
  const Section tree = tree_section(source_, target_);
  const Section flash = image_section(image, speckled(image, 9), {.sector_size = kBlock});
  for (const Delta& made : {join({tree}), join({flash, tree})}) {
    DeltaDevice device(made, image, kBlock, kBlock);
    EXPECT_EQ(device.run(), Status::kBadParameter);
    EXPECT_EQ(device.changes, 0u);
  }
}

TEST_F(FileSystemDelta, ProcessesUpdateTheFilesSideBySideAndSurviveEveryCut) {
  ProcessDevice whole(device_for(delta()), 3);
  expect_completes(whole);
  EXPECT_EQ(whole.started, (std::vector<std::string>{"bin/app", "bin/tool"}));
  EXPECT_EQ(whole.most_at_once, 2u);

  bool was_cut = true;
  for (uint32_t cut = 0; was_cut && !HasFailure(); ++cut) {
    SCOPED_TRACE(cut);
    ProcessDevice device(device_for(delta()), 3);
    was_cut = device.run_and_cut(cut, DeltaDevice::Tear::kHalfWritten);
    EXPECT_TRUE(device.ended.empty()) << "the run ended before its processes";
    expect_completes(device);
  }
}

// A file that has to be updated in place is updated while no other process runs.
TEST_F(FileSystemDelta, AFileWithoutRoomForASecondCopyWaitsForTheOthers) {
  ProcessDevice device(device_for(delta()), 2);
  device.free_space = 3000;
  expect_completes(device);
  EXPECT_EQ(device.most_at_once, 1u);
}

TEST_F(FileSystemDelta, AFailedProcessFailsTheRunAfterTheOthersHaveEnded) {
  ProcessDevice device(device_for(delta()), 2);
  fs::remove(root_ + "/bin/tool");
  fs::create_directory(root_ + "/bin/tool");  // it can no longer be read or replaced
  EXPECT_NE(device.run(), Status::kOk);
  EXPECT_TRUE(device.ended.empty());
}

TEST_F(FileSystemDelta, TheProcessesOnOfferAreBoundedAndOneMeansNone) {
  for (const uint32_t offered : {0u, 1u}) {
    ProcessDevice device(device_for(delta()), offered);
    expect_completes(device);
    EXPECT_TRUE(device.started.empty());
  }
  ProcessDevice device(device_for(delta()), 33);
  expect_refused(device, Status::kBadParameter);
}

TEST_F(FileSystemDelta, AProcessTakesNoOtherRequest) {
  ProcessDevice device(device_for(delta()), 2);
  const UpdateDeviceData own = device.data();
  const char* const name[] = {"bin/app"};
  for (const char* request : {"build_files", "", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(qx_handle_process_request(own, request, name), Status::kBadParameter);
  }
  EXPECT_EQ(qx_handle_process_request(own, "build_file", {}), Status::kBadParameter);
  EXPECT_EQ(qx_handle_process_request(own, "build_file", name), Status::kOk);
  source_.files["bin/app"] = target_.files["bin/app"];
  EXPECT_EQ(listing(root_), listing(source_));
}

// The halves change places, so the source is read out of order and past the cache of 50 chunks.
TEST_F(FileSystemDelta, CompressedFilesArePatchedByTheirContents) {
  struct Case {
    uint32_t size;
    uint32_t chunk_size;
    bool wrapped;
  };
  for (const auto [size, chunk_size, wrapped] : {Case{70'000, 1024, false}, {300'000, 0, true}}) {
    SCOPED_TRACE(size);
    const Buffer contents = prose(size, 1);
    const View old(contents);
    const Buffer changed =
        concatenated({old.subspan(size / 2), old.first(size / 2), old.last(3000)});
    const PackedSample before = packed(contents, chunk_size, wrapped, chunk_size, chunk_size);
    const PackedSample after = packed(changed, chunk_size, wrapped, chunk_size, chunk_size);
    source_ = {{{"archive", {.contents = before.bytes, .packing = before.packing}}}};
    target_ = {{{"archive", {.contents = after.bytes, .packing = after.packing}}}};
    DeltaFileDevice device = device_for(delta());
    EXPECT_LT(device.delta.size(), after.bytes.size() / 10);
    expect_completes(device);
  }
}

TEST(CheckpointReader, GoesBackWithoutStartingOver) {
  constexpr uint32_t kMiB = 1 << 20;
  Buffer contents = noise(20'011, 1);
  while (contents.size() < 4 * kMiB) contents = concatenated({contents, speckled(contents, 101)});
  struct Counted : Source {
    Buffer bytes;
    uint32_t lowest_read = 0;
    Status read(uint32_t offset, MutableBytes out) override {
      lowest_read = std::min(lowest_read, offset);
      return Memory(bytes).read(offset, out);
    }
  } file;
  file.bytes = deflated(contents, 1, false);

  Output maps;
  for (int map = 0; map < 2; ++map) {
    maps.u16(6).u32(0x7FFFFFFF).u32(0).u32(size_of(file.bytes)).u32(size_of(contents));
  }
  maps.u32(0).u16(0xFFFF).u32(0).u16(0xFFFF);
  DeltaDevice device({maps.bytes, 6 * kMiB}, {}, 0, kBlock);
  Engine engine(device);
  engine.ram.mal_create(device.ram);
  Stream in(engine);
  ChunkMap map;
  ChunkMap unused;
  ASSERT_EQ(in.open({0, size_of(maps.bytes)}, Coding::kStored), Status::kOk);
  ASSERT_EQ(ChunkMap::read_pair(engine.ram, in, {}, map, unused), Status::kOk);
  DataReader reader(engine, map, file);
  ASSERT_EQ(reader.data_stream_open(engine.ram), Status::kOk);

  Buffer piece(1000);
  for (uint32_t at = size_of(contents) - 1000; at > kMiB; at -= 262'000) {
    ASSERT_EQ(reader.read(at, piece), Status::kOk);
    ASSERT_TRUE(std::ranges::equal(piece, View(contents).subspan(at, piece.size()))) << at;
    if (at + piece.size() == contents.size()) file.lowest_read = UINT32_MAX;
  }
  EXPECT_GT(file.lowest_read, 0u);
}

}  // namespace
}  // namespace fota::delta

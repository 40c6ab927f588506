// The delta engine's entry: rebuilds a partition from its contents and a delta, in place.
//
// A run may be cut at any point; running it again with the same delta completes it. The engine
// keeps nothing between runs and takes all its memory from `ram`. See docs/delta-format.md.
#pragma once

#include <cstdint>
#include <span>

#include "fota/delta/port.h"

namespace fota::delta {

constexpr uint32_t kEngineVersion = 0x00106101;
constexpr uint32_t kScoutVersion = 0x00104000;
constexpr char kEngineVersionText[] = "10.6.2.1";
constexpr char kEngineBuildTag[] = "10.6.2.1-28";

enum class Operation : uint32_t {
  kUpdate = 0,
  kVerifySource = 1,
  kDryRun = 2,
  kUpdateWithoutScout = 3,  // cannot resume
  kReverse = 4,             // refused
  kStaged = 5,              // refused
  kVerifyTarget = 6,
  kRamQuery = 100,  // see qx_ram_requirement()
  kScout = 101,
  kPrint = 300,
};

constexpr bool is_writing(Operation operation) {
  return operation == Operation::kUpdate || operation == Operation::kUpdateWithoutScout;
}

enum class PartitionType : uint8_t { kImage = 0, kFileSystem = 1, kFileSystemImage = 2 };

enum class PathMode : uint8_t {
  kAsNamed = 0,    // the delta's file names are the port's paths
  kBelowRoot = 1,  // they lie below the partition's source and target paths
};

struct QxPartitionEntry {
  const char* name = nullptr;  // as a multi-partition delta names it
  uint32_t start_address = 0;
  const char* source_path = nullptr;
  const char* target_path = nullptr;  // none: the source path
  PartitionType type = PartitionType::kImage;

  bool is_image() const {
    return type == PartitionType::kImage || type == PartitionType::kFileSystemImage;
  }
};

struct UpdateDeviceData {
  Port& port;
  Operation operation = Operation::kUpdate;
  MutableBytes ram;
  std::span<const uint32_t> backup_offsets;  // of one block each, as the port's backup calls count
  std::span<const QxPartitionEntry> partitions;
  const char* temp_path = nullptr;
  PathMode path_mode = PathMode::kBelowRoot;
  const char* only_file = nullptr;  // of a file-system delta, apply nothing but this file
};

Status qx_update_run(const UpdateDeviceData& device);

// What a process that the port started for a file-system section runs (see Port::QX_RunProcess).
// `device` is the process's own, and its RAM is not that of the run that started it.
Status qx_handle_process_request(const UpdateDeviceData& device, const char* request,
                                 std::span<const char* const> arguments);

// The working RAM that the delta declares for the operation. `device.ram` may be empty, but then
// the delta's signatures go unchecked.
Status qx_ram_requirement(uint32_t& requirement, const UpdateDeviceData& device);

}  // namespace fota::delta

// Where the virtual board keeps files and flash, for the simulator and for tests.
//
// Control commands (N counts from now, 1 being the next; 0 disarms):
//   fault disk-full [BYTES|off]    files may grow by BYTES more, whatever is removed meanwhile
//   fault file N [COUNT]           changes to files fail
//   fault flash N [COUNT]          page programs and block erases fail
//   fault flash-read N [COUNT]     page reads fail
//   count files                    "changes=C open=O"
//   count flash                    "reads=R programs=P erases=E"
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/linux/control.h"

namespace platform::host {

// DIR/efs, the root of the file system.
std::filesystem::path efs_root();

// DIR/flash/NAME.bin for "0:NAME". It holds a prefix of the partition; the rest is erased.
std::filesystem::path partition_file(std::string_view name);

// Overrides a partition's size with a line "NAME BLOCKS" in DIR/flash/sizes. The last line holds.
void resize_partition(std::string_view name, uint32_t blocks);

// Counts the operations of one kind and fails those that a `fault` command has picked.
class OperationCounter {
 public:
  // Counts one more.
  bool fails_now() {
    ++count_;
    return count_ >= first_failure_ && count_ - first_failure_ < failures_;
  }
  uint64_t count() const { return count_; }

  // Takes the arguments "N [COUNT]".
  std::optional<Reply> arm(Arguments& arguments) {
    const auto first = arguments.number();
    const auto failures = arguments.empty() ? 1U : arguments.number();
    if (!first || !failures) return std::nullopt;
    first_failure_ = count_ + *first;
    failures_ = *first == 0 ? 0 : *failures;
    return Reply{};
  }

 private:
  uint64_t count_ = 0;
  uint64_t first_failure_ = 0;
  uint64_t failures_ = 0;
};

}  // namespace platform::host

/*
 * Emulates flash partitions with one host file each, where whatever lies past the end of the file
 * reads as erased. A Partition takes its size from the table or the sizes file when it is
 * constructed, checks each request against it, and opens its file through attach on first need.
 * Page and block operations then go through load, program and erase, which keep the file no longer
 * than its contents require. Shared counters let control commands count operations or make them
 * fail, and a simulated power cut leaves a program or an erase half done.
 */
#include "platform/flash.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/board.h"
#include "platform/linux/file_modes.h"
#include "platform/linux/storage.h"

namespace platform::flash {
namespace {

constexpr std::string_view kNamePrefix = "0:";
constexpr uint32_t kBlocksPerMiB = 1024 * 1024 / kBlockSize;
// Caps a size from the sizes file at 1 GiB.
constexpr uint32_t kMaxBlocks = 1024 * kBlocksPerMiB;

struct TableEntry {
  std::string_view name;
  uint32_t blocks;
};

// The images' partitions have room for builds with sanitizers.
constexpr TableEntry kPartitionTable[] = {
    {"0:SBL", kBlocksPerMiB},
    {"0:MIBIB", kBlocksPerMiB},
    {"0:TZ", 16 * kBlocksPerMiB},
    {"0:TZ_BACKUP", 16 * kBlocksPerMiB},
    {"0:RPM", kBlocksPerMiB},
    {"0:RPM_BACKUP", kBlocksPerMiB},
    {"0:APPS", 48 * kBlocksPerMiB},
    {"0:APPS_BACKUP", 48 * kBlocksPerMiB},
    {"0:MBA", kBlocksPerMiB},
    {"0:ACDB", kBlocksPerMiB},
    {"0:QDSP", 32 * kBlocksPerMiB},
    {"0:Cache_QDSP", 64 * kBlocksPerMiB},
    {"0:sec", 2},
    {"0:DEVCFG", 2},
    {"0:ICO", 10},
    {"0:T_FOTA_STAT", 2},
    {"0:BACKUP", 16 * kBlocksPerMiB},
};

host::OperationCounter reads;
// Programs and erases share this counter, so an armed fault counts both kinds in the order they
// come.
host::OperationCounter changes;
// The part of `changes` that was erases; the count command subtracts it to get the programs.
uint64_t erase_count = 0;

std::filesystem::path sizes_file() { return host::folder() / "flash" / "sizes"; }

// Drops the first two characters unchecked, so "0:APPS" becomes "APPS". A name shorter than the
// prefix makes substr throw.
std::string_view short_name(std::string_view name) { return name.substr(kNamePrefix.size()); }

uint32_t block_count_of(const TableEntry& entry) {
  uint32_t block_count = entry.blocks;
  std::ifstream sizes(sizes_file());
  std::string name;
  for (uint32_t blocks = 0; sizes >> name >> blocks;) {
    // There is no break, so the last line for a name wins; resize_partition relies on this when it
    // appends. Without a matching line the table's size stays.
    if (name == short_name(entry.name)) block_count = std::min(blocks, kMaxBlocks);
  }
  return block_count;
}

// Moves the descriptor's offset, which pread and pwrite do not use.
off_t stored_size(int file) { return ::lseek(file, 0, SEEK_END); }

bool load(int file, off_t offset, std::span<uint8_t> out) {
  // Filled beforehand because pread leaves the bytes past the end of the file untouched. A short
  // read is therefore a success.
  std::fill(out.begin(), out.end(), kErased);
  return ::pread(file, out.data(), out.size(), offset) >= 0;
}

bool store(int file, off_t offset, std::span<const uint8_t> data) {
  return ::pwrite(file, data.data(), data.size(), offset) == static_cast<ssize_t>(data.size());
}

// Writes nothing when `from` is not below `to`, which program relies on for pages inside the file.
bool store_erased(int file, off_t from, off_t to) {
  static const std::vector<uint8_t> erased(kBlockSize, kErased);
  for (; from < to; from += kBlockSize) {
    const auto size = static_cast<size_t>(std::min<off_t>(to - from, kBlockSize));
    if (!store(file, from, std::span(erased).first(size))) return false;
  }
  return true;
}

bool program(int file, off_t offset, std::span<const uint8_t> data) {
  // Erased content is what a missing page reads as anyway, so such a page does not lengthen the
  // file.
  if (std::all_of(data.begin(), data.end(), [](uint8_t byte) { return byte == kErased; })) {
    return true;
  }
  // The gap before the page has to be filled first: a hole in the file would read as zeros, which
  // look programmed.
  return store_erased(file, stored_size(file), offset) && store(file, offset, data);
}

// Past the end there is nothing to do, and a range that reaches the end is cut off. Only a range
// with data after it is overwritten, because that data must keep its offset.
bool erase(int file, off_t offset, off_t size) {
  const off_t stored = stored_size(file);
  if (offset >= stored) return true;
  if (offset + size >= stored) return ::ftruncate(file, offset) == 0;
  return store_erased(file, offset, offset + size);
}

// Half of the page's content, padding aside, so that a short record is torn too.
std::span<const uint8_t> torn(std::span<const uint8_t> page) {
  size_t content = page.size();
  while (content > 0 && page[content - 1] == page.back()) --content;
  // With 100 bytes of content before the padding, 50 are kept. A page of one repeated value looks
  // like padding throughout, so half of the whole page is taken.
  return page.first((content == 0 ? page.size() : content) / 2);
}

// Programming may turn a 1 into a 0 but not back. Over 0x0F, 0xF0 is refused, since 0x0F & 0xF0 is
// 0.
bool only_clears_bits(std::span<const uint8_t> present, std::span<const uint8_t> wanted) {
  return std::equal(present.begin(), present.end(), wanted.begin(),
                    [](uint8_t before, uint8_t after) { return (before & after) == after; });
}

Status status_of(bool done) { return done ? Status::kOk : Status::kDeviceFailed; }

const host::ControlCommand kCommands[] = {
    {"fault flash", "N [COUNT]", [](host::Arguments& arguments) { return changes.arm(arguments); }},
    {"fault flash-read", "N [COUNT]",
     [](host::Arguments& arguments) { return reads.arm(arguments); }},
    {"count flash", "",
     [](host::Arguments&) {
       return host::Reply{true, "reads=" + std::to_string(reads.count()) +
                                    " programs=" + std::to_string(changes.count() - erase_count) +
                                    " erases=" + std::to_string(erase_count)};
     }},
};

}  // namespace

// A name that is not in the table matches nothing, and later operations give kNoPartition. The
// size is read here once, so a later resize does not reach this object.
Partition::Partition(std::string_view name) {
  for (const TableEntry& entry : kPartitionTable) {
    if (entry.name != name) continue;
    name_ = entry.name;
    block_count_ = block_count_of(entry);
  }
}

Partition::~Partition() {
  if (device_ >= 0) ::close(device_);
}

// A partition has no file until something is programmed into it.
bool Partition::attach(bool create) {
  if (device_ >= 0) return true;
  const std::filesystem::path file = host::partition_file(name_);
  std::error_code ignored;
  // The error can be ignored because the open below fails too if the folder is missing.
  if (create) std::filesystem::create_directories(file.parent_path(), ignored);
  device_ = ::open(file.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), host::kFileMode);
  return device_ >= 0;
}

Status Partition::check_page(uint32_t page, size_t size) const {
  if (!is_open()) return Status::kNoPartition;
  if (page >= block_count_ * kPagesPerBlock) return Status::kOutOfRange;
  return size == kPageSize ? Status::kOk : Status::kBadSize;
}

Status Partition::read_page(uint32_t page, std::span<uint8_t> out) {
  if (const Status status = check_page(page, out.size()); status != Status::kOk) return status;
  // Comes after the checks, so refused requests are neither counted nor used up by an armed fault.
  if (reads.fails_now()) return Status::kDeviceFailed;
  if (attach(false)) return status_of(load(device_, static_cast<off_t>(page) * kPageSize, out));
  // A missing file means that the partition is still erased, which is a successful read. Other
  // failures to open are device failures.
  const bool never_programmed = errno == ENOENT;
  std::fill(out.begin(), out.end(), kErased);
  return status_of(never_programmed);
}

Status Partition::program_page(uint32_t page, std::span<const uint8_t> data) {
  if (const Status status = check_page(page, data.size()); status != Status::kOk) return status;
  const auto offset = static_cast<off_t>(page) * kPageSize;
  std::array<uint8_t, kPageSize> present;
  // The present content is needed for the bit check. This load bypasses `reads`, so it does not
  // show in the read count.
  if (!attach(true) || !load(device_, offset, present)) return Status::kDeviceFailed;
  if (!only_clears_bits(present, data)) return Status::kNotErased;
  if (host::power_fails_now()) {
    program(device_, offset, torn(data));
    host::end_power_on(host::PowerEvent::kCut);
  }
  // The fault is asked for first, so a program that is made to fail leaves the file unchanged.
  return status_of(!changes.fails_now() && program(device_, offset, data));
}

Status Partition::erase_block(uint32_t block) {
  if (!is_open()) return Status::kNoPartition;
  if (block >= block_count_) return Status::kOutOfRange;
  const auto offset = static_cast<off_t>(block) * kBlockSize;
  if (!attach(true)) return Status::kDeviceFailed;
  if (host::power_fails_now()) {
    // Only the first half of the block is erased before the power ends; pages in the second half
    // keep their content.
    erase(device_, offset, kBlockSize / 2);
    host::end_power_on(host::PowerEvent::kCut);
  }
  // Has to go with the call of changes.fails_now() below, even for an erase that fails, or the
  // derived number of programs would be wrong.
  ++erase_count;
  return status_of(!changes.fails_now() && erase(device_, offset, kBlockSize));
}

}  // namespace platform::flash

namespace platform::host {

std::filesystem::path partition_file(std::string_view name) {
  return folder() / "flash" / (std::string(flash::short_name(name)) + ".bin");
}

// Takes effect for partitions constructed afterwards. Repeated calls add lines, and the newest one
// counts.
void resize_partition(std::string_view name, uint32_t blocks) {
  std::filesystem::create_directories(flash::sizes_file().parent_path());
  std::ofstream(flash::sizes_file(), std::ios::app)
      << flash::short_name(name) << ' ' << blocks << '\n';
}

}  // namespace platform::host

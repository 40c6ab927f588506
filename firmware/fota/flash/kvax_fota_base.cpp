#include "fota/flash/kvax_fota_base.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "kvax/os/heap.h"
#include "kvax/trace/trace.h"
#include "platform/flash.h"
#include "platform/static_pool.h"

KVAX_TRACE_SOURCE("kvax_fota_base", KVAX_TRACE_MODULE_FOTA);

namespace {

namespace flash = platform::flash;
using util::Bytes;
using util::MutableBytes;

// By id.
constexpr const char* kPartitionNames[] = {
    "0:T_FOTA_STAT", "0:APPS",      "0:APPS_BACKUP", "0:Cache_QDSP", "0:Cache_QDSP",
    "0:ICO",         "0:TZ_BACKUP", "0:RPM_BACKUP",  "0:BACKUP",     nullptr,
    "0:SBL",         "0:MIBIB",     "0:TZ",          "0:MBA",        "0:ACDB",
    "0:RPM",         "0:QDSP",      "0:sec",         "0:DEVCFG",     "0:QDSP",
};

// Offset 0 of the window is address 0x80C40000; addresses wrap at 32 bits.
constexpr uint32_t kWindowBias = 0x7F3C0000;

// The codes in the traces. Each call has its own numbering, so some coincide.
enum Code : int {
  kNullArgument = -1,
  kZeroSize = -2,
  kBadRange = -3,
  kAllocationFailed = -3,
  kNoMemory = -4,
  kBadSize = -4,
  kReadFailed = -5,
  kBadOffset = -5,
  kWriteFailed = -6,
  kRamReadNull = -10,
  kRamReadBadId = -11,
  kRamWriteNull = -20,
  kRamWriteBadId = -21,
};

bool fail(int code) {
  KVAX_TRACE_ERROR("Error %d", code);
  return false;
}

bool fail(int code, const char* reason) {
  KVAX_TRACE_ERROR("%s", reason);
  return fail(code);
}

bool succeeded(flash::Status status) {
  return status == flash::Status::kOk || fail(static_cast<int>(status));
}

const char* name_of(uint32_t id) {
  return id < std::size(kPartitionNames) ? kPartitionNames[id] : nullptr;
}

// What an id stands for, open for the length of one call.
class Target {
 public:
  explicit Target(uint32_t id)
      : is_ram_(id == KVAX_FOTA_PARTITION_RAM),
        name_(name_of(id) ? name_of(id) : ""),
        partition_(name_) {}

  bool is_open() const { return partition_.is_open() || fail(kZeroSize, "PartitionSize failure"); }
  const char* name() const { return is_ram_ ? "RAM" : name_; }
  flash::Geometry geometry() const { return partition_.geometry(); }

  bool read(uint32_t offset, MutableBytes out);
  bool program(uint32_t offset, Bytes data);
  // The block that starts at `offset`, which in memory may be anywhere.
  bool erase(uint32_t offset);
  // Memory has no pages to round to.
  uint32_t page_start(uint32_t offset) const {
    return is_ram_ ? offset : offset - offset % geometry().page_size;
  }

 private:
  bool holds(uint32_t offset, size_t size) const {
    return uint64_t{offset} + size <= geometry().size() || fail(kBadRange, "Bad info");
  }
  bool read_part_of_page(uint32_t offset, MutableBytes out);

  bool is_ram_;
  const char* name_;
  flash::Partition partition_;
};

bool Target::read(uint32_t offset, MutableBytes out) {
  if (is_ram_)
    return kvax_fota_base_ram_read(KVAX_FOTA_PARTITION_RAM, offset, out.data(),
                                   static_cast<uint32_t>(out.size()));
  if (!holds(offset, out.size())) return false;
  const uint32_t page_size = geometry().page_size;
  while (!out.empty()) {
    const MutableBytes part =
        out.first(std::min<size_t>(out.size(), page_size - offset % page_size));
    const bool done = part.size() == page_size
                          ? succeeded(partition_.read_page(offset / page_size, part))
                          : read_part_of_page(offset, part);
    if (!done) return fail(kReadFailed);
    offset += static_cast<uint32_t>(part.size());
    out = out.subspan(part.size());
  }
  return true;
}

bool Target::read_part_of_page(uint32_t offset, MutableBytes out) {
  const uint32_t page_size = geometry().page_size;
  kvax::Buffer page;
  if (!page.allocate(page_size)) return fail(kNoMemory);
  if (!succeeded(partition_.read_page(offset / page_size, page))) return false;
  std::copy_n(&page[offset % page_size], out.size(), out.begin());
  return true;
}

bool Target::program(uint32_t offset, Bytes data) {
  if (is_ram_)
    return kvax_fota_base_ram_write(KVAX_FOTA_PARTITION_RAM, offset, data.data(),
                                    static_cast<uint32_t>(data.size()));
  const uint32_t page_size = geometry().page_size;
  if (data.size() % page_size != 0) return fail(kBadSize, "Bad size");
  if (offset % page_size != 0) return fail(kBadOffset, "Bad DataOffset");
  if (!holds(offset, data.size())) return false;
  for (uint32_t page = offset / page_size; !data.empty(); ++page, data = data.subspan(page_size)) {
    if (!succeeded(partition_.program_page(page, data.first(page_size)))) return fail(kWriteFailed);
  }
  return true;
}

bool Target::erase(uint32_t offset) {
  const uint32_t block_size = geometry().block_size;
  if (is_ram_) {
    const MutableBytes block = kvax_fota_base_ram_map(offset, block_size);
    std::fill(block.begin(), block.end(), flash::kErased);
    return !block.empty() || fail(kBadRange);
  }
  if (offset % block_size != 0) return fail(kBadOffset, "Bad DataOffset");
  return succeeded(partition_.erase_block(offset / block_size));
}

}  // namespace

int kvax_fota_base_partition_name(uint32_t id, const char** name) {
  if (!name || !name_of(id)) return fail(kNullArgument);
  *name = name_of(id);
  return true;
}

int kvax_fota_base_partition_info_get(uint32_t id, uint32_t* block_size, uint32_t* partition_size) {
  uint32_t page_size = 0;
  return kvax_fota_base_partition_info_get_extended(id, block_size, partition_size, &page_size);
}

int kvax_fota_base_partition_info_get_extended(uint32_t id, uint32_t* block_size,
                                               uint32_t* partition_size, uint32_t* page_size) {
  if (!block_size || !partition_size || !page_size) return fail(kNullArgument);
  const Target target(id);
  if (!target.is_open()) return false;
  *block_size = target.geometry().block_size;
  *partition_size = target.geometry().size();
  *page_size = target.geometry().page_size;
  return true;
}

int kvax_fota_base_image_whole(uint32_t id) {
  return id != KVAX_FOTA_PARTITION_RAM && name_of(id) && flash::holds_whole_image(name_of(id));
}

int kvax_fota_base_partition_data_read(uint32_t id, uint32_t offset, void* buffer, uint32_t size) {
  if (!buffer) return fail(kNullArgument);
  if (size == 0) {
    KVAX_TRACE_ERROR("Size failure: %ld", static_cast<long>(size));
    return fail(kZeroSize);
  }
  Target target(id);
  KVAX_TRACE_DEBUG("[%s] Rd Data Addr:0x%08X Size:0x%08X", target.name(), offset, size);
  return target.is_open() && target.read(offset, {static_cast<uint8_t*>(buffer), size});
}

int kvax_fota_base_partition_data_write(uint32_t id, uint32_t offset, const void* data,
                                        uint32_t size) {
  if (!data) return fail(kNullArgument);
  Target target(id);
  KVAX_TRACE_DEBUG("[%s] Wr Data Addr:0x%08X Size:0x%08X", target.name(), offset, size);
  return target.is_open() && target.program(offset, {static_cast<const uint8_t*>(data), size});
}

int kvax_fota_base_block_read(uint32_t id, uint32_t offset, void* buffer) {
  if (!buffer) return fail(kNullArgument);
  Target target(id);
  KVAX_TRACE_DEBUG("[%s] Rd Block Addr:0x%08X", target.name(), offset);
  const MutableBytes block(static_cast<uint8_t*>(buffer), target.geometry().block_size);
  return target.is_open() && target.read(target.page_start(offset), block);
}

int kvax_fota_base_block_write(uint32_t id, uint32_t offset, const void* data) {
  if (!data) return fail(kNullArgument);
  Target target(id);
  KVAX_TRACE_DEBUG("[%s] Wr Block Addr:0x%08X", target.name(), offset);
  const Bytes block(static_cast<const uint8_t*>(data), target.geometry().block_size);
  // In memory the data may lie in the very block, which an erase would destroy.
  return target.is_open() && (id == KVAX_FOTA_PARTITION_RAM || target.erase(offset)) &&
         target.program(offset, block);
}

int kvax_fota_base_block_erase(uint32_t id, uint32_t offset) {
  Target target(id);
  KVAX_TRACE_DEBUG("[%s] Wr Block Addr:0x%08X", target.name(), offset);
  return target.is_open() && target.erase(offset);
}

int kvax_fota_base_block_unlock(uint32_t id, uint32_t offset) {
  Target target(id);
  KVAX_TRACE_DEBUG("[%s] Un Block Addr:0x%08X", target.name(), offset);
  return target.is_open() && target.erase(offset - offset % target.geometry().block_size);
}

MutableBytes kvax_fota_base_ram_map(uint32_t offset, uint32_t size) {
  return platform::map_static_pool(offset - kWindowBias, size);
}

int kvax_fota_base_ram_read(uint32_t id, uint32_t offset, void* buffer, uint32_t size) {
  if (!buffer) return fail(kRamReadNull);
  if (id != KVAX_FOTA_PARTITION_RAM) return fail(kRamReadBadId);
  const MutableBytes window = kvax_fota_base_ram_map(offset, size);
  if (!window.data()) return fail(kBadRange);
  std::memmove(buffer, window.data(), size);
  return true;
}

int kvax_fota_base_ram_write(uint32_t id, uint32_t offset, const void* data, uint32_t size) {
  if (!data) return fail(kRamWriteNull);
  if (id != KVAX_FOTA_PARTITION_RAM) return fail(kRamWriteBadId);
  const MutableBytes window = kvax_fota_base_ram_map(offset, size);
  if (!window.data()) return fail(kBadRange);
  std::memmove(window.data(), data, size);
  return true;
}

int kvax_fota_base_buffer_alloc(void** buffer, uint32_t size) {
  if (!buffer) return fail(kNullArgument);
  if (size == 0) return fail(kZeroSize);
  *buffer = kvax_os_malloc(size);
  return *buffer || fail(kAllocationFailed);
}

int kvax_fota_base_buffer_free(void* buffer) {
  return buffer && kvax_os_free(buffer) == KVAX_OS_SUCCESS;
}

#include "fota/factory/early_read.h"

#include <algorithm>
#include <memory>

#include "platform/flash.h"
#include "platform/kernel.h"

namespace fota {

namespace flash = platform::flash;

bool read_early(std::string_view name, uint32_t offset, util::MutableBytes out) {
  flash::Partition partition(name);
  const uint32_t page_size = partition.geometry().page_size;
  if (!partition.is_open() || offset % page_size + out.size() > page_size) return false;

  const std::unique_ptr<void, void (*)(void*)> memory(platform::heap_allocate(page_size),
                                                      platform::heap_free);
  if (!memory) return false;
  const util::MutableBytes page(static_cast<uint8_t*>(memory.get()), page_size);
  if (partition.read_page(offset / page_size, page) != flash::Status::kOk) return false;
  std::copy_n(&page[offset % page_size], out.size(), out.begin());
  return true;
}

bool is_valid_state_record(const StoredStateRecord& record) {
  constexpr std::string_view kMagic = "higi";
  util::ByteReader in(record);
  const uint16_t state = *in.le16();
  return in.le16() == static_cast<uint16_t>(~state) && util::as_text(record).ends_with(kMagic);
}

}  // namespace fota

namespace {

constexpr std::string_view kStatePartition = "0:T_FOTA_STAT";

// The record's writer puts the new record into block 1 before it rewrites block 0: a cut in
// between leaves block 0 torn and the shadow whole.
bool read_state_copy(uint32_t offset, fota::StoredStateRecord& record) {
  return fota::read_early(kStatePartition, offset, record) && fota::is_valid_state_record(record);
}

}  // namespace

const fota::StoredStateRecord* fota_stat_record_read() {
  constexpr int kAttempts = 10;
  static fota::StoredStateRecord record;
  static bool valid = false;
  const uint32_t shadow_offset = platform::flash::Partition(kStatePartition).geometry().block_size;
  for (int attempt = 0; attempt < kAttempts && !valid; ++attempt) {
    valid = read_state_copy(0, record) || read_state_copy(shadow_offset, record);
  }
  return valid ? &record : nullptr;
}

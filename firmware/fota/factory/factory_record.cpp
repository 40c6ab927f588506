#include "fota/factory/factory_record.h"

#include <cstring>
#include <iterator>

#include "fota/factory/early_read.h"
#include "kvax/os/sync.h"
#include "platform/kernel.h"

namespace {

namespace ico = fota::ico;

struct ItemLayout {
  uint8_t offset;
  uint8_t size;
  int8_t first_version = INT8_MIN;
  int8_t last_version = INT8_MAX;
};

constexpr ItemLayout kItems[] = {
    {0, 2},
    {2, 1},
    {3, 4},
    {7, 8},
    {15, 2},
    {17, 2},
    {19, 17},
    {36, 25},
    {61, 32},
    {.offset = 93, .size = 2, .last_version = 3},
    {95, 4},
    {.offset = 99, .size = 8, .first_version = 4},
    {.offset = 107, .size = 32, .first_version = 3},
};

constexpr int kVariantAttempts = 10;

kvax::StaticMutex record_mutex;
IcoRecord cached_record;
bool record_is_cached = false;
uint8_t cached_variant = ICO_VARIANT_UNKNOWN;

uint8_t variant_in_record() {
  const auto magic = ico::item<kItems[ICO_ITEM_MAGIC].size>(ICO_ITEM_MAGIC);
  const auto factory_id = ico::identifier(ICO_ITEM_FACTORY_ID);
  const bool programmed = magic && util::ByteReader(*magic).le16() == ico::kRecordMagic &&
                          factory_id && *factory_id != ico::Identifier{};
  if (!programmed) return ICO_VARIANT_UNKNOWN;
  const auto hardware = ico::item<kItems[ICO_ITEM_HARDWARE].size>(ICO_ITEM_HARDWARE);
  return hardware ? (*hardware)[1] : ICO_VARIANT_UNKNOWN;
}

}  // namespace

int ico_read_record(const IcoRecord** record) {
  const kvax::ScopedLock lock(record_mutex);
  record_is_cached = record_is_cached || fota::read_early(ico::kPartition, 0, cached_record);
  if (record) *record = &cached_record;
  return record_is_cached;
}

IcoResult ico_item_get(unsigned item, void* buffer, size_t size) {
  const IcoRecord* record = nullptr;
  if (!buffer || size == 0 || !ico_read_record(&record)) return ICO_FAILED;
  if (item >= std::size(kItems)) return ICO_NO_SUCH_ITEM;

  const ItemLayout& layout = kItems[item];
  const auto version = static_cast<int8_t>((*record)[kItems[ICO_ITEM_VERSION].offset]);
  if (version < layout.first_version || version > layout.last_version) return ICO_NO_SUCH_ITEM;
  if (size != layout.size) return ICO_FAILED;
  std::memcpy(buffer, &(*record)[layout.offset], size);
  return ICO_OK;
}

void* ico_item_alloc(unsigned item, size_t* size) {
  if (item >= std::size(kItems) || !size) return nullptr;
  *size = kItems[item].size;
  return platform::heap_allocate(*size);
}

IcoResult ico_item_free(void* buffer) {
  if (!buffer) return ICO_FAILED;
  platform::heap_free(buffer);
  return ICO_OK;
}

uint8_t ico_hw_variant_read() {
  const kvax::ScopedLock lock(record_mutex);
  for (int attempt = 0; attempt < kVariantAttempts && cached_variant == ICO_VARIANT_UNKNOWN;
       ++attempt) {
    cached_variant = variant_in_record();
  }
  return cached_variant;
}

uint8_t ico_hw_variant_get(unsigned selector) {
  switch (selector) {
    case ICO_VARIANT_BOARD:
      return ico_hw_variant_read() & 0x0F;
    case ICO_VARIANT_BIT_RATE:
      return ico_hw_variant_read() >> 4 & 0x07;
    default:
      return ICO_VARIANT_UNKNOWN;
  }
}

std::optional<int8_t> fota::ico::record_version() {
  const auto version = item<1>(ICO_ITEM_VERSION);
  if (!version) return std::nullopt;
  return static_cast<int8_t>(version->front());
}

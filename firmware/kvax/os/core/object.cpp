#include "kvax/os/core/object.h"

#include <cstring>

namespace kvax::core {

uint32_t tag_at(const void* record) {
  uint32_t word;
  std::memcpy(&word, record, sizeof word);
  return word;
}

KVAX_OS_RESULT_E report_name(uintptr_t* out, size_t length, const char* name) {
  if (length == 0) return report(out, name);
  std::strncpy(reinterpret_cast<char*>(out), name ? name : "", length);
  return KVAX_OS_SUCCESS;
}

KVAX_OS_RESULT_E Names::set_attribute(uint32_t item, Value value) {
  return item == KVAX_OS_ITEM_NAME ? store(name, value) : set_item(item, value);
}

KVAX_OS_RESULT_E Names::set_item(uint32_t item, Value value) {
  return item == KVAX_OS_ITEM_USER_NAME ? store(user_name, value) : KVAX_OS_INVALID;
}

KVAX_OS_RESULT_E Names::get_item(uint32_t item, uintptr_t* out, size_t length) const {
  switch (item) {
    case KVAX_OS_ITEM_NAME:
      return report_name(out, length, name);
    case KVAX_OS_ITEM_USER_NAME:
      return report_name(out, length, user_name ? user_name : name);
    default:
      return KVAX_OS_INVALID;
  }
}

ItemList::ItemList(uint32_t count, va_list arguments) : remaining_(static_cast<uint8_t>(count)) {
  va_copy(items_, arguments);
  va_copy(values_, arguments);
  for (uint8_t skipped = 0; skipped < remaining_; ++skipped) va_arg(values_, uint32_t);
}

ItemList::~ItemList() {
  va_end(values_);
  va_end(items_);
}

std::optional<ItemList::Entry> ItemList::next() {
  if (remaining_ == 0) return std::nullopt;
  --remaining_;
  return Entry{va_arg(items_, uint32_t), Value(va_arg(values_, uintptr_t))};
}

}  // namespace kvax::core

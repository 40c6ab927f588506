// Item lists from C++: each item stands beside its value, and no attribute object is left behind.
#pragma once

#include <concepts>

#include "kvax/os.h"

namespace kvax {

struct Item {
  template <typename Number>
  requires std::convertible_to<Number, uint32_t> Item(uint32_t item, Number number)
      : type(item), value(static_cast<uint32_t>(number)) {}
  template <typename T>
  Item(uint32_t item, T* pointer) : type(item), value(reinterpret_cast<uintptr_t>(pointer)) {}

  uint32_t type;
  uintptr_t value;
};

// Makes an attribute object of `items` and passes the address of its handle to `init`.
template <typename Result, typename Attr, typename Init, std::same_as<Item>... Items>
Result with_attributes(Result (*set_items)(Attr**, uint32_t, ...), Init init, Items... items) {
  constexpr uintptr_t kNoValue = 0;
  Attr* attr = nullptr;
  Result result = set_items(&attr, 1 + sizeof...(items), KVAX_OS_ITEM_CREATE, items.type...,
                            kNoValue, items.value...);
  if (result == Result{}) result = init(&attr);
  if (attr) set_items(&attr, 1, KVAX_OS_ITEM_DELETE, kNoValue);
  return result;
}

// A step for Owner::replace() that makes an object of `items` with its kind's two calls.
template <typename SetItems, typename Init, std::same_as<Item>... Items>
auto from_items(SetItems set_items, Init init, Items... items) {
  return [=](auto** object) {
    return with_attributes(
        set_items, [&](auto** attr) { return init(object, attr); }, items...);
  };
}

// The value of an item, or 0 when there is no object.
template <typename Object>
uintptr_t item_of(KVAX_OS_RESULT_E (*get_item)(Object*, uint32_t, uintptr_t*, size_t),
                  Object* object, uint32_t item) {
  uintptr_t value = 0;
  get_item(object, item, &value, 0);
  return value;
}

}  // namespace kvax

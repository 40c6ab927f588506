// What the seven kinds of OS object share: tags, names, attribute objects and item lists.
#pragma once

#include <cstdarg>
#include <optional>

#include "kvax/os.h"
#include "kvax/os/heap.h"
#include "platform/kernel.h"

namespace kvax::core {

constexpr float kMsPerTick = static_cast<float>(platform::kMicrosPerTick) / platform::kMicrosPerMs;

constexpr KVAX_OS_RESULT_E to_result(platform::Status status) {
  return static_cast<KVAX_OS_RESULT_E>(status);
}

// ---- Tags

consteval uint32_t tag(const char (&letters)[5]) {
  return static_cast<uint32_t>(letters[0] | letters[1] << 8 | letters[2] << 16 | letters[3] << 24);
}

// The first base of every record, which makes the tag its first word.
template <uint32_t Tag>
class Tagged {
 public:
  static constexpr uint32_t kTag = Tag;

  // Volatile, or the compiler would drop a store to an object whose life is ending.
  void clear_tag() { *static_cast<volatile uint32_t*>(&tag_) = 0; }

 private:
  uint32_t tag_ = Tag;
};

// Reads it as bytes, since a caller's handle may point to any kind of record.
uint32_t tag_at(const void* record);

template <typename Record>
KVAX_OS_RESULT_E check(const Record* record) {
  if (!record) return KVAX_OS_BAD_POINTER;
  return tag_at(record) == Record::kTag ? KVAX_OS_SUCCESS : KVAX_OS_INVALID;
}

// The same, for a call that also needs a pointer to read or write through.
template <typename Record>
KVAX_OS_RESULT_E check(const Record* record, const void* data) {
  if (const auto error = check(record)) return error;
  return data ? KVAX_OS_SUCCESS : KVAX_OS_BAD_POINTER;
}

// The tag goes first: deleting an object wakes its waiters, who must not find it alive.
template <typename Record>
KVAX_OS_RESULT_E destroy(Record* record) {
  if (const auto error = check(record)) return error;
  record->clear_tag();
  HeapDeleter{}(record);
  return KVAX_OS_SUCCESS;
}

// ---- Items

// An item's value, which is as wide as a pointer.
class Value {
 public:
  explicit Value(uintptr_t bits) : bits_(bits) {}

  // An int that went through `...` leaves the upper half of a 64-bit slot undefined.
  uint32_t number() const { return static_cast<uint32_t>(bits_); }
  template <typename Pointer>
  Pointer pointer() const {
    return reinterpret_cast<Pointer>(bits_);
  }

 private:
  uintptr_t bits_;
};

// Stores an item in a field of a record.
template <typename Field>
KVAX_OS_RESULT_E store(Field& field, Value value) {
  if constexpr (std::is_pointer_v<Field>) {
    field = value.pointer<Field>();
  } else {
    field = static_cast<Field>(value.number());
  }
  return KVAX_OS_SUCCESS;
}

// Answers a getItem call.
template <typename Field>
KVAX_OS_RESULT_E report(uintptr_t* out, Field field) {
  if constexpr (std::is_pointer_v<Field>) {
    *out = reinterpret_cast<uintptr_t>(field);
  } else {
    *out = static_cast<uintptr_t>(field);
  }
  return KVAX_OS_SUCCESS;
}

// The name itself for a `length` of 0, else a copy of it.
KVAX_OS_RESULT_E report_name(uintptr_t* out, size_t length, const char* name);

// The two name items. A kind passes on every item that is not its own, so the rest are invalid.
struct Names {
  KVAX_OS_RESULT_E set_attribute(uint32_t item, Value value);
  KVAX_OS_RESULT_E set_item(uint32_t item, Value value);
  KVAX_OS_RESULT_E get_item(uint32_t item, uintptr_t* out, size_t length) const;

  const char* name = nullptr;
  const char* user_name = nullptr;
};

// ---- Waiters

// Null for no thread, and for one that is not a kvax task.
KVAX_OS_TASK_HANDLE task_of(platform::Thread* thread);

template <typename Record>
KVAX_OS_RESULT_E prioritize(Record* record) {
  if (const auto error = check(record)) return error;
  record->kernel.prioritize();
  return KVAX_OS_SUCCESS;
}

// ---- Attribute objects

// Walks the arguments of a setAttrItem call: all the items, then all their values.
class ItemList {
 public:
  struct Entry {
    uint32_t item;
    Value value;
  };

  // Only the low 8 bits of the count are significant.
  ItemList(uint32_t count, va_list arguments);
  ~ItemList();
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;

  std::optional<Entry> next();

 private:
  uint8_t remaining_;
  va_list items_;
  va_list values_;
};

// Deletes an attribute object and clears its handle.
template <typename Attr>
KVAX_OS_RESULT_E consume(Attr** attr) {
  if (const auto error = destroy(*attr)) return error;
  *attr = nullptr;
  return KVAX_OS_SUCCESS;
}

enum class OnUnknownItem { kGoOn, kStop };

// Attr::set(item, value) takes every item but those that create and delete.
template <typename Attr>
KVAX_OS_RESULT_E apply_items(Attr** attr, ItemList list,
                             OnUnknownItem on_unknown = OnUnknownItem::kGoOn) {
  if (!attr) return KVAX_OS_BAD_POINTER;
  std::optional<ItemList::Entry> entry = list.next();
  // Before a leading create, the handle may hold anything.
  if (entry && entry->item == KVAX_OS_ITEM_CREATE) {
    *attr = try_make_unique<Attr>().release();
    if (!*attr) return KVAX_OS_NO_MEMORY;
  }

  KVAX_OS_RESULT_E outcome = check(*attr);
  if (outcome != KVAX_OS_SUCCESS) return outcome;
  for (; entry; entry = list.next()) {
    if (!*attr) return KVAX_OS_BAD_POINTER;
    if (entry->item == KVAX_OS_ITEM_CREATE) {
      **attr = Attr{};
    } else if (entry->item == KVAX_OS_ITEM_DELETE) {
      consume(attr);
    } else if (const auto error = (*attr)->set(entry->item, entry->value)) {
      if (error != KVAX_OS_INVALID || on_unknown == OnUnknownItem::kStop) return error;
      outcome = error;
    }
  }
  return outcome;
}

// How every init call begins. It clears the output.
template <typename Record, typename Attr>
KVAX_OS_RESULT_E check_init(Record** out, Attr** attr) {
  if (!out || !attr) return KVAX_OS_BAD_POINTER;
  *out = nullptr;
  return check(*attr);
}

// How most end: the record is made from the attribute object, which is then consumed.
template <typename Record, typename Attr, typename... Extra>
KVAX_OS_RESULT_E finish_init(Record** out, Attr** attr, Extra&&... extra) {
  *out = try_make_unique<Record>(**attr, std::forward<Extra>(extra)...).release();
  return *out ? consume(attr) : KVAX_OS_NO_MEMORY;
}

// ---- Time

platform::Micros ticks_to_us(uint32_t ticks);

}  // namespace kvax::core

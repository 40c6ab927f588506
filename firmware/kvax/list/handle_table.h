// The records behind a family's handles: a kvaxList that owns them and knows their type.
//
//   constinit HandleTable<Session> sessions;
//
//   const ScopedLock lock(sessions);             // Only to join several steps.
//   Session* session = sessions.find(handle);    // Null for a stale or made-up handle.
//   for (Session& each : sessions.locked()) ...
//
// An empty table holds no memory. The lock is recursive. A record is destroyed after it has left
// the table and outside that call's locking, so its destructor may wait for a task that uses it.
#pragma once

#include "kvax/list/list.h"
#include "kvax/os/heap.h"

namespace kvax {

template <typename Record>
class HandleTable {
 public:
  // Holds the lock while a loop runs. The loop may remove the record that it is at, but no other.
  class Locked {
   public:
    class Iterator {
     public:
      explicit Iterator(kvaxListNode* node) : node_(node), next_(node ? node->next : nullptr) {}
      Record& operator*() const { return *static_cast<Record*>(node_->element); }
      Iterator& operator++() { return *this = Iterator(next_); }
      bool operator==(const Iterator& other) const { return node_ == other.node_; }

     private:
      kvaxListNode* node_;
      kvaxListNode* next_;
    };

    explicit Locked(const HandleTable& table) : lock_(table), list_(table.list_) {}
    Iterator begin() const { return Iterator(list_.head); }
    Iterator end() const { return Iterator(nullptr); }

   private:
    ScopedLock<HandleTable> lock_;
    const kvaxList& list_;
  };

  constexpr HandleTable() = default;
  ~HandleTable() {
    if (list_.head) clear();
  }

  OsResult lock(Ticks timeout = kWaitForever) const { return mutex_.lock(timeout); }
  OsResult unlock() const { return mutex_.unlock(); }
  Locked locked() const { return Locked(*this); }

  size_t size() const {
    const ScopedLock held(*this);
    return static_cast<size_t>(kvaxList_count(&list_));
  }
  bool empty() const { return size() == 0; }

  // Appends a record and returns it. Null when `record` is, or when there is no memory.
  [[nodiscard]] Record* add(UniquePtr<Record> record) {
    const ScopedLock held(*this);
    if (!record || kvaxList_add(&list_, record.get()) < 0) return nullptr;
    return record.release();
  }
  template <typename... Args>
  [[nodiscard]] Record* emplace(Args&&... args) {
    return add(try_make_unique<Record>(std::forward<Args>(args)...));
  }

  // The first match, or null. A handle is only compared, never followed.
  template <typename Predicate>
  Record* find_if(Predicate matches) const {
    for (Record& record : locked()) {
      if (matches(record)) return &record;
    }
    return nullptr;
  }
  Record* find(const void* handle) const { return find_if(is(handle)); }
  bool contains(const void* handle) const { return find(handle) != nullptr; }

  // Hands the first match back to the caller.
  template <typename Predicate>
  UniquePtr<Record> take_if(Predicate matches) {
    const ScopedLock held(*this);
    const int position = kvaxList_indexOfPtr(&list_, find_if(matches));
    return UniquePtr<Record>(static_cast<Record*>(kvaxList_takeAt(&list_, position)));
  }
  UniquePtr<Record> take(const void* handle) { return take_if(is(handle)); }

  bool remove(const void* handle) { return take(handle) != nullptr; }
  // Removes every match and returns how many there were.
  template <typename Predicate>
  size_t remove_if(Predicate matches) {
    size_t removed = 0;
    while (take_if(matches)) ++removed;
    return removed;
  }
  void clear() {
    remove_if([](const Record&) { return true; });
  }

 private:
  static auto is(const void* handle) {
    return [handle](const Record& record) { return &record == handle; };
  }

  StaticMutex mutex_;
  mutable kvaxList list_{.flags = KVAX_LIST_NO_MUTEX};
};

}  // namespace kvax

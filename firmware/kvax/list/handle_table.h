// The records behind a family's handles: a kvaxList that owns them and knows their type.
//
//   constinit HandleTable<Session> sessions;
//
//   const auto session = sessions.find(handle);  // Empty for a stale or made-up handle.
//   if (session) session->ask(...);              // The record lives while `session` does.
//   for (Session& each : sessions.locked()) ...
//
// A call holds its record through a Use, so that a close from another task cannot free it under
// the call. A close first hides the record from every later find, asks a record that has
// `void interrupt()` to cut its waiting calls short, and waits for the calls inside to leave; when
// they have not left within kCallsLeaveTimeout the close fails and the record stays. A task that
// holds a Use must let it go before it closes the same record.
//
// An empty table holds no memory. The lock is recursive. A record is destroyed after it has left
// the table and outside that call's locking, so its destructor may wait for a task that uses it.
#pragma once

#include <atomic>

#include "kvax/list/list.h"
#include "kvax/os/heap.h"
#include "kvax/os/sync.h"
#include "platform/kernel.h"

namespace kvax {

// How long a close waits for the calls inside before it fails: well beyond a question to the
// modem, which ends in seconds.
inline constexpr Ticks kCallsLeaveTimeout{3000};

template <typename Record>
class HandleTable {
  struct Entry {
    explicit Entry(UniquePtr<Record> owned) : record(std::move(owned)) {}

    UniquePtr<Record> record;
    std::atomic<uint32_t> users = 0;
    bool leaving = false;
    platform::Semaphore left;  // Put by the last user to leave a record that is leaving.
  };

  static Entry* entry_at(const kvaxListNode* node) {
    return node ? static_cast<Entry*>(node->element) : nullptr;
  }

 public:
  // A record kept alive for a call. Empty when the handle named none.
  class Use {
   public:
    Use() = default;
    ~Use() { release(); }
    Use(Use&& other) noexcept : entry_(std::exchange(other.entry_, nullptr)) {}
    Use& operator=(Use&& other) noexcept {
      if (this != &other) {
        release();
        entry_ = std::exchange(other.entry_, nullptr);
      }
      return *this;
    }

    explicit operator bool() const { return entry_ != nullptr; }
    Record* get() const { return entry_ ? entry_->record.get() : nullptr; }
    Record* operator->() const { return get(); }
    Record& operator*() const { return *get(); }

    // Lets go before the end of the scope.
    void release() {
      if (!entry_) return;
      const platform::InterruptLock no_switch;
      if (--entry_->users == 0 && entry_->leaving) entry_->left.put();
      entry_ = nullptr;
    }

   private:
    friend class HandleTable;
    explicit Use(Entry* entry) : entry_(entry) {
      if (entry_) ++entry_->users;
    }

    Entry* entry_ = nullptr;
  };

  // Holds the lock while a loop runs. The loop may remove the record that it is at, but no other.
  // Records that are being closed are passed over.
  class Locked {
   public:
    class Iterator {
     public:
      explicit Iterator(kvaxListNode* node) : node_(first_staying(node)) {
        next_ = node_ ? node_->next : nullptr;
      }
      Record& operator*() const { return *entry_at(node_)->record; }
      Iterator& operator++() { return *this = Iterator(next_); }
      bool operator==(const Iterator& other) const { return node_ == other.node_; }

     private:
      static kvaxListNode* first_staying(kvaxListNode* node) {
        while (node && entry_at(node)->leaving) node = node->next;
        return node;
      }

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
    size_t count = 0;
    for ([[maybe_unused]] const Record& record : locked()) ++count;
    return count;
  }
  bool empty() const { return size() == 0; }

  // Appends a record and returns it. Null when `record` is, or when there is no memory.
  [[nodiscard]] Record* add(UniquePtr<Record> record) {
    if (!record) return nullptr;
    auto entry = try_make_unique<Entry>(std::move(record));
    const ScopedLock held(*this);
    if (!entry || kvaxList_add(&list_, entry.get()) < 0) return nullptr;
    return entry.release()->record.get();
  }
  template <typename... Args>
  [[nodiscard]] Record* emplace(Args&&... args) {
    return add(try_make_unique<Record>(std::forward<Args>(args)...));
  }

  // The first match, kept for the caller, or an empty Use. A handle is only compared, never
  // followed.
  template <typename Predicate>
  Use find_if(Predicate matches) const {
    const ScopedLock held(*this);
    return Use(entry_if(matches));
  }
  Use find(const void* handle) const { return find_if(is(handle)); }
  template <typename Predicate>
  bool contains_if(Predicate matches) const {
    return static_cast<bool>(find_if(matches));
  }
  bool contains(const void* handle) const { return contains_if(is(handle)); }

  // Hands the first match back to the caller once no call uses it; null when none matches, or
  // when its calls have not left in time.
  template <typename Predicate>
  UniquePtr<Record> take_if(Predicate matches) {
    Entry* entry = nullptr;
    {
      const ScopedLock held(*this);
      entry = entry_if(matches);
      if (!entry) return nullptr;
      entry->leaving = true;
    }
    const bool left = wait_for_calls(*entry);
    const ScopedLock held(*this);
    if (!left) {
      entry->leaving = false;
      return nullptr;
    }
    kvaxList_takeAt(&list_, kvaxList_indexOfPtr(&list_, entry));
    UniquePtr<Entry> taken(entry);
    return std::move(taken->record);
  }
  UniquePtr<Record> take(const void* handle) { return take_if(is(handle)); }

  bool remove(const void* handle) { return take(handle) != nullptr; }
  // Removes every match that can be removed and returns how many there were.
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

  template <typename Predicate>
  Entry* entry_if(Predicate& matches) const {
    for (kvaxListNode* node = list_.head; node; node = node->next) {
      Entry* entry = entry_at(node);
      if (!entry->leaving && matches(*entry->record)) return entry;
    }
    return nullptr;
  }

  // The calls inside see `leaving` and cannot be joined by new ones.
  static bool wait_for_calls(Entry& entry) {
    if (entry.users == 0) return true;
    if constexpr (requires(Record & record) { record.interrupt(); }) entry.record->interrupt();
    while (entry.users != 0) {
      if (entry.left.get(count_of(kCallsLeaveTimeout)) != platform::Status::kOk) break;
    }
    return entry.users == 0;
  }

  StaticMutex mutex_;
  mutable kvaxList list_{.flags = KVAX_LIST_NO_MUTEX};
};

}  // namespace kvax

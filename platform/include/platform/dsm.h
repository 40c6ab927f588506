// The buffers in which bytes travel between the serial drivers: items, pools of them, and queues.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/kernel.h"

namespace platform::dsm {

inline constexpr size_t kItemSize = 1024;

class Pool;

struct Item {
  std::span<const uint8_t> bytes() const { return {data, used}; }

  uint8_t data[kItemSize];
  uint16_t used;
  uint8_t kind;
  Item* next;  // In a chain or a queue.
  Pool* pool;
};

class Queue {
 public:
  bool empty() const { return first_ == nullptr; }

  // Takes an item together with those that are chained to it.
  void push(Item* chain) {
    (first_ ? last_->next : first_) = chain;
    for (; chain; chain = chain->next) last_ = chain;
  }

  // Null when it is empty.
  Item* pop() {
    Item* item = first_;
    if (!item) return nullptr;
    first_ = item->next;
    item->next = nullptr;
    return item;
  }

 private:
  Item* first_ = nullptr;
  Item* last_ = nullptr;
};

class Pool {
 public:
  explicit Pool(std::span<Item> items) {
    for (Item& item : items) {
      item.pool = this;
      free(&item);
    }
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  size_t free_items() const { return free_count_; }

  // Null when all are in use.
  Item* allocate() {
    if (free_count_ > 0) --free_count_;
    return free_.pop();
  }

  // Waits for one.
  Item* await_item() {
    while (free_.empty()) freed_.get(kWaitForever);
    return allocate();
  }

  // Gives one item back to the pool that it came from.
  static void free(Item* item) {
    item->used = 0;
    item->kind = 0;
    item->next = nullptr;
    item->pool->free_.push(item);
    ++item->pool->free_count_;
    if (item->pool->freed_.first_waiter()) item->pool->freed_.put();
  }

 private:
  Queue free_;
  size_t free_count_ = 0;
  Semaphore freed_;
};

// The platform's own pools.
enum class PoolId { kDefault, kA, kB };
Pool& pool(PoolId id);

}  // namespace platform::dsm

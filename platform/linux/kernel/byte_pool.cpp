// First fit over a list of free fragments in address order. Under AddressSanitizer all but the
// bytes handed out is poisoned, so the headers double as red zones.

#include <algorithm>
#include <memory>

#include "platform/kernel.h"
#include "platform/linux/board.h"
#include "platform/linux/control.h"
#include "platform/linux/kernel/sanitizer.h"

// Needed on each function that touches a header's fields, since the headers lie in poisoned
// memory. `at` only computes an address and does without.
#define READS_HEADERS __attribute__((no_sanitize("address")))

namespace platform {
namespace {

constexpr uint32_t kNone = UINT32_MAX;
// Present in a header only while its block is handed out.
constexpr uint32_t kInUseMark = 0xA110CA7E;

// Counts headers and rounding as well as the bytes asked for.
size_t bytes_in_use = 0;  // In all pools.

const host::ControlCommand kHeap("heap", "", [](host::Arguments&) -> std::optional<host::Reply> {
  return host::Reply{.text = std::to_string(bytes_in_use)};
});

// Moves the start up and trims the end to multiples of kAlignment. Memory too small for one such
// unit gives an empty span, and so a pool without fragments.
std::span<uint8_t> aligned(std::span<uint8_t> memory) {
  void* start = memory.data();
  size_t size = memory.size();
  if (!std::align(BytePool::kAlignment, BytePool::kAlignment, start, size)) return {};
  return {static_cast<uint8_t*>(start), size - size % BytePool::kAlignment};
}

}  // namespace

// Stands before each fragment, free or in use. Links are offsets from the start of the pool;
// next_free counts only while the fragment is free, and requested only while it is in use.
struct alignas(BytePool::kAlignment) BytePool::Header {
  uint32_t size;  // With this header.
  uint32_t next_free;
  uint32_t requested;
  uint32_t mark;
};

READS_HEADERS BytePool::BytePool(std::span<uint8_t> memory)
    : memory_(aligned(memory)),
      first_free_(memory_.empty() ? kNone : 0),
      available_(memory_.size()),
      least_available_(available_) {
  if (memory_.empty()) return;
  at(0)->size = static_cast<uint32_t>(memory_.size());
  at(0)->next_free = kNone;
  at(0)->mark = 0;
  sanitizer::poison(memory_.data(), memory_.size());
}

BytePool::~BytePool() {
  // Takes blocks that were never released out of the total.
  bytes_in_use -= memory_.size() - available_;
  sanitizer::unpoison(memory_.data(), memory_.size());
}

BytePool::Header* BytePool::at(uint32_t offset) const {
  return reinterpret_cast<Header*>(memory_.data() + offset);
}

READS_HEADERS BytePool::Header* BytePool::header_of(const void* block) const {
  // The arithmetic is unsigned, so a pointer below the pool wraps to a huge offset and fails the
  // range check. An aligned pointer into the middle of a block is left to the mark check.
  const uintptr_t offset = reinterpret_cast<uintptr_t>(block) - sizeof(Header) -
                           reinterpret_cast<uintptr_t>(memory_.data());
  if (offset >= memory_.size() || offset % kAlignment != 0) return nullptr;
  Header* header = at(static_cast<uint32_t>(offset));
  return header->mark == kInUseMark ? header : nullptr;
}

READS_HEADERS Status BytePool::allocate(size_t size, void** block) {
  *block = nullptr;
  if (size == 0) return Status::kBadSize;
  // Refusing oversized requests first also keeps the rounding below from overflowing.
  if (size > available_ || host::allocation_fails_now()) return Status::kNoMemory;
  // If the header and kAlignment are both 16 bytes, a request for 20 needs 16 + 32 = 48.
  const auto needed =
      static_cast<uint32_t>(sizeof(Header) + (size + kAlignment - 1) / kAlignment * kAlignment);

  // Points at the field that names the fragment, so the head of the list and a link inside it are
  // updated the same way.
  uint32_t* link = &first_free_;
  while (*link != kNone && at(*link)->size < needed) link = &at(*link)->next_free;
  if (*link == kNone) return Status::kNoMemory;

  Header* header = at(*link);
  if (header->size > needed) {
    // The front of the fragment is handed out and the remainder takes its place in the list, which
    // keeps the address order.
    Header* rest = at(*link += needed);
    rest->size = header->size - needed;
    rest->next_free = header->next_free;
    rest->mark = 0;
  } else {
    *link = header->next_free;
  }
  header->size = needed;
  header->requested = static_cast<uint32_t>(size);
  header->mark = kInUseMark;

  available_ -= needed;
  bytes_in_use += needed;
  least_available_ = std::min(least_available_, available_);
  *block = header + 1;
  // Only the requested bytes are opened, so touching the rounding after them is reported.
  sanitizer::unpoison(*block, size);
  return Status::kOk;
}

READS_HEADERS Status BytePool::release(void* block) {
  Header* header = header_of(block);
  if (header == nullptr) return Status::kBadPointer;
  // Without its mark the block is refused if it is released again.
  header->mark = 0;
  available_ += header->size;
  bytes_in_use -= header->size;
  sanitizer::poison(header, header->size);

  Header* before = nullptr;
  uint32_t* link = &first_free_;
  // Finds the free neighbours on both sides; merging works only because the list is in address
  // order.
  while (*link != kNone && at(*link) < header) {
    before = at(*link);
    link = &before->next_free;
  }
  header->next_free = *link;
  *link = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(header) - memory_.data());
  // The following fragment goes first, so that the one before can take both in a single step: 48,
  // 32 and 64 bytes in a row become one of 144.
  absorb_next(header);
  if (before != nullptr) absorb_next(before);
  return Status::kOk;
}

READS_HEADERS void BytePool::absorb_next(Header* fragment) {
  if (fragment->next_free == kNone) return;
  const Header* next = at(fragment->next_free);
  // Counts in whole headers, so it relies on sizes being multiples of the header's. A block in use
  // between the two fragments makes the addresses differ, and nothing is merged.
  if (fragment + fragment->size / sizeof(Header) != next) return;
  fragment->size += next->size;
  fragment->next_free = next->next_free;
}

// Gives the size asked for, not the rounded one, and 0 for a pointer that is not a block in use.
READS_HEADERS size_t BytePool::block_size(const void* block) const {
  const Header* header = header_of(block);
  return header != nullptr ? header->requested : 0;
}

READS_HEADERS size_t BytePool::free_fragments() const {
  size_t count = 0;
  for (uint32_t offset = first_free_; offset != kNone; offset = at(offset)->next_free) ++count;
  return count;
}

}  // namespace platform

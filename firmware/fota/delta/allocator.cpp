#include "fota/delta/allocator.h"

#include "fota/delta/header.h"

namespace fota::delta {
namespace {

constexpr uint64_t rounded(uint64_t size) {
  return (size + Allocator::kAlignment - 1) & ~uint64_t{Allocator::kAlignment - 1};
}

uint32_t padding(const uint8_t* address) { return -address_of(address) % Allocator::kAlignment; }

}  // namespace

void Allocator::mal_create(MutableBytes region) {
  const MutableBytes aligned =
      region.subspan(std::min<size_t>(padding(region.data()), region.size()));
  free_start_ = base_ = aligned.data();
  free_finish_ = end_ = base_ + aligned.size() / kAlignment * kAlignment;
  tracer_.log(flag::kLogAllocator, "Tolvane: mal_create size 0x%x memory_position 0x%x\n",
              static_cast<uint32_t>(region.size()), address_of(region.data()));
}

bool Allocator::fits(const char* caller, uint64_t size) const {
  if (size <= free_area().size()) return true;
  tracer_.trace("Tolvane: %s, Not enough memory, missing %ld [Error 0x%x]\n", caller,
                static_cast<long>(rounded(size) - free_area().size()), code(Status::kNotEnoughRam));
  return false;
}

uint8_t* Allocator::mal_allocate(uint64_t size) {
  if (!fits("mal_allocate", size)) return nullptr;
  uint8_t* const memory = free_start_;
  free_start_ += rounded(size);
  tracer_.log(flag::kLogAllocator,
              "Tolvane: mal_allocate size 0x%x curr_start 0x%x curr_finish 0x%x\n",
              static_cast<uint32_t>(rounded(size)), used_at_start(), used_at_end());
  return memory;
}

uint8_t* Allocator::mal_allocate_from_end(uint64_t size) {
  if (!fits("mal_allocate_from_end", size)) return nullptr;
  free_finish_ -= rounded(size);
  tracer_.log(flag::kLogAllocator,
              "Tolvane: mal_allocate_from_end request size 0x%x size 0x%x curr_start 0x%x "
              "curr_finish 0x%x\n",
              static_cast<uint32_t>(size), static_cast<uint32_t>(rounded(size)), used_at_start(),
              used_at_end());
  return free_finish_;
}

void Allocator::mal_free_all() {
  free_start_ = base_;
  free_finish_ = end_;
  tracer_.log(flag::kLogAllocator, "Tolvane: mal_free_all curr_start 0x%x curr_finish 0x%x\n",
              used_at_start(), used_at_end());
}

void Allocator::mal_free_to_start() { move_free_start("mal_free_to_start", base_); }

void Allocator::mal_free_to_finish() {
  free_finish_ = end_;
  tracer_.log(flag::kLogAllocator, "Tolvane: mal_free_to_finish curr_finish 0x%x\n", used_at_end());
}

void Allocator::mal_free_start(uint8_t* mark) { move_free_start("mal_free_start", mark); }

bool Allocator::mal_set_free_start(uint8_t* mark) {
  return move_free_start("mal_set_free_start", mark);
}

bool Allocator::move_free_start(const char* caller, uint8_t* mark) {
  if (mark > free_finish_) return false;
  free_start_ = mark + padding(mark);
  tracer_.log(flag::kLogAllocator, "Tolvane: %s curr_start 0x%x\n", caller, used_at_start());
  return true;
}

void Allocator::mal_set_free_finish(uint8_t* mark) {
  if (mark < free_start_) return;
  free_finish_ = mark + padding(mark);
  tracer_.log(flag::kLogAllocator,
              "Tolvane: mal_set_free_finish curr_finish 0x%x curr_start 0x%x\n", used_at_end(),
              used_at_start());
}

}  // namespace fota::delta

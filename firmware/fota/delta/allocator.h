// The two-ended allocator over the caller's working RAM. Memory is released only by moving an end
// back to an earlier mark, so nothing kept in it may need a destructor.
#pragma once

#include <memory>
#include <span>
#include <type_traits>

#include "fota/delta/tracer.h"

namespace fota::delta {

enum class From { kStart, kEnd };

class Allocator {
 public:
  static constexpr uint32_t kAlignment = 8;

  explicit Allocator(const Tracer& tracer) : tracer_(tracer) {}

  void mal_create(MutableBytes region);
  // Both give null when the size does not fit, and a mark for a size of 0.
  uint8_t* mal_allocate(uint64_t size);
  uint8_t* mal_allocate_from_end(uint64_t size);
  void mal_free_all();
  void mal_free_to_start();
  void mal_free_to_finish();
  void mal_free_start(uint8_t* mark);
  bool mal_set_free_start(uint8_t* mark);
  void mal_set_free_finish(uint8_t* mark);

  MutableBytes free_area() const { return {free_start_, free_finish_}; }

  template <typename T>
  Status allocate(std::span<T>& table, uint64_t count, From from = From::kStart) {
    static_assert(alignof(T) <= kAlignment && std::is_trivially_destructible_v<T>);
    const uint64_t size = count * sizeof(T);
    void* memory = from == From::kStart ? mal_allocate(size) : mal_allocate_from_end(size);
    if (!memory) return Status::kNotEnoughRam;
    table = {static_cast<T*>(memory), static_cast<size_t>(count)};
    std::uninitialized_value_construct(table.begin(), table.end());
    return Status::kOk;
  }

  // Grows a table whose length the delta does not announce. Until it is complete, nothing else may
  // be allocated from the start.
  template <typename T>
  Status append(std::span<T>& table, const T& row) {
    static_assert(sizeof(T) % kAlignment == 0);
    std::span<T> added;
    QX_TRY(allocate(added, 1));
    added[0] = row;
    table = {table.empty() ? added.data() : table.data(), table.size() + 1};
    return Status::kOk;
  }

  // Releases what is allocated during its life, from one end.
  class Mark {
   public:
    Mark(Allocator& ram, From from)
        : ram_(ram), from_(from), at_(from == From::kStart ? ram.free_start_ : ram.free_finish_) {}
    Mark(const Mark&) = delete;
    ~Mark() {
      if (from_ == From::kEnd) {
        ram_.mal_set_free_finish(at_);
      } else {
        ram_.mal_set_free_start(at_);
      }
    }

   private:
    Allocator& ram_;
    const From from_;
    uint8_t* const at_;
  };

  // The same for both ends.
  class Scope {
   public:
    explicit Scope(Allocator& ram) : start_(ram, From::kStart), end_(ram, From::kEnd) {}

   private:
    Mark start_;
    Mark end_;
  };

 private:
  bool move_free_start(const char* caller, uint8_t* mark);
  bool fits(const char* caller, uint64_t size) const;
  uint32_t used_at_start() const { return static_cast<uint32_t>(free_start_ - base_); }
  uint32_t used_at_end() const { return static_cast<uint32_t>(end_ - free_finish_); }

  const Tracer& tracer_;
  uint8_t* base_ = nullptr;
  uint8_t* end_ = nullptr;
  uint8_t* free_start_ = nullptr;
  uint8_t* free_finish_ = nullptr;
};

// The low half of an address, for log lines.
inline uint32_t address_of(const void* memory) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(memory));
}

}  // namespace fota::delta

// OsHeap, the pool that every allocation comes from.
#include <cstring>

#include "kvax/os/core/object.h"

using namespace kvax::core;

namespace {

static_assert(kvax::kHeapAlignment == platform::BytePool::kAlignment);

// Lies at the front of its own block of the platform's heap, so no static destructor can take the
// pool away from statics that still hold memory.
struct OsHeap {
  explicit OsHeap(std::span<uint8_t> memory) : size(memory.size()), pool(memory) {}

  size_t size;
  platform::BytePool pool;
};

constinit OsHeap* os_heap = nullptr;

void* fail_with(KVAX_OS_RESULT_E error) {
  uint32_t origin = 0;
  uint32_t earlier_code = 0;
  kvax_os_lastErrGet(&origin, &earlier_code);
  kvax_os_lastErrSet(origin, error);
  return nullptr;
}

}  // namespace

kvax::HeapUsage kvax::heap_usage() {
  if (!os_heap) return {};
  return {os_heap->size, os_heap->pool.available(), os_heap->pool.least_available()};
}

KVAX_OS_RESULT_E kvax_os_memInit(size_t size) {
  constexpr size_t kOverhead = sizeof(OsHeap) + kvax::kHeapAlignment;
  if (os_heap) return KVAX_OS_SUCCESS;
  if (size == 0) size = KVAX_OS_MEM_DEFAULT_SIZE;
  if (size > SIZE_MAX - kOverhead) return KVAX_OS_NO_MEMORY;

  auto* block = static_cast<uint8_t*>(platform::heap_allocate(size + kOverhead));
  if (!block) return KVAX_OS_NO_MEMORY;
  void* memory = block + sizeof(OsHeap);
  size_t room = size + kvax::kHeapAlignment;
  std::align(kvax::kHeapAlignment, size, memory, room);
  os_heap = new (block) OsHeap({static_cast<uint8_t*>(memory), size});
  return KVAX_OS_SUCCESS;
}

KVAX_OS_RESULT_E kvax_os_memInitDefault() { return kvax_os_memInit(0); }

KVAX_OS_RESULT_E kvax_os_memDeinit() {
  if (OsHeap* heap = std::exchange(os_heap, nullptr)) {
    std::destroy_at(heap);
    platform::heap_free(heap);
  }
  return KVAX_OS_SUCCESS;
}

KVAX_OS_RESULT_E kvax_os_memInfo(uint32_t item, uintptr_t* out) {
  if (!out || !os_heap) return KVAX_OS_BAD_POINTER;
  switch (item) {
    case KVAX_OS_MEM_FRAGMENTS:
      return report(out, os_heap->pool.free_fragments());
    case KVAX_OS_MEM_AVAILABLE:
      return report(out, os_heap->pool.available());
    case KVAX_OS_MEM_POOL_SIZE:
      return report(out, KVAX_OS_MEM_DEFAULT_SIZE);
    default:
      return KVAX_OS_INVALID;
  }
}

void* kvax_os_malloc(size_t size) {
  if (!os_heap) return fail_with(KVAX_OS_NO_MEMORY);
  void* block = nullptr;
  if (const auto error = to_result(os_heap->pool.allocate(size, &block))) return fail_with(error);
  return block;
}

void* kvax_os_calloc(size_t size) {
  void* block = kvax_os_malloc(size);
  if (block) std::memset(block, 0, size);
  return block;
}

void* kvax_os_realloc(void* block, size_t size) {
  if (!block) return kvax_os_malloc(size);
  const size_t old_size = os_heap ? os_heap->pool.block_size(block) : 0;
  if (old_size == 0) return fail_with(KVAX_OS_BAD_POINTER);

  void* moved = kvax_os_calloc(size);
  if (!moved) return nullptr;
  std::memcpy(moved, block, std::min(old_size, size));
  kvax_os_free(block);
  return moved;
}

KVAX_OS_RESULT_E kvax_os_free(void* block) {
  if (!block || !os_heap) return KVAX_OS_BAD_POINTER;
  return to_result(os_heap->pool.release(block));
}

#include "platform/secure/runtime.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "environment.h"

namespace platform::secure {
namespace {

// The secure world has little memory: no single block is larger than this.
constexpr size_t kLargestBlock = 1 << 20;

struct alignas(std::max_align_t) BlockHeader {
  Environment* owner;
  size_t size;
};

BlockHeader* header_of(void* block) { return static_cast<BlockHeader*>(block) - 1; }

bool told_to_fail(Environment* environment) {
  return environment && environment->allocations_until_failure != 0 &&
         --environment->allocations_until_failure == 0;
}

}  // namespace

thread_local Environment* current_environment = nullptr;

void wipe(MutableBytes bytes) {
  if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

void* qsee_malloc(size_t size) {
  if (size > kLargestBlock || told_to_fail(current_environment)) return nullptr;
  auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
  if (!header) return nullptr;
  *header = {current_environment, size};
  if (header->owner) ++header->owner->heap_blocks;
  return header + 1;
}

void* qsee_realloc(void* block, size_t size) {
  void* moved = qsee_malloc(size);
  if (moved && block) {
    std::memcpy(moved, block, std::min(size, header_of(block)->size));
    qsee_free(block);
  }
  return moved;
}

void qsee_free(void* block) {
  if (!block) return;
  BlockHeader* header = header_of(block);
  wipe({static_cast<uint8_t*>(block), header->size});
  if (header->owner) --header->owner->heap_blocks;
  std::free(header);
}

size_t qsee_prng_getdata(MutableBytes out) {
  size_t produced = 0;
  while (produced < out.size()) {
    const ssize_t count = getrandom(&out[produced], out.size() - produced, 0);
    if (count < 0 && errno != EINTR) break;
    if (count > 0) produced += static_cast<size_t>(count);
  }
  return produced;
}

int random_bytes(void*, unsigned char* out, size_t size) {
  return status_of(qsee_prng_getdata({out, size}) == size);
}

}  // namespace platform::secure

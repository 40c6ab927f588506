// The secure environment's heap and random source, and what all of its services share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#pragma GCC visibility push(default)
namespace platform::secure {

using Bytes = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

// What a service returns unless it says otherwise. Any negative value is a failure.
constexpr int kSuccess = 0;
constexpr int kRefused = -1;

// Null when memory is short.
void* qsee_malloc(size_t size);
void* qsee_realloc(void* block, size_t size);
// Wipes the block before giving it back. Null is ignored.
void qsee_free(void* block);

// Returns the number of bytes produced.
size_t qsee_prng_getdata(MutableBytes out);

}  // namespace platform::secure
#pragma GCC visibility pop

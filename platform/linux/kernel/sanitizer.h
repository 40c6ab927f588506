// What AddressSanitizer must be told about our stacks and pools. Without it these do nothing.
#pragma once

#include <cstddef>

// Weak, so that one source serves every compiler and build: they are null without the sanitizer.
extern "C" {
[[gnu::weak]] void __asan_poison_memory_region(const volatile void*, size_t);
[[gnu::weak]] void __asan_unpoison_memory_region(const volatile void*, size_t);
[[gnu::weak]] void __sanitizer_start_switch_fiber(void**, const void*, size_t);
[[gnu::weak]] void __sanitizer_finish_switch_fiber(void*, const void**, size_t*);
}

namespace platform::sanitizer {

inline void poison(const void* memory, size_t size) {
  if (__asan_poison_memory_region) __asan_poison_memory_region(memory, size);
}

inline void unpoison(const void* memory, size_t size) {
  if (__asan_unpoison_memory_region) __asan_unpoison_memory_region(memory, size);
}

inline void leaving_for(void** saved, const void* stack, size_t size) {
  if (__sanitizer_start_switch_fiber) __sanitizer_start_switch_fiber(saved, stack, size);
}

inline void arrived(void* saved, const void** from_stack = nullptr, size_t* from_size = nullptr) {
  if (__sanitizer_finish_switch_fiber)
    __sanitizer_finish_switch_fiber(saved, from_stack, from_size);
}

}  // namespace platform::sanitizer

// What the services know about the application on whose behalf they run.
#pragma once

#include <new>

#include "platform/secure/loader.h"

namespace platform::secure {

struct Environment {
  DeviceKey device_key{};
  size_t heap_blocks = 0;
  size_t allocations_until_failure = 0;  // 0: none is to fail
};

// Set by the loader while an application's code runs, and null otherwise.
extern thread_local Environment* current_environment;

void wipe(MutableBytes bytes);

// The random source in the form that mbedTLS calls.
int random_bytes(void* unused, unsigned char* out, size_t size);

// A zeroed record on the secure heap, to be given back with qsee_free; null when memory is short.
template <typename Record>
Record* allocate() {
  void* block = qsee_malloc(sizeof(Record));
  return block ? new (block) Record{} : nullptr;
}

// An mbedTLS object that is initialised here and freed, and thereby wiped, with its scope.
template <typename T, void (*init)(T*), void (*release)(T*)>
class Scoped {
 public:
  Scoped() { init(&value_); }
  ~Scoped() { release(&value_); }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

  operator T*() { return &value_; }
  T* operator->() { return &value_; }

 private:
  T value_;
};

constexpr int status_of(bool succeeded) { return succeeded ? kSuccess : kRefused; }

}  // namespace platform::secure

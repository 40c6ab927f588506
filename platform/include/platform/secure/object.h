// Objects, the only way across the border of the secure world: a function and its context, invoked
// with an operation code and an array of arguments.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::secure {

union ObjectArg;
using ObjectInvoke = int32_t (*)(void* context, uint32_t op, ObjectArg* args, uint32_t counts);

struct Object {
  ObjectInvoke invoke;
  void* context;
};

struct ObjectBuffer {
  void* data;
  size_t size;
};

// Arguments come in this order: input buffers, output buffers, input objects, output objects.
union ObjectArg {
  ObjectBuffer buffer;
  Object object;
};

constexpr uint32_t object_counts(uint32_t buffers_in, uint32_t buffers_out, uint32_t objects_in = 0,
                                 uint32_t objects_out = 0) {
  return buffers_in | buffers_out << 4 | objects_in << 8 | objects_out << 12;
}

// Only these bits of an operation code count.
constexpr uint32_t kObjectOpMask = 0xFFFF;
constexpr uint32_t kObjectOpRetain = 0xFFFE;
constexpr uint32_t kObjectOpRelease = 0xFFFF;
// The opener's operation: a 32-bit service id in, the service object out.
constexpr uint32_t kOpenerOpOpen = 0;

constexpr int32_t kObjectOk = 0;
constexpr int32_t kObjectInvalid = 2;
constexpr int32_t kObjectTooLarge = -95;
constexpr int32_t kObjectNoMemory = -97;

}  // namespace platform::secure

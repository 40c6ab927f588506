// What the codec needs from its caller: bytes in, bytes out, memory and a console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace q6zip {

// Every transfer names its position, so sources and sinks keep no state. Both return the number
// of bytes moved, 0 on failure. Positions derive from the data: check them against the medium.
class Source {
 public:
  virtual size_t read(uint32_t position, std::span<uint8_t> buffer) = 0;

 protected:
  ~Source() = default;
};

class Sink {
 public:
  virtual size_t write(uint32_t position, std::span<const uint8_t> bytes) = 0;

 protected:
  ~Sink() = default;
};

class Host {
 public:
  // Memory aligned for a pointer, or null. All of it is released before the codec returns.
  virtual void* allocate(size_t size) = 0;
  virtual void release(void* memory) = 0;

  // Progress and errors, for the standard error stream. A line may arrive in pieces.
  virtual void print(std::string_view text) = 0;

 protected:
  ~Host() = default;
};

}  // namespace q6zip

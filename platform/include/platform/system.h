// Start-up and shut-down of the application processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/kernel.h"

namespace platform {

// The sequencer takes the groups in rising order, and the entries of a group as they are listed.
struct StartupEntry {
  enum class Kind {
    kFunction,    // Called on the sequencer's thread.
    kTask,        // Gets a thread; the sequencer goes on once it has called startup_handshake().
    kAtShutdown,  // Called on the sequencer's thread before a restart or a power-off.
  };

  uint8_t group;
  Kind kind;
  void (*run)();
  const char* task_name = nullptr;
  Priority priority = 0;
  size_t stack_size = 0;
};

void startup_handshake();

// Requests to the system monitor. They return, and the module goes down shortly after.
void request_restart();
void request_power_off();

// Resets the processor at once.
[[noreturn]] void reset();

// Bytes from the chipset's random-number generator, fit for keys.
void random_bytes(std::span<uint8_t> out);

}  // namespace platform

// The one symbol that a firmware image exports.
extern "C" [[gnu::visibility("default")]] void apps_startup_entries(
    std::span<const platform::StartupEntry>* entries);

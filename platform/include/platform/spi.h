// The chip's SPI masters. A transfer is full duplex; its completion is told on a driver task.
#pragma once

#include <cstdint>

namespace platform::spi {

inline constexpr uint8_t kMasters = 6;  // Instances 1 to 6.
inline constexpr uint8_t kMaxSlave = 6;

struct Master;

struct Config {
  uint32_t shift_mode;
  uint32_t cs_polarity;
  uint32_t byte_order;
  uint8_t bits_per_word;
  uint8_t slave_index;
  uint32_t clock_hz;
  uint8_t cs_clock_delay;
  uint8_t inter_word_delay;
  uint32_t cs_mode;
  bool loopback;  // What is sent comes back; without it, nothing answers and 0xFF is read.
};

struct Descriptor {
  const uint8_t* send;  // Either may be null.
  uint8_t* receive;
  uint32_t length;
};

enum class Status : uint32_t { kDone = 0, kBadArgument = 1, kNotPowered = 2 };

using Completion = void (*)(Status status, void* context);

// Null for an unknown instance. A master stays open until the power goes.
Master* open(uint8_t instance);
bool power(Master* master, bool on);
// Starts a transfer, which moves its data before this returns. The completion, when given, runs
// later on a driver task.
Status transfer(Master* master, const Config& config, const Descriptor& descriptor,
                Completion completion, void* context);

}  // namespace platform::spi

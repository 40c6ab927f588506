// What a channel and its device's worker share: a ring for each direction, the state of the lines
// and the worker's errors. Everything here is touched only under Lock.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "devkit/os/sync.h"

namespace devkit {

// Bits of the line word.
constexpr uint32_t kRts = 0x01;
constexpr uint32_t kDtr = 0x02;
constexpr uint32_t kCts = 0x04;
constexpr uint32_t kDsr = 0x08;
constexpr uint32_t kDcd = 0x10;
constexpr uint32_t kRi = 0x20;
constexpr uint32_t kControlLines = kRts | kDtr;              // driven by the terminal's side
constexpr uint32_t kStatusLines = kCts | kDsr | kDcd | kRi;  // driven by the modem's side

// A view of one ring and its two indexes. Equal indexes mean empty, so one byte is never used.
class Ring {
 public:
  static constexpr uint32_t kSize = 0x100000;
  static constexpr uint32_t kCapacity = kSize - 1;
  using Storage = std::array<uint8_t, kSize>;

  static constexpr uint32_t wrap(size_t index) { return index & kCapacity; }

  Ring(Storage& bytes, uint32_t& write, uint32_t& read)
      : bytes_(bytes), write_(write), read_(read) {}

  uint32_t waiting() const { return wrap(write_ - read_); }
  uint32_t free() const { return kCapacity - waiting(); }

  // The runs that one system call can take: they stop at the ring's end.
  std::span<uint8_t> readable() const { return run(read_, waiting()); }
  std::span<uint8_t> writable() const { return run(write_, free()); }

  void produce(size_t count) { write_ = wrap(write_ + count); }
  void consume(size_t count) { read_ = wrap(read_ + count); }

  // These copy across the ring's end, as much as there is room or data for, and give the count.
  uint32_t put(std::span<const uint8_t> bytes);
  uint32_t peek(std::span<uint8_t> buffer) const;

 private:
  std::span<uint8_t> run(uint32_t start, uint32_t count) const {
    return {bytes_.data() + start, std::min(count, kSize - start)};
  }

  Storage& bytes_;
  uint32_t& write_;
  uint32_t& read_;
};

struct RingBlock {
  explicit RingBlock(os::Lock& lock) : Lock(lock) {}

  Ring tx() { return {TxRing, TxWrite, TxRead}; }
  Ring rx() { return {RxRing, RxWrite, RxRead}; }

  // Adds the bytes that a worker has read into rx().writable(), and wakes the channel.
  void received(size_t count);
  // The same for bytes from elsewhere. Takes as many as fit, and gives the count.
  uint32_t deliver(std::span<const uint8_t> bytes);

  // Copies bytes for a write that takes its time. They stay in the ring, safe from flush_tx(),
  // until end_write() says how many went out.
  std::span<uint8_t> begin_write(std::span<uint8_t> scratch);
  void end_write(size_t count);

  void flush_tx() { TxWrite = Ring::wrap(TxRead + tx_in_flight); }
  void flush_rx() { RxRead = RxDumpIndex = RxWrite; }

  // Gives the lines in `mask` the states that they have in `states`.
  void update_lines(uint32_t mask, uint32_t states) {
    LineWord = (LineWord & ~mask) | (states & mask);
  }
  void set_lines(uint32_t lines, bool on) { update_lines(lines, on ? lines : 0); }

  // Workers never log. They leave their errors here, with the place that met them.
  void record_error(uint32_t bits, const char* source = __builtin_FILE(),
                    int32_t line = __builtin_LINE());

  os::Lock& Lock;

  Ring::Storage TxRing{};
  uint32_t TxWrite = 0;
  uint32_t TxRead = 0;
  uint32_t tx_in_flight = 0;

  Ring::Storage RxRing{};
  uint32_t RxWrite = 0;
  uint32_t RxRead = 0;
  uint32_t RxDumpIndex = 0;  // the first received byte that is not in the log yet
  os::Event RxEvent{os::Event::Reset::kAutomatic};

  uint32_t ErrorBits = 0;
  std::string ErrorSource;
  int32_t ErrorLine = 0;

  uint32_t LineWord = 0;
  uint32_t SentLineWord = 0;  // as the peer knows it, where lines are forwarded
  int32_t RxRate = 0;         // bytes per second
  int32_t TxRate = 0;
};

}  // namespace devkit

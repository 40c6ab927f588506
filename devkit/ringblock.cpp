#include "devkit/ringblock.h"

#include <string_view>

namespace devkit {

uint32_t Ring::put(std::span<const uint8_t> bytes) {
  const auto count = static_cast<uint32_t>(std::min<size_t>(bytes.size(), free()));
  const std::span<uint8_t> first = run(write_, count);
  std::copy_n(bytes.data(), first.size(), first.data());
  std::copy_n(bytes.data() + first.size(), count - first.size(), bytes_.data());
  produce(count);
  return count;
}

uint32_t Ring::peek(std::span<uint8_t> buffer) const {
  const auto count = static_cast<uint32_t>(std::min<size_t>(buffer.size(), waiting()));
  const std::span<uint8_t> first = run(read_, count);
  std::copy_n(first.data(), first.size(), buffer.data());
  std::copy_n(bytes_.data(), count - first.size(), buffer.data() + first.size());
  return count;
}

void RingBlock::received(size_t count) {
  if (count == 0) return;
  rx().produce(count);
  RxEvent.set();
}

uint32_t RingBlock::deliver(std::span<const uint8_t> bytes) {
  const uint32_t count = rx().put(bytes);
  if (count > 0) RxEvent.set();
  return count;
}

std::span<uint8_t> RingBlock::begin_write(std::span<uint8_t> scratch) {
  tx_in_flight = tx().peek(scratch);
  return scratch.first(tx_in_flight);
}

void RingBlock::end_write(size_t count) {
  tx().consume(std::min<size_t>(count, tx_in_flight));
  tx_in_flight = 0;
}

void RingBlock::record_error(uint32_t bits, const char* source, int32_t line) {
  if (bits == 0) return;
  const std::string_view path = source;
  ErrorBits |= bits;
  ErrorSource = path.substr(path.find_last_of("/\\") + 1);
  ErrorLine = line;
}

}  // namespace devkit

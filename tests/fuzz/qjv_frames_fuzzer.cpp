// Whatever a host may send to the maintenance protocol: the first byte picks the parser's state
// and the transfer under way, the rest is the receive buffer.
#include "fota/qjv/frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fota::qjv;
  constexpr uint8_t kStates = 9;
  if (size < 1) return 0;
  const auto state = static_cast<ParserState>(data[0] % kStates);
  const Transfer transfer{.total = data[0] * 7u, .per_frame = data[0] & 0x3Eu, .received = 12};
  const util::Bytes buffer(data + 1, size - 1);
  const Frame frame = read_frame(buffer, state, transfer);
  // What the frame hands on lies inside the buffer and fits one write request.
  if (!frame.data.empty() &&
      (frame.data.data() < buffer.data() ||
       frame.data.data() + frame.data.size() > buffer.data() + buffer.size()))
    __builtin_trap();
  if ((frame.kind == FrameKind::kFirstData || frame.kind == FrameKind::kData) &&
      frame.data.size() > kMaxDataBytes)
    __builtin_trap();
  word_sum(frame.data);
  return 0;
}

#include "installer/diag/frame.h"

#include "installer/link/hdlc.h"

namespace wzk {
namespace {

constexpr uint8_t kEventReport = 0x60;
constexpr size_t kMaxEscapedAnswer = 2 * kMaxDiagPacket;
constexpr int kReadErrorSite = 231;  // Tells this reader from the download's in a log.

// Event reports, and noise that is too short to hold a command and a check.
bool is_no_answer(ByteSpan frame) {
  return frame.size() <= kFrameCheckSize || frame[0] == kEventReport;
}

}  // namespace

int sendDiagFrame(Channel* channel, ByteSpan request) {
  if (!channel) return kNoChannel;
  if (request.empty() || request.size() > kMaxDiagPacket) return -3;

  // What came before a request cannot answer it; kept, a late answer would shift all that follow.
  channel->discard_frames();
  const Bytes frame = encode_frame(request);
  const int size = static_cast<int>(frame.size());
  channel->port().log(2, "sendDiagFrame", format("Encoded to send: %d", size));
  return channel->send(frame) == frame.size() ? size : -5;
}

int getDiagFrame(Channel* channel, Bytes& answer, uint32_t limit_ms) {
  if (!channel) return kNoChannel;
  auto frame = channel->receive_frame(kMaxEscapedAnswer, limit_ms, is_no_answer);
  if (!frame) {
    if (channel->read_error() < -1) {
      channel->port().error("getDiagFrame",
                            format("Something went wrong with Chnl->Rx - line:  %d - Ret: %d",
                                   kReadErrorSite, channel->read_error()));
    }
    return kDiagTimeout;
  }
  answer = std::move(*frame);
  answer.resize(answer.size() - kFrameCheckSize);
  return static_cast<int>(answer.size());
}

}  // namespace wzk

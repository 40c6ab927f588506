// DIAG on the line: one frame for each request, one or two for its answer.
#pragma once

#include "installer/link/channel.h"

namespace wzk {

constexpr size_t kMaxDiagPacket = 1024;
constexpr int kDiagTimeout = -5;

// Returns the number of bytes on the line; -3 for an empty or overlong request, -5 not sent.
int sendDiagFrame(Channel* channel, ByteSpan request);

// The next frame that is no event report. Its check bytes are dropped unseen. Returns the
// answer's size or kDiagTimeout, the latter at once when the port has gone.
int getDiagFrame(Channel* channel, Bytes& answer, uint32_t limit_ms);

}  // namespace wzk

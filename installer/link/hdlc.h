// The frame check and the escaping that DIAG and the streaming download share.
#pragma once

#include "installer/base/bytes.h"

namespace wzk {

constexpr uint8_t kFlag = 0x7E;
constexpr size_t kFrameCheckSize = 2;

// CRC-16/X-25.
uint16_t diagCrc16(ByteSpan bytes);

// True when the frame's last two bytes are the check of those before them.
bool checkFrameCrc(ByteSpan frame);

// Both work on what stands between the flags.
Bytes hdlcEscape(ByteSpan bytes);
Bytes hdlcUnescape(ByteSpan bytes);

// The payload and its check, escaped, and the closing flag.
Bytes encode_frame(ByteSpan payload);

}  // namespace wzk

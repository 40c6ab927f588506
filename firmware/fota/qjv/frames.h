// The host's frames of the maintenance protocol. Frames are delimited only by the host waiting for
// each reply, so the reader looks at all that has arrived and says whether it is the frame that the
// parser's state expects, or not yet one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/bytes.h"

namespace fota::qjv {

enum class ParserState : uint8_t {
  kNotStarted = 0,
  kCommand = 1,
  kCnvData = 2,
  kCnvChecksum = 3,
  kFileMode = 4,
  kFileFirst = 5,
  kFileData = 6,
  kFileChecksum = 7,
  kFailed = 8,  // Every frame is ignored until the module restarts.
};

enum HostCommand : uint16_t {
  kProgram = 1,
  kReset = 4,
  kTaCommand = 0x4154,  // "TA"
};

// A first data frame: command, target, total words, words in the frame, then data.
inline constexpr size_t kFirstHeaderBytes = 12;
// Data of one frame, as one write request to the modem or the file system carries it.
inline constexpr size_t kMaxDataBytes = 538;
inline constexpr size_t kTaFrameBytes = 6;
inline constexpr uint16_t kTaLength = 2;
inline constexpr size_t kChecksumBytes = 4;

// What the reader needs of the transfer under way, in bytes.
struct Transfer {
  uint32_t total = 0;
  uint32_t per_frame = 0;  // Of a continuation frame.
  uint32_t received = 0;
};

enum class FrameKind : uint8_t {
  kIncomplete,  // Left in the buffer until more bytes arrive.
  kIgnored,
  kFirstData,
  kBadTarget,
  kOversized,
  kData,
  kChecksum,
  kReset,
  kTa,
  kTaBadLength,
  kUnknownCommand,
  kPathText,
};

struct FirstData {
  uint32_t target = 0;
  uint32_t total_bytes = 0;
  uint32_t frame_bytes = 0;  // The header included.
  bool whole = false;        // No continuation follows.
};

struct Frame {
  FrameKind kind = FrameKind::kIncomplete;
  uint16_t command = 0;
  uint16_t sub_command = 0;
  uint32_t checksum = 0;
  FirstData first;
  util::Bytes data;  // Of a data frame; the text of a path frame.
};

Frame read_frame(util::Bytes buffer, ParserState state, const Transfer& transfer);

// The sum of the little-endian 16-bit words; an odd last byte counts as a word of its own.
uint32_t word_sum(util::Bytes data);

}  // namespace fota::qjv

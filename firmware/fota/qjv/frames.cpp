#include "fota/qjv/frames.h"

#include <algorithm>

namespace fota::qjv {
namespace {

constexpr uint32_t kFirstCnvSlot = 16;
constexpr uint32_t kLastCnvSlot = 20;
constexpr uint32_t kFileTarget = 0x20;
constexpr uint32_t kOddFileTarget = 0x21;
constexpr size_t kCommandBytes = 2;
constexpr size_t kTaHeadBytes = 4;
constexpr uint32_t kBytesPerWord = 2;

bool target_fits(ParserState state, uint32_t target) {
  if (state == ParserState::kFileFirst) return target == kFileTarget || target == kOddFileTarget;
  return target >= kFirstCnvSlot && target <= kLastCnvSlot;
}

// The bytes that a first data frame announces when its data fits neither a whole transfer nor a
// first frame of several: the shorter of the two lengths that its header gives, or the header
// alone when its frame length could not even hold that.
uint64_t oversized_length(uint64_t total, uint64_t frame) {
  if (frame < kFirstHeaderBytes) return kFirstHeaderBytes;
  return std::min(frame, kFirstHeaderBytes + total);
}

// Sizes come from the host: nothing is judged before its header is there, and no frame may carry
// more data than one write request holds. A refusal waits for the whole frame too, since what is
// left of it would otherwise be read as the host's next frame.
Frame read_first_data(util::Bytes buffer, ParserState state) {
  util::ByteReader in(buffer);
  in.skip(kCommandBytes);
  const auto target = in.le32();
  const auto total_words = in.le32();
  const auto frame_words = in.le16();
  if (!target || !total_words || !frame_words) return {};
  const uint64_t total = uint64_t{*total_words} * kBytesPerWord;
  const uint64_t frame = uint64_t{*frame_words} * kBytesPerWord;
  const bool fits_one = total <= kMaxDataBytes;
  const bool splits =
      frame > kFirstHeaderBytes && frame <= kMaxDataBytes && frame - kFirstHeaderBytes < total;
  // A frame length that leaves no room for data is the whole frame: its header says so.
  const bool header_only = frame <= kFirstHeaderBytes;
  const bool oversized = header_only || (!fits_one && !splits);
  const bool whole = fits_one && buffer.size() == kFirstHeaderBytes + total;
  const bool first_of_several = splits && buffer.size() == frame;
  if (oversized ? buffer.size() < oversized_length(total, frame) : !whole && !first_of_several) {
    return {};
  }
  if (!target_fits(state, *target)) return {.kind = FrameKind::kBadTarget};
  if (oversized) return {.kind = FrameKind::kOversized};
  const FirstData first{.target = *target,
                        .total_bytes = static_cast<uint32_t>(total),
                        .frame_bytes = static_cast<uint32_t>(buffer.size()),
                        .whole = whole};
  return {.kind = FrameKind::kFirstData,
          .command = kProgram,
          .first = first,
          .data = buffer.subspan(kFirstHeaderBytes)};
}

// A TA frame is six bytes whatever its length field says.
Frame read_ta(util::Bytes buffer) {
  if (buffer.size() < kTaFrameBytes) return {};
  util::ByteReader in(buffer);
  in.skip(kCommandBytes);
  const auto length = in.le16();
  const auto sub_command = in.le16();
  if (*length != kTaLength) return {.kind = FrameKind::kTaBadLength, .command = kTaCommand};
  if (buffer.size() != kTaFrameBytes) return {};
  return {.kind = FrameKind::kTa, .command = kTaCommand, .sub_command = *sub_command};
}

Frame read_command(util::Bytes buffer, ParserState state) {
  const auto command = util::ByteReader(buffer).le16();
  if (!command) return {};
  switch (*command) {
    case kProgram:
      return buffer.size() < kFirstHeaderBytes ? Frame{} : read_first_data(buffer, state);
    case kReset:
      return buffer.size() == kCommandBytes ? Frame{.kind = FrameKind::kReset, .command = kReset}
                                            : Frame{};
    case kTaCommand:
      return read_ta(buffer);
  }
  return {.kind = FrameKind::kUnknownCommand, .command = *command};
}

Frame read_data(util::Bytes buffer, const Transfer& transfer) {
  const uint32_t rest = transfer.total - std::min(transfer.received, transfer.total);
  if (buffer.size() != std::min(transfer.per_frame, rest)) return {};
  return {.kind = FrameKind::kData, .data = buffer};
}

Frame read_checksum(util::Bytes buffer) {
  if (buffer.size() != kChecksumBytes) return {};
  return {.kind = FrameKind::kChecksum, .checksum = *util::ByteReader(buffer).le32()};
}

// In file-system mode everything that is not a TA command names a path.
Frame read_file_mode(util::Bytes buffer) {
  if (buffer.empty()) return {};
  const Frame path{.kind = FrameKind::kPathText, .data = buffer};
  const auto command = util::ByteReader(buffer).le16();
  // A lone 'T' may begin a TA command.
  if (!command) return buffer[0] == 'T' ? Frame{} : path;
  if (*command != kTaCommand) return path;
  return buffer.size() >= kTaHeadBytes ? read_ta(buffer) : Frame{};
}

}  // namespace

Frame read_frame(util::Bytes buffer, ParserState state, const Transfer& transfer) {
  switch (state) {
    case ParserState::kNotStarted:
    case ParserState::kFailed:
      return {.kind = FrameKind::kIgnored};
    case ParserState::kCommand:
      return read_command(buffer, state);
    case ParserState::kFileMode:
      return read_file_mode(buffer);
    case ParserState::kFileFirst: {
      const auto command = util::ByteReader(buffer).le16();
      if (!command) return {};
      if (*command != kProgram) return {.kind = FrameKind::kUnknownCommand, .command = *command};
      return buffer.size() <= kFirstHeaderBytes ? Frame{} : read_first_data(buffer, state);
    }
    case ParserState::kCnvData:
    case ParserState::kFileData:
      return read_data(buffer, transfer);
    case ParserState::kCnvChecksum:
    case ParserState::kFileChecksum:
      return read_checksum(buffer);
  }
  return {.kind = FrameKind::kIgnored};
}

uint32_t word_sum(util::Bytes data) {
  uint32_t sum = 0;
  for (size_t index = 0; index < data.size(); index += kBytesPerWord) {
    const uint32_t high = index + 1 < data.size() ? data[index + 1] : 0;
    sum += data[index] | high << 8;
  }
  return sum;
}

}  // namespace fota::qjv

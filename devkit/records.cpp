#include "devkit/records.h"

#include <algorithm>

namespace devkit {

std::vector<uint8_t> EncodeRecord(RecordType type, std::span<const uint8_t> payload) {
  constexpr size_t kHeaderSize = 3;
  const size_t length = std::min<size_t>(payload.size(), kMaxRecordPayload);
  std::vector<uint8_t> record(kHeaderSize + length);
  record[0] = static_cast<uint8_t>(type);
  record[1] = static_cast<uint8_t>(length);
  record[2] = static_cast<uint8_t>(length >> 8);
  std::copy_n(payload.begin(), length, record.begin() + kHeaderSize);
  return record;
}

RecordDecoder::Decoded RecordDecoder::DecodeRecords(std::span<uint8_t> bytes) {
  size_t stored = 0;
  std::optional<uint8_t> lines;
  for (const uint8_t byte : bytes) {
    switch (state_) {
      case State::kType:
        type_ = RecordType{byte};
        if (type_ <= RecordType::kLines) state_ = State::kLengthLow;
        break;
      case State::kLengthLow:
        remaining_ = byte;
        state_ = State::kLengthHigh;
        break;
      case State::kLengthHigh:
        remaining_ |= static_cast<uint16_t>(byte << 8);
        state_ = type_ == RecordType::kData && remaining_ == 0 ? State::kType : State::kPayload;
        break;
      case State::kPayload:
        if (type_ == RecordType::kLines) {
          lines = byte;
        } else {
          bytes[stored++] = byte;
        }
        // A lines record has one byte, whatever its length says.
        if (type_ == RecordType::kLines || --remaining_ == 0) state_ = State::kType;
        break;
    }
  }
  return {bytes.first(stored), lines};
}

}  // namespace devkit

// The records of a framed socket: a type byte, a 16-bit little-endian length and the payload.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace devkit {

enum class RecordType : uint8_t { kData = 0, kLines = 1 };

constexpr uint32_t kMaxRecordPayload = 0xFFFF;

// A payload that is too long is cut.
std::vector<uint8_t> EncodeRecord(RecordType type, std::span<const uint8_t> payload);

// Takes a stream of records in pieces of any size.
class RecordDecoder {
 public:
  struct Decoded {
    std::span<const uint8_t> data;
    std::optional<uint8_t> lines;  // of the last lines record
  };

  // Works in place: the data ends up at the start of `bytes`.
  Decoded DecodeRecords(std::span<uint8_t> bytes);

 private:
  enum class State { kType, kLengthLow, kLengthHigh, kPayload };

  State state_ = State::kType;
  RecordType type_ = RecordType::kData;
  uint16_t remaining_ = 0;
};

}  // namespace devkit

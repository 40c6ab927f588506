#include "simulator/modem/cmux_frame.h"

namespace modem::cmux {
namespace {

constexpr char kFlag = '\xF9';
constexpr uint8_t kLastByte = 0x01;  // Of an address or a length.
constexpr uint8_t kCommandBit = 0x02;
constexpr uint8_t kPollBit = 0x10;
constexpr size_t kMaxShortLength = 127;

char checksum(std::string_view bytes) {
  constexpr uint8_t kPolynomial = 0xE0;
  uint8_t sum = 0xFF;
  for (const char byte : bytes) {
    sum ^= static_cast<uint8_t>(byte);
    for (int bit = 0; bit < 8; ++bit) sum = (sum >> 1) ^ ((sum & 1) != 0 ? kPolynomial : 0);
  }
  return static_cast<char>(~sum);
}

struct Scan {
  enum { kIncomplete, kBad, kWhole } outcome;
  Frame frame{};
  size_t size = 0;  // Without the flags.
};

// `bytes` follow a flag.
Scan scan(std::string_view bytes) {
  constexpr size_t kLongHeader = 4;
  if (bytes.starts_with(kFlag)) return {Scan::kBad};
  if (bytes.size() < kLongHeader) return {Scan::kIncomplete};
  const auto at = [bytes](size_t index) { return static_cast<uint8_t>(bytes[index]); };
  const bool is_short = (at(2) & kLastByte) != 0;
  const size_t header = is_short ? kLongHeader - 1 : kLongHeader;
  const size_t length = at(2) >> 1 | (is_short ? 0 : at(3) << 7);
  if ((at(0) & kLastByte) == 0 || length > kMaxInformation) return {Scan::kBad};

  const size_t end = header + length;
  if (bytes.size() < end + 2) return {Scan::kIncomplete};
  const auto type = static_cast<FrameType>(at(1) & ~kPollBit);
  const std::string_view checked = bytes.substr(0, type == FrameType::kData ? header : end);
  if (bytes[end] != checksum(checked) || bytes[end + 1] != kFlag) return {Scan::kBad};
  return {Scan::kWhole, {at(0) / 4u, type, std::string(bytes.substr(header, length))}, end + 1};
}

}  // namespace

std::string encode(const Frame& frame) {
  const bool is_response = frame.type != FrameType::kData;
  const size_t length = frame.information.size();
  std::string header;
  header += static_cast<char>(frame.channel << 2 | (is_response ? kCommandBit : 0) | kLastByte);
  header += static_cast<char>(static_cast<uint8_t>(frame.type) | (is_response ? kPollBit : 0));
  header += static_cast<char>(length << 1 | (length <= kMaxShortLength ? kLastByte : 0));
  if (length > kMaxShortLength) header += static_cast<char>(length >> 7);
  return kFlag + header + frame.information + checksum(header) + kFlag;
}

std::optional<Frame> take_frame(std::string& input) {
  for (;;) {
    input.erase(0, input.find(kFlag));
    if (input.empty()) return std::nullopt;
    const Scan found = scan(std::string_view(input).substr(1));
    if (found.outcome == Scan::kIncomplete) return std::nullopt;
    // The closing flag stays: it may open the next frame too.
    input.erase(0, 1 + found.size);
    if (found.outcome == Scan::kWhole) return found.frame;
  }
}

}  // namespace modem::cmux

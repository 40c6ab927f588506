#include "kvax/info/identity_text.h"

#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_info", KVAX_TRACE_MODULE_INFO);

namespace kvax {
namespace {

constexpr size_t kImsiFileSize = 9;
constexpr size_t kImsiFirstNibble = 3;  // After the length byte and the identity's type.
constexpr size_t kMinIccidLength = 18;
constexpr uint8_t kCheckBytes[] = {0xA5, 0x5A};

// The low nibble of each byte comes first, and 0xF pads the end. Nothing when it is too long.
std::optional<Digits> nibble_text(util::Bytes bytes, size_t first_nibble) {
  constexpr unsigned kPadding = 0xF;
  Digits text;
  for (size_t i = first_nibble; i < 2 * bytes.size(); ++i) {
    const unsigned nibble = i % 2 == 0 ? bytes[i / 2] & 0xF : bytes[i / 2] >> 4;
    if (nibble == kPadding) break;
    if (!text.appendf("%X", nibble)) return std::nullopt;
  }
  return text;
}

}  // namespace

std::optional<Digits> imsi_text(util::Bytes file) {
  if (file.size() < kImsiFileSize) return std::nullopt;
  const auto text = nibble_text(file.first(kImsiFileSize), kImsiFirstNibble);
  return text && !text->empty() ? text : std::nullopt;
}

std::optional<Digits> iccid_text(util::Bytes file) {
  const auto text = nibble_text(file, 0);
  return text && text->size() >= kMinIccidLength ? text : std::nullopt;
}

std::optional<Digits> CalcImeiFromIco(const ScrambledImei& item) {
  if (!util::as_text(item).ends_with(util::as_text(kCheckBytes))) {
    KVAX_TRACE_ERROR("CalcImeiFromIco - BAD CHECK WORDS");
    return std::nullopt;
  }
  Digits imei;
  for (size_t i = 0; i < kImeiLength; ++i) {
    char digit = static_cast<char>(item[i] ^ item[i + kImeiLength]);
    if (i == kImeiLength - 1 && digit == '/') digit = '0';  // The factory's "no check digit".
    if (digit < '0' || digit > '9') return std::nullopt;
    imei.append(digit);
  }
  return imei;
}

}  // namespace kvax

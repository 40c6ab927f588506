#include "kvax/ftpc/reply.h"

#include <algorithm>

#include "util/text.h"

namespace kvax::ftpc {
namespace {

constexpr size_t kCodeLength = 3;
constexpr size_t kPassiveNumbers = 6;
constexpr unsigned kByteLimit = 255;
constexpr unsigned kPortHighFactor = 256;

// One decimal number of at most three digits, then `separator` unless it is the last.
std::optional<unsigned> take_byte(std::string_view& text, bool last) {
  size_t digits = 0;
  while (digits < text.size() && digits <= kCodeLength && text[digits] >= '0' &&
         text[digits] <= '9') {
    ++digits;
  }
  const auto value = util::parse_number<unsigned>(text.substr(0, digits));
  if (digits == 0 || digits > kCodeLength || !value || *value > kByteLimit) return std::nullopt;
  text.remove_prefix(digits);
  if (!last) {
    if (text.empty() || text.front() != ',') return std::nullopt;
    text.remove_prefix(1);
  }
  return value;
}

}  // namespace

std::optional<PassiveAddress> parse_passive(std::string_view reply) {
  const size_t open = reply.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view rest = reply.substr(open + 1);
  std::array<unsigned, kPassiveNumbers> numbers{};
  for (size_t index = 0; index < kPassiveNumbers; ++index) {
    const auto number = take_byte(rest, index + 1 == kPassiveNumbers);
    if (!number) return std::nullopt;
    numbers[index] = *number;
  }
  PassiveAddress address{};
  for (size_t index = 0; index < address.host.size(); ++index) {
    address.host[index] = static_cast<uint8_t>(numbers[index]);
  }
  address.port = static_cast<uint16_t>(numbers[4] * kPortHighFactor + numbers[5]);
  return address;
}

std::optional<ClosingPrefix> closing_prefix(std::string_view first_line) {
  if (first_line.size() <= kCodeLength || first_line[kCodeLength] != '-') return std::nullopt;
  return ClosingPrefix{first_line[0], first_line[1], first_line[2], ' '};
}

bool closes(std::string_view line, const ClosingPrefix& prefix) {
  return line.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), line.begin());
}

std::optional<uint32_t> parse_size(std::string_view reply) {
  const size_t space = reply.find(' ');
  if (space != kCodeLength || !util::parse_number<unsigned>(reply.substr(0, space))) {
    return std::nullopt;
  }
  std::string_view rest = reply.substr(space + 1);
  const size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
  return util::parse_number<uint32_t>(rest.substr(0, digits));
}

std::optional<std::string_view> quoted_path(std::string_view reply) {
  const size_t open = reply.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view rest = reply.substr(open + 1);
  return rest.substr(0, rest.find('"'));
}

std::string_view reply_text(std::string_view reply) {
  constexpr size_t kPrefix = kCodeLength + 1;
  std::string_view text = reply.size() > kPrefix ? reply.substr(kPrefix) : std::string_view{};
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool is_command_safe(std::string_view text) {
  return text.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace kvax::ftpc

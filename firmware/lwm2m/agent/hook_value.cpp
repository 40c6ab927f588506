#include "lwm2m/agent/hook_value.h"

#include <charconv>

#include "util/text.h"

namespace lwm2m::agent {
namespace {

std::optional<float> parse_float(std::string_view text) {
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool set_opaque(std::string_view hex, Value& out) {
  if (!out.resize(hex.size() / 2)) return false;
  return util::decode_hex(hex, out.bytes()).has_value();
}

}  // namespace

bool hook_value(ResourceType type, std::string_view text, Value& out) {
  if (text.size() > kHookTextMax) return false;
  switch (type) {
    case ResourceType::kString:
      return out.set_text(text) == Code::kContent;
    case ResourceType::kBoolean:
      if (text != "0" && text != "1") return false;
      return out.set_boolean(text == "1") == Code::kContent;
    case ResourceType::kOpaque:
      return set_opaque(text, out);
    case ResourceType::kInteger:
      if (const auto number = util::parse_number<int32_t>(text)) {
        return out.set(ValueView::of(*number)) == Code::kContent;
      }
      return false;
    case ResourceType::kFloat:
      if (const auto number = parse_float(text)) {
        return out.set(ValueView::of(*number)) == Code::kContent;
      }
      return false;
    case ResourceType::kTime:
      if (const auto number = util::parse_number<int64_t>(text)) {
        return out.set_integer(*number) == Code::kContent;
      }
      return false;
    case ResourceType::kInvalid:
    case ResourceType::kNone:
    case ResourceType::kObjectLink:
      break;
  }
  return false;
}

}  // namespace lwm2m::agent

#include <cerrno>
#include <cstdlib>

#include "lwm2m/client/serdes.h"

namespace lwm2m {
namespace {

// Decimal, or octal or hexadecimal with the prefixes of C.
std::optional<int64_t> parse_integer(std::string_view text) {
  NumberText terminated;
  if (!terminated.assign(text)) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const int64_t integer = std::strtoll(terminated.c_str(), &end, 0);
  if (end == terminated.c_str() || errno == ERANGE) return std::nullopt;
  return integer;
}

std::optional<bool> parse_boolean(std::string_view text) {
  if (text == "0" || text == "1") return text == "1";
  CORE_ERROR("ERROR: %s is not a valid boolean value\n", NumberText(text).c_str());
  return std::nullopt;
}

std::optional<ObjectLink> parse_link(std::string_view text) {
  const auto object = parse_id(util::take_until(text, ':'));
  const auto instance = parse_id(text);
  if (!object || !instance) return std::nullopt;
  return ObjectLink{*object, *instance};
}

}  // namespace

std::optional<NumberText> number_text(ResourceType type, ValueView value) {
  NumberText text;
  switch (type) {
    case ResourceType::kInteger:
    case ResourceType::kTime:
      if (const auto integer = value.integer())
        text.appendf("%lld", static_cast<long long>(*integer));
      break;
    case ResourceType::kFloat:
      if (const auto real = value.real()) text.appendf("%f", *real);
      break;
    case ResourceType::kBoolean:
      if (const auto boolean = value.boolean()) text.append(*boolean ? '1' : '0');
      break;
    case ResourceType::kObjectLink:
      if (const auto link = value.link()) text.appendf("%d:%d", link->object, link->instance);
      break;
    default:
      CORE_ERROR("ERROR: unknown type: %d\n", static_cast<int>(type));
      return std::nullopt;
  }
  if (!text.empty()) return text;
  if (type == ResourceType::kFloat) {
    CORE_ERROR("ERROR: invalid length for float\n");
  } else {
    CORE_ERROR("ERROR: invalid length %zu for type %s\n", value.size(), resource_type_name(type));
  }
  return std::nullopt;
}

Coding serialise_text(const Registry& registry, const Tree& content, const Path& path,
                      Value& payload) {
  const Lwm2mResourceDefinition* resource = registry.resource(path);
  if (!resource) return Coding::kFailed;
  if (resource->instances.is_multiple()) {
    CORE_INFO("ERROR: plain text only works on singular resources!!\n");
    return Coding::kUnsuitable;
  }
  if (resource->type == ResourceType::kOpaque) {
    CORE_INFO("ERROR: Opaque is not supported for plain text mode\n");
    return Coding::kUnsuitable;
  }
  const ValueView value = content.value(path.child(0));
  if (resource->type == ResourceType::kString) {
    return payload.append(value) ? Coding::kDone : Coding::kFailed;
  }
  const auto text = number_text(resource->type, value);
  return text && payload.append(text->view()) ? Coding::kDone : Coding::kFailed;
}

bool deserialise_text(const Registry& registry, util::Bytes payload, const Path& path, int32_t,
                      Tree& content) {
  const Lwm2mResourceDefinition* resource = registry.resource(path);
  if (!resource) {
    CORE_ERROR("ERROR: Failed to determine resource definition Object %d Resource %d\n",
               path.object, path.resource);
    return false;
  }
  const std::string_view text = util::as_text(payload);
  const Path target = path.child(0);
  switch (resource->type) {
    case ResourceType::kString:
      return content.set(target, text);
    case ResourceType::kInteger:
    case ResourceType::kTime:
      return content.set_number(target, parse_integer(text));
    case ResourceType::kFloat:
      return content.set_number(target, parse_real(text));
    case ResourceType::kBoolean:
      return content.set_number(target, parse_boolean(text));
    case ResourceType::kObjectLink:
      return content.set_number(target, parse_link(text));
    default:
      CORE_ERROR("%s is not supported for plain text\n", resource_type_name(resource->type));
      return false;
  }
}

}  // namespace lwm2m

#include "lwm2m/client/serdes.h"

namespace lwm2m {
namespace {

struct Format {
  ContentType type;
  Serialiser serialise;
  Deserialiser deserialise;
  bool resources_only;

  bool handles(const Path& path) const {
    return !resources_only || path.level() == Level::kResource;
  }
};

constexpr Format kFormats[] = {
    {ContentType::kTlv, serialise_tlv, deserialise_tlv, false},
    {ContentType::kLegacyTlv, serialise_tlv, deserialise_tlv, false},
    {ContentType::kText, serialise_text, deserialise_text, true},
    {ContentType::kLegacyText, serialise_text, deserialise_text, true},
    {ContentType::kOpaque, serialise_opaque, deserialise_opaque, true},
    {ContentType::kLegacyOpaque, serialise_opaque, deserialise_opaque, true},
};

const Format* format_of(ContentType type) {
  return find_where(kFormats, [&](const Format& format) { return format.type == type; });
}

Coding serialise_as(ContentType type, const Registry& registry, const Tree& content,
                    const Path& path, Value& payload) {
  if (path.level() == Level::kRoot || path.level() == Level::kResourceInstance) {
    CORE_ERROR("Invalid OIR, length %d\n", static_cast<int>(path.level()));
    return Coding::kFailed;
  }
  const Format* format = format_of(type);
  if (!format || !format->handles(path)) {
    switch (path.level()) {
      case Level::kObject:
        CORE_DEBUG("Object Serialiser not found for type %d\n", number(type));
        break;
      case Level::kInstance:
        CORE_DEBUG("ObjectInstance Serialiser not found for type %d\n", number(type));
        break;
      default:
        CORE_DEBUG("Resource Serialiser not found for type %d\n", number(type));
        break;
    }
    return Coding::kUnsuitable;
  }
  const Coding coding = format->serialise(registry, content, path, payload);
  if (coding != Coding::kDone) payload.clear();
  return coding;
}

}  // namespace

bool is_supported(ContentType type) { return format_of(type) != nullptr; }

Serialised serialise(const Registry& registry, const Settings& settings, ContentType type,
                     Accept accept, const Tree& content, const Path& path, Value& payload) {
  CORE_DEBUG("SerialiseOIR: Accept type is %d\n", number(type));
  if (accept == Accept::kNamed) {
    const Coding coding = serialise_as(type, registry, content, path, payload);
    if (coding == Coding::kUnsuitable) {
      CORE_INFO("Requested content type %d cannot hold /%d/%d/%d\n", number(type), IDS3(path));
    }
    return {coding, type};
  }
  if (!is_supported(type)) {
    CORE_INFO(
        "Requested content type %d not supported. Attempt to serialize for %d content-type. \n",
        number(type), number(settings.default_content_type));
  }
  Serialised result{Coding::kUnsuitable, type};
  for (const ContentType each :
       {type, settings.default_content_type, settings.fallback_content_type}) {
    if (each != type) CORE_DEBUG("Attempt to serialize for %d content-type.\n", number(each));
    result = {serialise_as(each, registry, content, path, payload), each};
    if (result.coding != Coding::kUnsuitable) break;
  }
  return result;
}

std::optional<Tree> deserialise(const Registry& registry, ContentType type, util::Bytes payload,
                                const Path& path, int32_t new_instance) {
  const Format* format = format_of(type);
  Tree content;
  if (!format) {
    CORE_ERROR("Content type %d not supported. \n", number(type));
  } else if (!format->handles(path)) {
    CORE_ERROR("Deserialiser not found for type %d\n", number(type));
  } else if (format->deserialise(registry, payload, path, new_instance, content)) {
    return content;
  }
  CORE_ERROR("Failed to deserialise content type %d, len %zu\n", number(type), payload.size());
  return std::nullopt;
}

}  // namespace lwm2m

#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "lwm2m/client/serdes.h"

namespace lwm2m {
namespace {

enum class Kind : uint8_t { kInstance, kResourceInstance, kMultipleResource, kResource };

// The first byte of an element: kind (2 bits), wide id (1), size of the length field (2), and the
// length itself (3) when there is no such field.
constexpr int kKindShift = 6;
constexpr uint8_t kWideIdBit = 0x20;
constexpr int kLengthSizeShift = 3;
constexpr uint8_t kLengthSizeMask = 3;
constexpr uint8_t kShortLengthMask = 7;
constexpr size_t kMaxHeaderSize = 6;
constexpr size_t kMaxLength = 0xFFFFFF;
constexpr size_t kLinkSize = 4;

// ---- Writing

size_t length_field_size(size_t length) {
  return length <= kShortLengthMask ? 0 : (std::bit_width(length) + 7) / 8;
}

// Turns what the payload holds from `start` on into the value of an element.
bool wrap(Value& payload, size_t start, Kind kind, int32_t id) {
  const size_t length = payload.size() - start;
  if (length > kMaxLength) {
    CORE_ERROR("Length exceeds 24 bits\n");
    return false;
  }
  const bool wide_id = id > UINT8_MAX;
  const size_t length_size = length_field_size(length);
  uint8_t buffer[kMaxHeaderSize];
  util::ByteWriter header(buffer);
  header.u8(static_cast<uint8_t>(kind) << kKindShift | (wide_id ? kWideIdBit : 0) |
            (length_size == 0 ? length : length_size << kLengthSizeShift));
  header.be(id, wide_id ? 2 : 1).be(length, length_size);
  if (!payload.append(util::Bytes(header.written()))) {
    CORE_ERROR("Failed to encode TLV header\n");
    return false;
  }
  const util::MutableBytes element = payload.bytes().subspan(start);
  std::rotate(element.begin(), element.begin() + length, element.end());
  return true;
}

bool append_be(Value& payload, uint64_t bits, size_t width) {
  uint8_t buffer[sizeof bits];
  return payload.append(util::Bytes(util::ByteWriter(buffer).be(bits, width).written()));
}

bool append_integer(Value& payload, int64_t integer) {
  const size_t width = std::in_range<int8_t>(integer)    ? 1
                       : std::in_range<int16_t>(integer) ? 2
                       : std::in_range<int32_t>(integer) ? 4
                                                         : 8;
  return append_be(payload, integer, width);
}

bool append_real(Value& payload, double real) {
  const bool in_range = std::isinf(real) || std::abs(real) <= std::numeric_limits<float>::max();
  if (in_range && static_cast<float>(real) == real) {
    return append_be(payload, std::bit_cast<uint32_t>(static_cast<float>(real)), sizeof(float));
  }
  return append_be(payload, std::bit_cast<uint64_t>(real), sizeof(double));
}

bool invalid_integer(ValueView value) {
  CORE_ERROR("Invalid length for int: %zu", value.size());
  return false;
}

// Numbers come in the width of their source, which a handler chooses.
bool append_value(Value& payload, ResourceType type, ValueView value) {
  switch (type) {
    case ResourceType::kString:
    case ResourceType::kOpaque:
      return payload.append(value);
    case ResourceType::kInteger:
    case ResourceType::kTime:
      if (!value.integer()) return invalid_integer(value);
      return append_integer(payload, *value.integer());
    case ResourceType::kBoolean:
      if (!value.boolean()) return invalid_integer(value);
      return append_integer(payload, *value.boolean());
    case ResourceType::kFloat:
      if (!value.real()) {
        CORE_ERROR("Invalid length for float: %zu", value.size());
        return false;
      }
      return append_real(payload, *value.real());
    case ResourceType::kObjectLink:
      return value.link() && append_be(payload, value.link()->object, 2) &&
             append_be(payload, value.link()->instance, 2);
    default:
      CORE_ERROR("Unknown type: %d\n", static_cast<int>(type));
      return false;
  }
}

bool write_resource(const Registry& registry, const Tree& content, const Path& path,
                    Value& payload) {
  const Lwm2mResourceDefinition* resource = registry.resource(path);
  if (!resource) {
    CORE_ERROR("No resource definition for Object %d Instance %d Resource %d\n", IDS3(path));
    return false;
  }
  const bool multiple = resource->instances.is_multiple();
  const size_t start = payload.size();
  for (const Path item : content.children(path)) {
    const size_t item_start = payload.size();
    const ValueView value = content.value(item);
    if (value.empty() && resource->type != ResourceType::kString &&
        resource->type != ResourceType::kOpaque) {
      CORE_ERROR("Resource instance value is NULL: /%d/%d/%d/%d\n", IDS4(item));
      return false;
    }
    if (!append_value(payload, resource->type, value) ||
        (multiple && !wrap(payload, item_start, Kind::kResourceInstance, item.id()))) {
      CORE_ERROR("Failed to serialise resource instance /%d/%d/%d/%d valueLength = %zu\n",
                 IDS4(item), value.size());
      return false;
    }
  }
  return wrap(payload, start, multiple ? Kind::kMultipleResource : Kind::kResource, path.id());
}

// An instance is just its resources; only within an object does it get a header.
bool write(const Registry& registry, const Tree& content, const Path& path, Value& payload) {
  if (path.level() == Level::kResource) return write_resource(registry, content, path, payload);
  for (const Path child : content.children(path)) {
    const size_t start = payload.size();
    const bool instance = child.level() == Level::kInstance;
    if (!write(registry, content, child, payload) ||
        (instance && !wrap(payload, start, Kind::kInstance, child.id()))) {
      if (instance) {
        CORE_ERROR("Failed to serialise object instance\n");
      } else {
        CORE_ERROR("Failed to serialise resource\n");
      }
      return false;
    }
  }
  return true;
}

// ---- Reading

struct Element {
  Kind kind;
  int32_t id;
  util::Bytes value;
};

std::optional<Element> take_element(util::ByteReader& in) {
  const uint8_t first = in.u8().value_or(0);
  const auto id = in.be<uint16_t>(first & kWideIdBit ? 2 : 1);
  const size_t length_size = first >> kLengthSizeShift & kLengthSizeMask;
  const auto length = in.be<uint32_t>(length_size);
  if (!id || !length) {
    CORE_ERROR("Buffer length is too small\n");
    return std::nullopt;
  }
  const auto value = in.take(length_size == 0 ? first & kShortLengthMask : *length);
  if (!value) {
    CORE_ERROR("Invalid data length\n");
    return std::nullopt;
  }
  return Element{static_cast<Kind>(first >> kKindShift), *id, *value};
}

template <typename Visit>
bool for_each_element(util::Bytes elements, Visit visit) {
  for (util::ByteReader in(elements); !in.empty();) {
    const auto element = take_element(in);
    if (!element) {
      CORE_ERROR("Failed to decode TLV header\n");
      return false;
    }
    if (!visit(*element)) return false;
  }
  return true;
}

bool malformed(const Element& element) {
  CORE_ERROR("Malformed TLV, unexpected type 0x%X, ident 0x%X resource length %zu\n",
             static_cast<int>(element.kind) << kKindShift, element.id, element.value.size());
  return false;
}

std::optional<int64_t> read_integer(util::Bytes bytes) {
  if (!std::has_single_bit(bytes.size()) || bytes.size() > sizeof(int64_t)) {
    CORE_ERROR("Invalid size, should be 1,2,4 or 8 bytes\n");
    return std::nullopt;
  }
  const size_t unused_bits = (sizeof(int64_t) - bytes.size()) * 8;
  const uint64_t bits = *util::ByteReader(bytes).be<uint64_t>(bytes.size());
  return static_cast<int64_t>(bits << unused_bits) >> unused_bits;
}

std::optional<double> read_real(util::Bytes bytes) {
  util::ByteReader in(bytes);
  if (bytes.size() == sizeof(float)) return std::bit_cast<float>(*in.be32());
  if (bytes.size() == sizeof(double)) return std::bit_cast<double>(*in.be64());
  CORE_ERROR("Invalid size, should be either 4 or 8 bytes: received %zu\n", bytes.size());
  return std::nullopt;
}

std::optional<ObjectLink> read_link(util::Bytes bytes) {
  util::ByteReader in(bytes);
  if (bytes.size() == kLinkSize) return ObjectLink{*in.be16(), *in.be16()};
  CORE_ERROR("Invalid size, should be 4 bytes\n");
  return std::nullopt;
}

std::optional<int64_t> read_integer_of(util::Bytes bytes, const Path& path) {
  const auto integer = read_integer(bytes);
  if (!integer) CORE_ERROR("Failed Integer decoding for resource %d/%d/%d", IDS3(path));
  return integer;
}

bool read_value(ResourceType type, util::Bytes bytes, const Path& path, Tree& content) {
  CORE_DEBUG("Deserialize resource %d/%d/%d of type %d", IDS3(path), static_cast<int>(type));
  switch (type) {
    case ResourceType::kString:
    case ResourceType::kOpaque:
      return content.set(path, bytes);
    case ResourceType::kInteger:
    case ResourceType::kTime:
      return content.set_number(path, read_integer_of(bytes, path));
    case ResourceType::kBoolean: {
      const auto integer = read_integer_of(bytes, path);
      return integer && content.set(path, ValueView::of(*integer != 0));
    }
    case ResourceType::kFloat:
      return content.set_number(path, read_real(bytes));
    case ResourceType::kObjectLink:
      return content.set_number(path, read_link(bytes));
    default:
      CORE_ERROR("Unknown type: %d\n", static_cast<int>(type));
      return false;
  }
}

bool read_resource(const Registry& registry, const Element& element, const Path& instance,
                   Tree& content) {
  if (element.kind != Kind::kResource && element.kind != Kind::kMultipleResource) {
    return malformed(element);
  }
  const Path path = instance.child(element.id);
  const Lwm2mResourceDefinition* resource = registry.resource(path);
  if (!resource) {
    CORE_ERROR("Failed to determine resource definition Object %d Resource %d\n", path.object,
               path.resource);
    return false;
  }
  if (element.kind == Kind::kResource) {
    return read_value(resource->type, element.value, path.child(0), content);
  }
  return content.add(path) && for_each_element(element.value, [&](const Element& item) {
           if (item.kind != Kind::kResourceInstance) {
             CORE_ERROR("Cannot deserialise resource, malformed tlv\n");
             return malformed(item);
           }
           if (read_value(resource->type, item.value, path.child(item.id), content)) return true;
           CORE_ERROR("Failed to deserialise resource instance\n");
           return false;
         });
}

bool read_resources(const Registry& registry, util::Bytes elements, const Path& instance,
                    Tree& content) {
  return content.add(instance) && for_each_element(elements, [&](const Element& element) {
           return read_resource(registry, element, instance, content);
         });
}

bool read_instance(const Registry& registry, util::Bytes payload, const Path& path, Tree& content) {
  return content.add(path) && for_each_element(payload, [&](const Element& element) {
           if (element.kind != Kind::kInstance) {
             return read_resource(registry, element, path, content);
           }
           if (element.id == path.instance) {
             return read_resources(registry, element.value, path, content);
           }
           CORE_ERROR(
               "Object instance ID specified in TLV object instance header(%d) does not match ID "
               "specified in path(%d)\n",
               element.id, path.instance);
           return false;
         });
}

bool read_object(const Registry& registry, util::Bytes payload, const Path& path,
                 int32_t new_instance, Tree& content) {
  if (payload.empty() || static_cast<Kind>(payload[0] >> kKindShift) != Kind::kInstance) {
    CORE_DEBUG("CREATE (no Instance ID in payload): /%d\n", path.object);
    CORE_DEBUG("Object instance ID not given, generated %d\n", new_instance);
    return read_resources(registry, payload, path.child(new_instance), content);
  }
  return for_each_element(payload, [&](const Element& element) {
    if (element.kind != Kind::kInstance) return malformed(element);
    CORE_DEBUG("CREATE (Instance ID in payload): /%d/%d\n", path.object, element.id);
    return read_resources(registry, element.value, path.child(element.id), content);
  });
}

bool read_lone_resource(const Registry& registry, util::Bytes payload, const Path& path,
                        Tree& content) {
  util::ByteReader in(payload);
  const auto element = take_element(in);
  if (!element) return false;
  if (element->id != path.resource || !in.empty()) return malformed(*element);
  return read_resource(registry, *element, path.up_to(Level::kInstance), content);
}

}  // namespace

Coding serialise_tlv(const Registry& registry, const Tree& content, const Path& path,
                     Value& payload) {
  return write(registry, content, path, payload) ? Coding::kDone : Coding::kFailed;
}

bool deserialise_tlv(const Registry& registry, util::Bytes payload, const Path& path,
                     int32_t new_instance, Tree& content) {
  if (!registry.object(path.object)) {
    CORE_ERROR("Failed to determine object definition Object %d\n", path.object);
    return false;
  }
  switch (path.level()) {
    case Level::kObject:
      return read_object(registry, payload, path, new_instance, content);
    case Level::kInstance:
      return read_instance(registry, payload, path, content);
    case Level::kResource:
      return read_lone_resource(registry, payload, path, content);
    default:
      return false;
  }
}

}  // namespace lwm2m

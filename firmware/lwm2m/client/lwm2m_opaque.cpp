#include "lwm2m/client/serdes.h"

namespace lwm2m {

Coding serialise_opaque(const Registry& registry, const Tree& content, const Path& path,
                        Value& payload) {
  const Lwm2mResourceDefinition* resource = registry.resource(path);
  if (!resource) return Coding::kFailed;
  if (resource->type != ResourceType::kOpaque) {
    CORE_INFO(
        "ERROR: opaque data format requested, but the requested resource is not of opaque type\n");
    return Coding::kUnsuitable;
  }
  if (resource->instances.is_multiple()) {
    CORE_INFO("ERROR: opaque only works on singular resources!!\n");
    return Coding::kUnsuitable;
  }
  if (!payload.append(content.value(path.child(0)))) {
    CORE_ERROR("ERROR: Buffer is not large enough to serialise resource\n");
    return Coding::kFailed;
  }
  return Coding::kDone;
}

bool deserialise_opaque(const Registry& registry, util::Bytes payload, const Path& path, int32_t,
                        Tree& content) {
  const Lwm2mResourceDefinition* resource = registry.resource(path);
  return resource && resource->type == ResourceType::kOpaque && content.set(path.child(0), payload);
}

}  // namespace lwm2m

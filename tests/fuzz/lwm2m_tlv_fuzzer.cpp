// Any bytes as the TLV payload for an object, an instance and a resource. What decodes must encode,
// and that encoding must come back the same from a second round.
#include <cstdlib>

#include "lwm2m/client/serdes.h"
#include "support/module.h"

namespace lwm2m {
namespace {

constexpr int32_t kObject = 16;

// Resources n and 256 + n, whose id takes two bytes, have the type n.
void define_every_type(Registry& registry) {
  registry.define_object({kObject, "All", {0, kUnlimited}}, nullptr);
  for (int32_t id = 0; id <= static_cast<int32_t>(ResourceType::kObjectLink); ++id) {
    const auto type = static_cast<ResourceType>(id);
    registry.define_resource(kObject, {id, "Narrow", type, {0, kUnlimited}, kReadWrite});
    registry.define_resource(kObject, {256 + id, "Wide", type, {0, kUnlimited}, kReadWrite});
  }
}

bool recode(const Registry& registry, const Path& path, util::Bytes payload, Value& recoded) {
  const auto content = deserialise(registry, ContentType::kTlv, payload, path, 0);
  if (!content) return false;
  for (const Lwm2mTreeNode& node : content->nodes()) {
    if (!path.covers(node.path) && !node.path.covers(path)) std::abort();
  }
  if (serialise_tlv(registry, *content, path, recoded) != Coding::kDone) std::abort();
  return true;
}

void fuzz(util::Bytes payload) {
  Registry registry;
  define_every_type(registry);
  for (const Path& path : {Path{kObject}, Path{kObject, 0}, Path{kObject, 0, 3}}) {
    Value once;
    Value twice;
    if (!recode(registry, path, payload, once)) continue;
    if (!recode(registry, path, once.bytes(), twice) || once.text() != twice.text()) std::abort();
  }
}

}  // namespace
}  // namespace lwm2m

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  support::run_in_module([&] { lwm2m::fuzz({data, size}); });
  return 0;
}

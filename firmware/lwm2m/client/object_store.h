// The client's object store: the values of the resources that keep theirs in the client, by
// object, instance, resource and resource instance. Each operation leaves its outcome, which
// Lwm2mCore_GetLastResult() gives.
#pragma once

#include <optional>

#include "lwm2m/client/definition.h"
#include "lwm2m/client/tree.h"

namespace lwm2m {

struct Lwm2mCoreContext;

// 200 to 299 count as success.
enum class StoreCode : uint16_t {
  kSuccess = 200,
  kBadRequest = 400,
  kNotFound = 404,
  kNotAllowed = 405,
  kInternalError = 500,
  kOutOfMemory = 999,
  kDefinitionIdentical = 1000,
  kDefinitionDifferent = 1001,
  kInstanceExists = 1002,
};

class ObjectStore {
 public:
  // The instance's id, the smallest free one for kNoId; kNoId when it is refused.
  int32_t create_instance(int32_t object, int32_t instance, uint16_t max_instances);
  // With the definition's defaults in instance 0, or instances 0 to min - 1. kNoId when refused.
  int32_t create_resource(const Lwm2mResourceDefinition* definition, const Path& resource);
  // Writes `bytes` at `offset` of a value of `total` bytes. The object, instance and resource must
  // exist; a missing resource instance is made. The count written, or -1.
  int32_t set_value(const Path& item, size_t total, size_t offset, util::Bytes bytes,
                    bool& changed);
  std::optional<ValueView> get_value(const Path& item);
  // The path and all below it; -1 when it is not there.
  int remove(const Path& path);
  void clear() { values_.clear(); }

  bool exists(const Path& path) const { return values_.contains(path); }
  size_t count(const Path& parent) const { return values_.child_count(parent); }
  // The first child after `previous`, or after none for kNoId; kNoId at the end.
  int32_t next_id(const Path& parent, int32_t previous) const;

  StoreCode last_result() const { return last_; }

 private:
  bool lookup(const Path& item);
  int32_t done(int32_t result) {
    last_ = StoreCode::kSuccess;
    return result;
  }
  int32_t refused(StoreCode code) {
    last_ = code;
    return kNoId;
  }

  Tree values_;
  StoreCode last_ = StoreCode::kSuccess;
};

uint16_t Lwm2mCore_GetLastResult(const Lwm2mCoreContext& core);

}  // namespace lwm2m

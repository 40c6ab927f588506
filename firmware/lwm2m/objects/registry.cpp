#include "lwm2m/objects/registry.h"

#include "lwm2m/common/log.h"
#include "lwm2m/objects/at_command_object.h"
#include "lwm2m/objects/device_object.h"
#include "lwm2m/objects/identity_objects.h"

namespace lwm2m::objects {
namespace {

// One row per object; helpers that bring an object add its row here.
constexpr ObjectRow kObjects[] = {
    {"Device", install_device_object},
    {"Varlo Application Data", install_application_data_object},
    {"Varlo IDs", install_ids_object},
    {"HostDevInfo", install_host_device_info_object},
    {"Portfolio", install_portfolio_object},
    {"Varlo AT Command", install_at_command_object},
};

}  // namespace

bool InstalledObjects::keep(kvax::UniquePtr<ObjectState> state) {
  return state && states_.push_back(std::move(state));
}

std::span<const ObjectRow> object_rows() { return kObjects; }

size_t install_objects(const ObjectSetup& setup, InstalledObjects& installed) {
  size_t count = 0;
  for (const ObjectRow& row : kObjects) {
    switch (row.install(setup, installed)) {
      case Install::kInstalled:
        ++count;
        break;
      case Install::kNotForProfile:
        break;
      case Install::kFailed:
        LWM2M_ERROR("Object %s not installed", row.name);
        break;
    }
  }
  return count;
}

Install define_object(const ObjectSetup& setup, const ObjectSpec& spec, ObjectState* state,
                      const InstanceLayout& layout) {
  if (!state) {
    LWM2M_ERROR("Not able to define object %d. HEAP ERR.", static_cast<int>(spec.id));
    return Install::kFailed;
  }
  if (Lwm2mClient_DefineObject(setup.client, spec, state) != Result::kSuccess) {
    return Install::kFailed;
  }
  bool whole = true;
  for (const int32_t instance : layout.instances) {
    const Path path{spec.id, instance};
    whole &= Lwm2mClient_AddObjectInstance(setup.client, path) == Result::kSuccess;
    for (const int32_t resource : layout.optional_resources) {
      whole &= Lwm2mClient_AddResource(setup.client, path.child(resource)) == Result::kSuccess;
    }
  }
  return whole ? Install::kInstalled : Install::kFailed;
}

}  // namespace lwm2m::objects

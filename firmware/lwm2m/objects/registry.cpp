#include "lwm2m/objects/registry.h"

#include "lwm2m/common/log.h"
#include "lwm2m/objects/at_command_object.h"
#include "lwm2m/objects/device_object.h"
#include "lwm2m/objects/identity_objects.h"
#include "lwm2m/objects/object_interface.h"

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
  Lwm2mClient* client = &setup.client;
  const ObjectData* known = varlo_lwm2m_mgmt_get_object_data(client, spec.id, kLookUp);
  if (known && known->kind != ObjectKind::kUnset) return Install::kInstalled;
  ObjectData* record = state
                           ? varlo_lwm2m_mgmt_get_object_data(
                                 client, spec.id, kCreate, spec.instances.max, ObjectKind::kVendor)
                           : nullptr;
  if (!record) {
    LWM2M_ERROR("Not able to define object %d. HEAP ERR.", static_cast<int>(spec.id));
    return Install::kFailed;
  }
  record->creator = create_vendor_instance;
  record->optional_resources = layout.optional_resources;
  if (Lwm2mClient_DefineObject(setup.client, spec, state) != Result::kSuccess) {
    varlo_lwm2m_mgmt_remove_object(client, nullptr, spec.id);
    return Install::kFailed;
  }
  register_instance_creation(spec.id);
  bool whole = true;
  for (const int32_t instance : layout.instances) {
    whole &= create_vendor_instance(setup.client, spec.id, instance);
  }
  return whole ? Install::kInstalled : Install::kFailed;
}

}  // namespace lwm2m::objects

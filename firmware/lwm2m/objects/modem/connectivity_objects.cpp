#include "lwm2m/objects/modem/connectivity_objects.h"

#include "lwm2m/objects/modem/connectivity_parts.h"

namespace lwm2m::objects {
namespace connectivity {

Result add_instance(Lwm2mClient& client, const Path& instance, std::span<const int32_t> optionals) {
  if (Lwm2mClient_CheckPath(client, instance) == Result::kSuccess) return Result::kSuccess;
  Result result = Lwm2mClient_AddObjectInstance(client, instance);
  for (const int32_t resource : optionals) {
    if (result == Result::kSuccess)
      result = Lwm2mClient_AddResource(client, instance.child(resource));
  }
  return result;
}

}  // namespace connectivity

ConnectivityObjects::~ConnectivityObjects() { connectivity::end_radio_off(host); }

bool has_cellular_objects(Profile profile) {
  return profile == Profile::kTmo || profile == Profile::kVarlo || profile == Profile::kTestfest ||
         profile == Profile::kCustom;
}

Result define_connectivity_objects(Lwm2mClient& client, ConnectivityObjects& objects) {
  Result result = connectivity::define_monitoring(client, objects);
  if (result != Result::kSuccess || !has_cellular_objects(objects.profile)) return result;
  result = connectivity::define_profiles(client, objects);
  return result == Result::kSuccess ? connectivity::define_cellular(client, objects) : result;
}

}  // namespace lwm2m::objects

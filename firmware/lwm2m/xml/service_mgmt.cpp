#include "lwm2m/xml/service_mgmt.h"

#include <array>
#include <cstdio>
#include <optional>
#include <utility>

#include "kvax/gnss.h"
#include "kvax/os/heap.h"
#include "kvax/os/sync.h"
#include "lwm2m/agent/locks.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/common/clock.h"
#include "lwm2m/common/log.h"
#include "lwm2m/objects/modem/location_objects.h"
#include "lwm2m/objects/object_interface.h"
#include "lwm2m/xml/dynamic_object.h"

namespace lwm2m::xml {
namespace {

constexpr size_t kServiceCount = 3;
constexpr size_t kCriticalSlots = 10;
constexpr uint32_t kSingleInstance = 1;
constexpr size_t kMaxWriteSize = 255;
constexpr uint32_t kDefaultPeriod = 1800;
constexpr uint32_t kMinimumPeriod = 2;
constexpr size_t kMinPeriodSize = 2;
constexpr int64_t kPollSpacingSeconds = 2;
constexpr int32_t kMaxPathId = 0xFFFE;
constexpr int32_t kPeriodResource = 2;
constexpr int32_t kCriticalResource = 3;

enum class Service : uint8_t { kGnss, kUrcOutput, kRequiredInformation };

struct ServiceRecord {
  uint8_t enabled = 0;
  int32_t status = 0;
};

// What an instance keeps, in its record of the registration store, which frees it with the
// instance.
struct ServiceManagement final : objects::InstanceState {
  ~ServiceManagement() override {
    if (services[static_cast<size_t>(Service::kGnss)].enabled) objects::gnss_fix_store().stop();
  }

  std::array<ServiceRecord, kServiceCount> services = {};
  std::array<Path, kCriticalSlots> critical = {};  // Object kNoId: empty.
  bool urc_output = false;
};

// The state of an instance of the client, or null. Valid until the instance is removed, which only
// the agent's own task does.
ServiceManagement* find_state(Lwm2mClient& client, int32_t instance) {
  const kvax::ScopedLock lock(agent::myMtxAgentObjInit);
  objects::InstanceData* record = objects::varlo_lwm2m_mgmt_get_instance_data(
      &client, kServiceManagementObject, instance, nullptr, objects::kLookUp);
  return record ? static_cast<ServiceManagement*>(record->state.get()) : nullptr;
}

uint32_t* observation_period() {
  agent::Lwm2mClientConfig* config = agent::client_config();
  return config ? &config->polling_period : nullptr;
}

// The fixes go to the store that the Location object reads.
bool switch_gnss(bool on) {
  objects::GnssFixStore& fixes = objects::gnss_fix_store();
  const bool done = on ? fixes.start() : fixes.stop();
  if (!done) LWM2M_ERROR(on ? "unable to start gnss service" : "unable to stop gnss service");
  return done;
}

bool switch_service(ServiceManagement& state, Service service, bool on) {
  switch (service) {
    case Service::kGnss:
      return switch_gnss(on);
    case Service::kUrcOutput:
      LWM2M_INFO("Changing value to [%d]", on);
      state.urc_output = on;
      agent::set_urc_output(on);
      return true;
    case Service::kRequiredInformation:
      if (agent::set_required_information(on) == 0) return true;
      LWM2M_ERROR("unable to manage %d service", static_cast<int>(service));
      return false;
  }
  LWM2M_ERROR("service not managed (%d)", static_cast<int>(service));
  return false;
}

ServiceManagement& state(const Call& call) { return call.context_as<ServiceManagement>(); }

// Each handler finds its instance's state first; a request for an instance without one fails.
template <auto handler, typename... Args>
Code with_state(const Call& call, Args... args) {
  ServiceManagement* found = find_state(call.client, call.path.instance);
  if (!found) return Code::kInternalError;
  Call own = call;
  own.context = found;
  return handler(own, args...);
}

Code read_enable(const Call& call, Value& out) {
  const auto k = static_cast<size_t>(call.path.resource_instance);
  if (k >= kServiceCount) {
    LWM2M_ERROR("the service %d is not managed", call.path.resource_instance);
    return Code::kInternalError;
  }
  return out.set_integer(state(call).services[k].enabled);
}

Code read_status(const Call& call, Value& out) {
  const auto k = static_cast<size_t>(call.path.resource_instance);
  if (k >= kServiceCount) {
    LWM2M_ERROR("the service %d is not managed", call.path.resource_instance);
    return Code::kInternalError;
  }
  return out.set_integer(state(call).services[k].status);
}

// The client asks the checks below before each write, and of every value of a payload before the
// first: a write that switches a service must not be done for a payload that is refused later.
Code check_enable(const Call& call, ValueView value) {
  if (value.size() >= kMaxWriteSize) {
    LWM2M_ERROR("invalid input length: (%d)", static_cast<int>(value.size()));
    return Code::kInternalError;
  }
  if (static_cast<size_t>(call.path.resource_instance) >= kServiceCount) {
    LWM2M_ERROR("failed while accessing the service details");
    return Code::kInternalError;
  }
  const auto enable = value.integer();
  if (!enable || (*enable != 0 && *enable != 1)) {
    LWM2M_ERROR("invalid enable value: (%d)", enable ? static_cast<int>(*enable) : -1);
    return Code::kInternalError;
  }
  return Code::kOk;
}

// A service that cannot be switched still fails here, after its check.
Code write_enable(const Call& call, ValueView value) {
  const auto k = static_cast<size_t>(call.path.resource_instance);
  const auto enable = value.integer();
  ServiceRecord& record = state(call).services[k];
  if (record.enabled == *enable) return Code::kChanged;
  if (!switch_service(state(call), static_cast<Service>(k), *enable == 1)) {
    LWM2M_ERROR("error managing service %d", static_cast<int>(k));
    return Code::kInternalError;
  }
  record.enabled = static_cast<uint8_t>(*enable);
  record.status = static_cast<int32_t>(*enable);
  return Code::kChanged;
}

Code read_period(const Call&, Value& out) {
  const uint32_t* period = observation_period();
  return period ? out.set_integer(*period) : Code::kInternalError;
}

// A server sends 8 bytes; a host may send fewer, which count as the integer they are.
Code check_period(const Call&, ValueView value) {
  const auto integer = value.integer();
  if (!observation_period() || value.size() < kMinPeriodSize || value.size() >= kMaxWriteSize ||
      !integer || *integer < 0) {
    LWM2M_ERROR("invalid param");
    return Code::kInternalError;
  }
  return Code::kOk;
}

Code write_period(const Call&, ValueView value) {
  *observation_period() = static_cast<uint32_t>(*value.integer());
  return Code::kChanged;
}

Code read_critical(const Call& call, Value& out) {
  const auto k = static_cast<size_t>(call.path.resource_instance);
  if (k >= kCriticalSlots) return Code::kInternalError;
  const Path& path = state(call).critical[k];
  if (path.object == kNoId) return out.set_text("");
  util::FixedText<24> text;
  text.appendf("/%d/%d/%d", path.object, path.instance, path.resource);
  return out.set_text(text.view());
}

// The path of a critical resource, none for an empty text, or nothing when the text is no path.
std::optional<Path> critical_path(ValueView value) {
  if (value.empty()) return Path{};
  util::FixedText<kMaxWriteSize> text;
  text.assign(value.text());
  unsigned ids[3];
  if (std::sscanf(text.c_str(), "/%5u/%5u/%5u", &ids[0], &ids[1], &ids[2]) != 3 || ids[0] < 1 ||
      ids[0] > kMaxPathId || ids[1] > kMaxPathId || ids[2] > kMaxPathId) {
    LWM2M_ERROR("invalid param");
    return std::nullopt;
  }
  return Path{static_cast<int32_t>(ids[0]), static_cast<int32_t>(ids[1]),
              static_cast<int32_t>(ids[2]), 0};
}

Code check_critical(const Call& call, ValueView value) {
  const auto k = static_cast<size_t>(call.path.resource_instance);
  const bool taken = k < kCriticalSlots && value.size() < kMaxWriteSize && critical_path(value);
  return taken ? Code::kOk : Code::kInternalError;
}

Code write_critical(const Call& call, ValueView value) {
  LWM2M_DEBUG("ServiceMgmt_CriticalObsMgmt");
  state(call).critical[static_cast<size_t>(call.path.resource_instance)] = *critical_path(value);
  return Code::kChanged;
}

Code delete_instance(const Call& call) {
  LWM2M_INFO("Delete Instance %d Required.", call.path.instance);
  return Code::kMethodNotAllowed;
}

constexpr Multiplicity kThreeServices = {kServiceCount, kServiceCount};
constexpr Multiplicity kCriticalPaths = {1, kCriticalSlots};

constexpr ResourceSpec kResources[] = {
    {0,
     "Service Enable",
     ResourceType::kInteger,
     kThreeServices,
     kReadWrite,
     {.read = with_state<read_enable, Value&>,
      .write = with_state<write_enable, ValueView>,
      .check = with_state<check_enable, ValueView>}},
    {1,
     "Service Status",
     ResourceType::kInteger,
     kThreeServices,
     kRead,
     {.read = with_state<read_status, Value&>}},
    {kPeriodResource,
     "External Observations Period",
     ResourceType::kInteger,
     kMandatory,
     kReadWrite,
     {.read = read_period, .write = write_period, .check = check_period}},
    {kCriticalResource,
     "Critical Observations",
     ResourceType::kString,
     kCriticalPaths,
     kReadWrite,
     {.read = with_state<read_critical, Value&>,
      .write = with_state<write_critical, ValueView>,
      .check = with_state<check_critical, ValueView>}},
};

constexpr ObjectSpec kServiceManagement = {kServiceManagementObject,
                                           "Varlo Services Management",
                                           kMandatory,
                                           kResources,
                                           {.delete_instance = delete_instance}};

// The instance's record and state in the registration store, then the instance in the client with
// its resources: empty critical paths and the default period.
bool create_service_instance(Lwm2mClient& client, int32_t object, int32_t instance) {
  objects::register_instance_terminate(object);
  {
    const kvax::ScopedLock lock(agent::myMtxAgentObjInit);
    if (!lock) {
      LWM2M_ERROR("Not able to get the mutex to init the %d object", static_cast<int>(object));
      return false;
    }
    objects::InstanceData* record = objects::varlo_lwm2m_mgmt_get_instance_data(
        &client, object, instance, nullptr, objects::kCreate);
    if (!record) {
      LWM2M_ERROR("unable to manage internal data. HEAP error");
      return false;
    }
    if (!record->state) record->state = kvax::try_make_unique<ServiceManagement>();
    if (!record->state) {
      LWM2M_ERROR("Not able to manage myData. HEAP ERR");
      objects::varlo_lwm2m_mgmt_remove_instance(&client, nullptr, object, instance);
      return false;
    }
  }
  const Path path{object, instance};
  if (Lwm2mClient_CheckPath(client, path) != Result::kSuccess &&
      Lwm2mClient_AddObjectInstance(client, path) != Result::kSuccess) {
    objects::varlo_lwm2m_mgmt_remove_instance(&client, nullptr, object, instance);
    return false;
  }
  bool whole = true;
  for (int32_t k = 0; k < static_cast<int32_t>(kCriticalSlots); ++k) {
    whole &= succeeded(
        Lwm2mClient_Write(client, path.child(kCriticalResource).child(k), std::string_view()));
  }
  return whole && Lwm2mClient_Write(client, path.child(kPeriodResource),
                                    ValueView::of(int64_t{kDefaultPeriod})) == Code::kChanged;
}

}  // namespace

bool define_service_management(Lwm2mClient& client) {
  objects::ObjectData* record =
      objects::varlo_lwm2m_mgmt_get_object_data(&client, kServiceManagementObject, objects::kCreate,
                                                kSingleInstance, objects::ObjectKind::kVendor);
  if (!record || Lwm2mClient_DefineObject(client, kServiceManagement) != Result::kSuccess) {
    LWM2M_ERROR("Not able to create the resources for %d object", kServiceManagementObject);
    return false;
  }
  record->creator = create_service_instance;
  objects::register_instance_creation(kServiceManagementObject);
  if (!create_service_instance(client, kServiceManagementObject, 0)) {
    LWM2M_ERROR("Not able to create the resources for %d object", kServiceManagementObject);
    return false;
  }
  return true;
}

void unload_service_management(Lwm2mClient& client) {
  objects::varlo_lwm2m_mgmt_remove_object(&client, nullptr, kServiceManagementObject);
}

void poll_observations(Lwm2mClient& client) {
  const uint32_t* period = observation_period();
  if (!period || *period < kMinimumPeriod) return;
  const objects::ClientData* data =
      objects::varlo_lwm2m_mgmt_get_client_data(&client, objects::kCreate);
  objects::AppContext* context = data ? data->context : nullptr;
  if (!context) return;
  const int64_t now_s = lwm2m_rtc_time_ms() / kMsPerSecond;
  if (now_s - context->last_poll_s < kPollSpacingSeconds) return;
  const uint32_t every = *period / 2;
  if (agent::polling_cycle() % every == 0) {
    Lwm2mClient_NotifyAllChanged(client);
  } else if (const ServiceManagement* state = find_state(client, 0)) {
    for (const Path& path : state->critical) {
      if (path.object == kNoId || is_dynamic_object(&client, path.object)) continue;
      Lwm2mClient_NotifyChanged(client, path.up_to(Level::kResource));
    }
  }
  context->last_poll_s = now_s;
}

}  // namespace lwm2m::xml

#include "lwm2m/xml/service_mgmt.h"

#include <array>
#include <cstdio>
#include <utility>

#include "kvax/gnss.h"
#include "kvax/os/heap.h"
#include "kvax/os/sync.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/common/clock.h"
#include "lwm2m/common/log.h"
#include "lwm2m/xml/dynamic_object.h"

namespace lwm2m::xml {
namespace {

constexpr size_t kServiceCount = 3;
constexpr size_t kCriticalSlots = 10;
constexpr size_t kMaxClients = 4;
constexpr size_t kMaxWriteSize = 255;
constexpr uint32_t kDefaultPeriod = 1800;
constexpr uint32_t kMinimumPeriod = 2;
constexpr size_t kMinPeriodSize = 2;
constexpr int64_t kPollSpacingSeconds = 2;
constexpr int32_t kMaxPathId = 0xFFFE;

enum class Service : uint8_t { kGnss, kUrcOutput, kRequiredInformation };

struct ServiceRecord {
  uint8_t enabled = 0;
  int32_t status = 0;
};

struct ServiceManagement {
  Lwm2mClient* client = nullptr;
  std::array<ServiceRecord, kServiceCount> services = {};
  std::array<Path, kCriticalSlots> critical = {};  // Object kNoId: empty.
  KVAX_GNSS_HANDLE gnss = nullptr;
  bool urc_output = false;
  int64_t last_poll_s = 0;
  uint32_t poll_cycle = 0;
};

// Two agents may start at once.
kvax::StaticMutex states_lock;
std::array<kvax::UniquePtr<ServiceManagement>, kMaxClients> states;

ServiceManagement* find_state(const Lwm2mClient* client) {
  for (auto& one : states) {
    if (one && one->client == client) return one.get();
  }
  return nullptr;
}

uint32_t* observation_period() {
  agent::Lwm2mClientConfig* config = agent::client_config();
  return config ? &config->polling_period : nullptr;
}

// The location objects read the fixes from the modem themselves; this only keeps them coming.
void ignore_fix(void*, uint32_t, uint32_t, void*, void*) {}

bool open_gnss(ServiceManagement& state) {
  if (state.gnss) return true;
  if (kvax_gnss_init(&state.gnss, ignore_fix, nullptr) != KVAX_SUCCESS) {
    state.gnss = nullptr;
    return false;
  }
  if (kvax_gnss_enable(state.gnss, KVAX_GNSS_POSITION_SERVICE) == KVAX_SUCCESS) return true;
  kvax_gnss_deinit(std::exchange(state.gnss, nullptr));
  return false;
}

bool switch_gnss(ServiceManagement& state, bool on) {
  open_gnss(state);
  const bool done =
      state.gnss && (on ? kvax_gnss_start(state.gnss) : kvax_gnss_stop(state.gnss)) == KVAX_SUCCESS;
  if (!done) LWM2M_ERROR(on ? "unable to start gnss service" : "unable to stop gnss service");
  return done;
}

bool switch_service(ServiceManagement& state, Service service, bool on) {
  switch (service) {
    case Service::kGnss:
      return switch_gnss(state, on);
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

Code write_enable(const Call& call, ValueView value) {
  if (value.size() >= kMaxWriteSize) {
    LWM2M_ERROR("invalid input length: (%d)", static_cast<int>(value.size()));
    return Code::kInternalError;
  }
  const auto k = static_cast<size_t>(call.path.resource_instance);
  if (k >= kServiceCount) {
    LWM2M_ERROR("failed while accessing the service details");
    return Code::kInternalError;
  }
  const auto enable = value.integer();
  if (!enable || (*enable != 0 && *enable != 1)) {
    LWM2M_ERROR("invalid enable value: (%d)", enable ? static_cast<int>(*enable) : -1);
    return Code::kInternalError;
  }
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
Code write_period(const Call&, ValueView value) {
  uint32_t* period = observation_period();
  const auto integer = value.integer();
  if (!period || value.size() < kMinPeriodSize || value.size() >= kMaxWriteSize || !integer ||
      *integer < 0) {
    LWM2M_ERROR("invalid param");
    return Code::kInternalError;
  }
  *period = static_cast<uint32_t>(*integer);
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

Code write_critical(const Call& call, ValueView value) {
  LWM2M_DEBUG("ServiceMgmt_CriticalObsMgmt");
  const auto k = static_cast<size_t>(call.path.resource_instance);
  if (k >= kCriticalSlots || value.size() >= kMaxWriteSize) return Code::kInternalError;
  Path& slot = state(call).critical[k];
  if (value.empty()) {
    slot = {};
    return Code::kChanged;
  }
  util::FixedText<kMaxWriteSize> text;
  text.assign(value.text());
  unsigned ids[3];
  if (std::sscanf(text.c_str(), "/%5u/%5u/%5u", &ids[0], &ids[1], &ids[2]) != 3 || ids[0] < 1 ||
      ids[0] > kMaxPathId || ids[1] > kMaxPathId || ids[2] > kMaxPathId) {
    LWM2M_ERROR("invalid param");
    return Code::kInternalError;
  }
  slot = {static_cast<int32_t>(ids[0]), static_cast<int32_t>(ids[1]), static_cast<int32_t>(ids[2]),
          0};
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
     {.read = read_enable, .write = write_enable}},
    {1, "Service Status", ResourceType::kInteger, kThreeServices, kRead, {.read = read_status}},
    {2,
     "External Observations Period",
     ResourceType::kInteger,
     kMandatory,
     kReadWrite,
     {.read = read_period, .write = write_period}},
    {3,
     "Critical Observations",
     ResourceType::kString,
     kCriticalPaths,
     kReadWrite,
     {.read = read_critical, .write = write_critical}},
};

constexpr ObjectSpec kServiceManagement = {kServiceManagementObject,
                                           "Varlo Services Management",
                                           kMandatory,
                                           kResources,
                                           {.delete_instance = delete_instance}};

// The client's state, made on first use: every agent polls, only the maker's has the object.
ServiceManagement* state_for(Lwm2mClient& client) {
  const kvax::ScopedLock lock(states_lock);
  if (ServiceManagement* known = find_state(&client)) return known;
  for (auto& one : states) {
    if (one) continue;
    one = kvax::try_make_unique<ServiceManagement>();
    if (!one) return nullptr;
    one->client = &client;
    return one.get();
  }
  return nullptr;
}

}  // namespace

bool define_service_management(Lwm2mClient& client) {
  ServiceManagement* state = state_for(client);
  if (!state) {
    LWM2M_ERROR("Not able to create the resources for %d object", kServiceManagementObject);
    return false;
  }
  const Path instance{kServiceManagementObject, 0};
  if (Lwm2mClient_DefineObject(client, kServiceManagement, state) != Result::kSuccess ||
      Lwm2mClient_AddObjectInstance(client, instance) != Result::kSuccess) {
    LWM2M_ERROR("Not able to create the resources for %d object", kServiceManagementObject);
    return false;
  }
  return Lwm2mClient_Write(client, instance.child(2), ValueView::of(int64_t{kDefaultPeriod})) ==
         Code::kChanged;
}

void unload_service_management(Lwm2mClient& client) {
  const kvax::ScopedLock lock(states_lock);
  for (auto& one : states) {
    if (!one || one->client != &client) continue;
    if (one->gnss) kvax_gnss_deinit(one->gnss);
    one.reset();
  }
}

void poll_observations(Lwm2mClient& client) {
  const uint32_t* period = observation_period();
  if (!period || *period < kMinimumPeriod) return;
  ServiceManagement* state = state_for(client);
  if (!state) return;
  const int64_t now_s = lwm2m_rtc_time_ms() / kMsPerSecond;
  if (now_s - state->last_poll_s < kPollSpacingSeconds) return;
  const uint32_t every = *period / 2;
  if (state->poll_cycle++ % every == 0) {
    Lwm2mClient_NotifyAllChanged(client);
  } else {
    for (const Path& path : state->critical) {
      if (path.object == kNoId || is_dynamic_object(&client, path.object)) continue;
      Lwm2mClient_NotifyChanged(client, path.up_to(Level::kResource));
    }
  }
  state->last_poll_s = now_s;
}

}  // namespace lwm2m::xml

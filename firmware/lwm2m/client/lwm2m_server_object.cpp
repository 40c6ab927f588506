#include <cctype>

#include "lwm2m/client/fields.h"
#include "lwm2m/client/registration.h"

namespace lwm2m {
namespace {

using namespace server;
using Entry = Lwm2mServerEntry;
using Handlers = EntryHandlers<Entry, &Lwm2mCoreContext::servers>;

constexpr uint32_t kShortestLifetime = 12;

// The carrier's resource takes the bit after those of the standard ones.
uint16_t written_bit(int32_t resource) {
  return 1 << std::min<int32_t>(resource, kUpdateTrigger + 1);
}

template <auto kSet>
Code write_and_note(Entry& entry, const Call& call, ValueView value) {
  const Code code = kSet(entry, call, value);
  if (!succeeded(code)) return code;
  entry.written |= written_bit(call.path.resource);
  if (call.path.resource == kBinding) {
    CORE_DEBUG("Server write: /%d/%d/%d/%d=%s\n", IDS4(call.path), entry.binding.c_str());
  } else {
    CORE_DEBUG("Server write: /%d/%d/%d/%d=%d\n", IDS4(call.path),
               static_cast<int>(value.integer().value_or(0)));
  }
  return code;
}

// A setting is checked alone: a check that looked at other settings would see them as they were
// before the payload.
template <auto kField, auto kSet = Handlers::set<kField>, auto kCheck = kSet>
constexpr ResourceHandlers setting() {
  ResourceHandlers handlers = Handlers::field<kField, write_and_note<kSet>>();
  handlers.check = Handlers::check_on_copy<kCheck>;
  return handlers;
}

Code write_lifetime(Entry& entry, const Call& call, ValueView value) {
  uint32_t lifetime = 0;
  if (!succeeded(write_field(lifetime, value)) ||
      lifetime < lifetime_lower_bound(core_of(call).settings)) {
    return Code::kBadRequest;
  }
  entry.lifetime = lifetime;
  schedule_update(entry, kSendLifetime);
  return Code::kChanged;
}

bool periods_agree(int32_t min, int32_t max) { return max == kNoMaxPeriod || min <= max; }

// A default period is taken only while the minimum stays at most the maximum.
template <bool kMinimum>
Code write_period(Entry& entry, const Call&, ValueView value) {
  int32_t period = 0;
  if (!succeeded(write_field(period, value))) return Code::kBadRequest;
  const int32_t min = kMinimum ? period : entry.default_min_period;
  const int32_t max = kMinimum ? entry.default_max_period : period;
  if (!periods_agree(min, max)) {
    return CORE_REFUSAL(
        kBadRequest,
        kMinimum
            ? "Set server object %d default minimum period greater than default maximum period\n"
            : "Set server object %d default maximum period smaller than default minimum period\n",
        entry.instance);
  }
  entry.default_min_period = min;
  entry.default_max_period = max;
  return Code::kChanged;
}

// The modes that a client of this version may be asked for. The binding goes into the query of a
// Register, where anything else could add parameters or name a transport that there is not.
constexpr std::string_view kBindingModes[] = {"U", "UQ", "S", "SQ", "US", "UQS"};

bool is_binding_mode(std::string_view binding) {
  // Left empty, a Register leaves the binding out and the server takes its default.
  return binding.empty() || std::find(std::begin(kBindingModes), std::end(kBindingModes),
                                      binding) != std::end(kBindingModes);
}

Code write_binding(Entry& entry, const Call&, ValueView value) {
  const std::string_view binding = util::field_text(value.bytes());
  if (!is_binding_mode(binding)) return Code::kBadRequest;
  const Code code = write_field(entry.binding, binding);
  if (succeeded(code)) schedule_update(entry, kSendBinding);
  return code;
}

Code read_carrier(Entry& entry, const Call& call, Value& out) {
  switch (call.path.resource_instance) {
    case kIsRegistered:
      CORE_DEBUG("Reading VZW custom isRegistered\n");
      return out.set_integer(entry.carrier_is_registered);
    case kHoldOffTimer:
      CORE_DEBUG("Reading VZW custom server/HoldOffTimer\n");
      return out.set_integer(entry.carrier_hold_off);
    default:
      return Code::kNotFound;
  }
}

Code write_carrier(Entry& entry, const Call& call, ValueView value) {
  switch (call.path.resource_instance) {
    case kIsRegistered:
      CORE_DEBUG("Writing VZW custom server/IsRegistered\n");
      return write_field(entry.carrier_is_registered, value);
    case kHoldOffTimer:
      CORE_DEBUG("VZW custom server/ClientHoldOffTimer SHOULD not be written\n");
      return write_field(entry.carrier_hold_off, value);
    default:
      return Code::kNotFound;
  }
}

Code disable(Entry& entry, const Call& call, util::Bytes) {
  CORE_INFO("Disable triggered for server %d\n", entry.short_server_id);
  suspend(core_of(call), entry);
  return Code::kOk;
}

Code trigger_update(Entry& entry, const Call&, util::Bytes) {
  CORE_INFO("Registration Update triggered for server %d\n", entry.short_server_id);
  entry.update_due = true;
  // Changes that wait behind an unanswered Update would otherwise never reach the server.
  if (entry.state == RegistrationState::Registered) entry.next_update = 0;
  return Code::kOk;
}

Code AddServerObject(const Call& call) {
  CORE_DEBUG("AddServerObject /x/%d", call.path.instance);
  CORE_DEBUG("Creating server object instance /%d/%d\n", IDS2(call.path));
  Settings& settings = core_of(call).settings;
  settings.dm_lifetime = std::max(settings.dm_lifetime, lifetime_lower_bound(settings));
  Entry entry{.instance = call.path.instance,
              .default_min_period = settings.dm_default_min_period,
              .default_max_period = settings.dm_default_max_period};
  if (core_of(call).servers.push_back(entry)) return Code::kCreated;
  return CORE_REFUSAL(kInternalError, "Failed to allocate memory for server object (instance %d)\n",
                      call.path.instance);
}

Code Lwm2mServer_ObjectDeleteHandler(const Call& call) {
  return erase_entry(core_of(call).servers, call);
}

using enum ResourceType;

// clang-format off
constexpr ResourceSpec kResources[] = {
    {kShortServerId, "ShortServerID", kInteger, kMandatory, kRead,
     setting<&Entry::short_server_id>()},
    {kLifetime, "Lifetime", kInteger, kMandatory, kReadWrite,
     setting<&Entry::lifetime, write_lifetime>()},
    {kDefaultMinPeriod, "DefaultMinimumPeriod", kInteger, kMandatory, kReadWrite,
     setting<&Entry::default_min_period, write_period<true>,
             Handlers::set<&Entry::default_min_period>>()},
    {kDefaultMaxPeriod, "DefaultMaximumPeriod", kInteger, kMandatory, kReadWrite,
     setting<&Entry::default_max_period, write_period<false>,
             Handlers::set<&Entry::default_max_period>>()},
    {kDisable, "Disable", kNone, kOptional, kExecute,
     Handlers::action<disable>()},
    {kDisableTimeout, "DisableTimeout", kInteger, kOptional, kReadWrite,
     setting<&Entry::disable_timeout>()},
    {kNotificationStoring, "NotificationStoringWhenDisabledorOffline", kBoolean, kMandatory,
     kReadWrite, setting<&Entry::notification_storing>()},
    {kBinding, "Binding", kString, kMandatory, kReadWrite,
     setting<&Entry::binding, write_binding>()},
    {kUpdateTrigger, "RegistrationUpdateTrigger", kNone, kMandatory, kExecute,
     Handlers::action<trigger_update>()},
};

// Without a create handler, so that both of its instances exist from the start.
constexpr ResourceSpec kCarrierResource =
    {kCarrier, "CustomVZWResource", kInteger, {2, 2}, kReadWrite,
     {.read = Handlers::with_entry<read_carrier, Value&>,
      .write = Handlers::with_entry<write_and_note<write_carrier>, ValueView>,
      .check = Handlers::check_on_copy<write_carrier>}};
// clang-format on

constexpr ObjectSpec kObject = {kServerObject,
                                "LWM2MServer",
                                {1, kUnlimited},
                                kResources,
                                {AddServerObject, Lwm2mServer_ObjectDeleteHandler}};

}  // namespace

uint32_t lifetime_lower_bound(const Settings& settings) {
  return std::max(settings.dm_lifetime_lower_bound, kShortestLifetime);
}

bool define_server_object(Lwm2mCoreContext& core) {
  return define_object(core, kObject, nullptr) == Result::kSuccess &&
         (core.settings.profile != Profile::kVzw ||
          core.registry.define_resource(kServerObject, kCarrierResource) == Result::kSuccess);
}

WrittenResources Lwm2mServer_TakeWrittenResources(Lwm2mCoreContext& core, int32_t instance) {
  WrittenResources written;
  Entry* entry = Handlers::find({core.client, {kServerObject, instance}});
  if (!entry) return written;
  for (const Lwm2mResourceDefinition& resource : core.registry.object(kServerObject)->resources) {
    if (entry->written & written_bit(resource.id)) written.ids[written.count++] = resource.id;
  }
  entry->written = 0;
  return written;
}

Entry* find_server(Lwm2mCoreContext& core, uint16_t short_server_id) {
  return core.servers.find_if(
      [&](const Entry& entry) { return entry.short_server_id == short_server_id; });
}

bool is_registered(Lwm2mCoreContext& core, uint16_t short_server_id) {
  const Entry* entry = find_server(core, short_server_id);
  return entry && entry->is_registered();
}

}  // namespace lwm2m

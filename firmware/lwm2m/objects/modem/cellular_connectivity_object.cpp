// Cellular Network connectivity (10): the SMS centre, the radio-off window, power saving and
// eDRX, and the names of the activated APN profiles.

// The three objects' lines carry one name in the trace, as they always have.
#define LWM2M_LOG_SOURCE "connectivity_objects.cpp"

#include "lwm2m/objects/modem/connectivity_parts.h"

#include "kvax/os/timer.h"
#include "lwm2m/common/log.h"

namespace lwm2m::objects::connectivity {
namespace {

using enum ResourceType;
using enum Code;

constexpr int32_t kPsmTimerResource = 4;
constexpr int32_t kEdrxWbS1Resource = 8;

constexpr int32_t kActiveProfilesResource = 11;
constexpr uint32_t kMaxDisableRadioMinutes = 0xFFFF;
// The radio goes off this long after the write, so that its answer can still leave.
constexpr uint32_t kDisableRadioDelayMs = 4000;
constexpr uint32_t kMinPeriodicTimer = 600;
constexpr uint32_t kMaxPeriodicTimer = 85708800;
constexpr uint32_t kMinActiveTimer = 2;
constexpr uint32_t kMaxActiveTimer = 1860;
constexpr int64_t kPsmAndEdrx = 3;
constexpr int64_t kPsmBit = 1;
constexpr int64_t kEdrxBit = 2;
constexpr size_t kEdrxSize = 1;

// The eDRX code of the access technology that the modem reports, for LTE-M and NB-IoT only.
std::optional<uint8_t> edrx_code_of(std::optional<uint8_t> technology) {
  if (technology == KVAX_NET_RAT_LTE_M1) return KVAX_NET_EDRX_LTE_M1;
  if (technology == KVAX_NET_RAT_LTE_NB1) return KVAX_NET_EDRX_LTE_NB1;
  return std::nullopt;
}

uint8_t edrx_code_of_resource(int32_t resource) {
  return resource == kEdrxWbS1Resource ? KVAX_NET_EDRX_LTE_M1 : KVAX_NET_EDRX_LTE_NB1;
}

// The one radio-off request that waits for its write's answer to leave, for the whole module.
struct PendingRadioOff {
  kvax::StaticMutex lock;
  kvax::Timer timer;
  ConnectivityHost* host = nullptr;
  uint16_t minutes = 0;
};
PendingRadioOff pending_radio_off;

void apply_pending_radio_off() {
  const kvax::ScopedLock lock(pending_radio_off.lock);
  ConnectivityHost* host = std::exchange(pending_radio_off.host, nullptr);
  if (!lock || host == nullptr) {
    LWM2M_ERROR("Varlo_CellNetConnObject_DisableRadioPeriod_cb parameters error: h: %p, arg: %p",
                static_cast<void*>(pending_radio_off.timer.handle()), static_cast<void*>(host));
    return;
  }
  if (!host->set_disable_radio_period(pending_radio_off.minutes)) {
    LWM2M_ERROR(
        "Varlo_CellNetConnObject_DisableRadioPeriod_cb failed to set disable radio period!");
  }
}

bool schedule_radio_off(ConnectivityHost& host, uint16_t minutes) {
  const kvax::ScopedLock lock(pending_radio_off.lock);
  if (!lock) return false;
  kvax::Timer& timer = pending_radio_off.timer;
  if (!timer && !timer.create<apply_pending_radio_off>({.name = "RadioOff"})) return false;
  pending_radio_off.host = &host;
  pending_radio_off.minutes = minutes;
  if (timer.start(kvax::ms_to_ticks(kDisableRadioDelayMs))) return true;
  pending_radio_off.host = nullptr;
  return false;
}

// A window that is cancelled, or whose agent goes away, must not open later.
void cancel_radio_off(const ConnectivityHost* host) {
  const kvax::ScopedLock lock(pending_radio_off.lock);
  if (host == nullptr || pending_radio_off.host != host) return;
  pending_radio_off.timer.stop();
  pending_radio_off.host = nullptr;
}

Code read_sms_centre(const Call& call, Value& out) {
  const auto centre = objects_of(call).modem.sms_centre();
  return centre ? out.set_text(*centre) : kInternalError;
}

Code read_disable_radio_period(const Call& call, Value& out) {
  ConnectivityHost* host = objects_of(call).host;
  return host ? out.set_integer(host->disable_radio_period()) : kInternalError;
}

Code read_psm_timer(const Call& call, Value& out) {
  ModemLink& modem = objects_of(call).modem;
  return set_or_fail(out, call.path.resource == kPsmTimerResource ? modem.psm_periodic_timer()
                                                                  : modem.psm_active_timer());
}

Code read_edrx(const Call& call, Value& out) {
  const auto setting = objects_of(call).modem.edrx(edrx_code_of_resource(call.path.resource));
  if (!setting) return kInternalError;
  return out.set_bytes(util::Bytes(&setting->value, kEdrxSize));
}

bool all_entries_read(const ConnectivityObjects& objects) {
  for (size_t i = 0; i < objects.active_profile_count; ++i) {
    if (objects.active_profiles[i].valid) return false;
  }
  return true;
}

void reset_active_profiles(ConnectivityObjects& objects) {
  objects.active_profiles = {};
  objects.active_profile_count = 0;
}

bool is_profile_enabled(ConnectivityObjects& objects, int32_t instance) {
  return objects.modem.is_active(static_cast<uint8_t>(instance));
}

// One entry per APN profile, the enabled ones first; every entry may be read once.
bool rebuild_active_profiles(const Call& call, ConnectivityObjects& objects) {
  reset_active_profiles(objects);
  std::array<int32_t, kMaxApnProfiles> ids;
  const auto profiles = Lwm2mClient_GetObjectInstanceIds(call.client, kApnProfileObject, ids);
  const size_t slots =
      Lwm2mClient_GetResourceInstanceCount(call.client, call.path.up_to(Level::kResource));
  if (!profiles || profiles->empty() || slots < profiles->size()) return false;
  size_t enabled = 0;
  for (const int32_t instance : *profiles) {
    if (is_profile_enabled(objects, instance)) {
      objects.active_profiles[enabled++].link = {kApnProfileObject, instance};
    }
  }
  objects.active_profile_count = profiles->size();
  for (size_t i = 0; i < objects.active_profile_count; ++i) objects.active_profiles[i].valid = true;
  return true;
}

Code read_active_profile(const Call& call, Value& out) {
  ConnectivityObjects& objects = objects_of(call);
  const auto fail = [&objects] {
    reset_active_profiles(objects);
    return kInternalError;
  };
  if (all_entries_read(objects) && !rebuild_active_profiles(call, objects)) return fail();
  const auto index = static_cast<size_t>(call.path.resource_instance);
  if (index >= Lwm2mClient_GetResourceInstanceCount(call.client, call.path.up_to(Level::kResource)))
    return fail();
  if (index >= objects.active_profile_count) return out.set_link({0, 0});
  ConnectivityObjects::ActiveProfile& entry = objects.active_profiles[index];
  if (!entry.valid) return fail();
  entry.valid = false;
  return out.set_link(entry.link);
}

Code read_power_saving_modes(const Call& call, Value& out) {
  const bool supported = edrx_code_of(objects_of(call).modem.radio_technology()).has_value();
  return out.set_integer(supported ? kPsmAndEdrx : 0);
}

Code read_active_power_saving_modes(const Call& call, Value& out) {
  ModemLink& modem = objects_of(call).modem;
  const auto code = edrx_code_of(modem.radio_technology());
  if (!code) return kInternalError;
  const auto psm = modem.psm_enabled();
  const auto edrx = modem.edrx(*code);
  if (!psm || !edrx) return kInternalError;
  return out.set_integer((*psm ? kPsmBit : 0) | (edrx->enabled ? kEdrxBit : 0));
}

bool write_disable_radio_period(ConnectivityObjects& objects, int64_t minutes) {
  if (minutes == 0) {
    cancel_radio_off(objects.host);
    return objects.host->set_disable_radio_period(0);
  }
  return schedule_radio_off(*objects.host, static_cast<uint16_t>(minutes));
}

bool in_range(int64_t value, uint32_t low, uint32_t high) {
  return value == 0 || (value >= low && value <= high);
}

// The value changes; whether eDRX is on does not.
bool write_edrx(ModemLink& modem, uint8_t code, ValueView value) {
  const auto current = modem.edrx(code);
  if (!current || !modem.set_edrx(code, value.bytes()[0], true)) return false;
  return current->enabled || modem.set_edrx(code, value.bytes()[0], false);
}

bool write_active_power_saving_modes(ModemLink& modem, int64_t modes) {
  const auto code = edrx_code_of(modem.radio_technology());
  if (!code) return false;
  const auto psm = modem.psm_enabled();
  const auto edrx = modem.edrx(*code);
  if (!psm || !edrx) return false;
  const bool want_psm = (modes & kPsmBit) != 0;
  const bool want_edrx = (modes & kEdrxBit) != 0;
  if (want_psm != *psm && !modem.set_psm_enabled(want_psm)) return false;
  return want_edrx == edrx->enabled || modem.set_edrx(*code, edrx->value, want_edrx);
}

// What the modem would not be asked for at all. The client asks this before the write: only the
// modem can fail after it.
bool takes_cellular(const ConnectivityObjects& objects, int32_t resource, ValueView value) {
  const auto number = value.integer();
  switch (resource) {
    case 0:
      return value.size() <= KVAX_SMS_MAX_SCA;
    case 1:
      return objects.host && number && *number >= 0 && *number <= kMaxDisableRadioMinutes;
    case 4:
      return number && in_range(*number, kMinPeriodicTimer, kMaxPeriodicTimer);
    case 5:
      return number && in_range(*number, kMinActiveTimer, kMaxActiveTimer);
    case 8:
    case 9:
      return value.size() == kEdrxSize;
    case 14:
      return number.has_value();
    default:
      return false;
  }
}

Code check_cellular(const Call& call, ValueView value) {
  const bool taken =
      value.size() < kMaxWrittenSize && takes_cellular(objects_of(call), call.path.resource, value);
  return taken ? kOk : kInternalError;
}

Code write_cellular(const Call& call, ValueView value) {
  ConnectivityObjects& objects = objects_of(call);
  ModemLink& modem = objects.modem;
  const int32_t resource = call.path.resource;
  const auto number = value.integer();
  bool done = false;
  switch (resource) {
    case 0:
      done = modem.set_sms_centre(value.text());
      break;
    case 1:
      done = write_disable_radio_period(objects, *number);
      break;
    case 4:
      done = modem.set_psm_periodic_timer(static_cast<uint32_t>(*number));
      break;
    case 5:
      done = modem.set_psm_active_timer(static_cast<uint32_t>(*number));
      break;
    case 8:
    case 9:
      done = write_edrx(modem, edrx_code_of_resource(resource), value);
      break;
    case 14:
      done = write_active_power_saving_modes(modem, *number);
      break;
    default:
      break;
  }
  return done ? kChanged : kInternalError;
}

Code delete_cellular_instance(const Call& call) {
  LWM2M_INFO("CellNetConn Delete Instance %d Required.", call.path.instance);
  reset_active_profiles(objects_of(call));
  return kDeleted;
}

Code accept_resource_instance(const Call&) { return kCreated; }
// The set-up writes the slots of the names into being; their values are made at each read.
Code make_active_profile_slot(const Call&, ValueView) { return kOk; }

constexpr Multiplicity kActiveProfileSlots = {1, kMaxApnProfiles};
constexpr ResourceSpec kCellularResources[] = {
    {0,
     "SMSC address",
     kString,
     kOptional,
     kReadWrite,
     {.read = read_sms_centre, .write = write_cellular, .check = check_cellular}},
    {1,
     "Disable radio period",
     kInteger,
     kOptional,
     kReadWrite,
     {.read = read_disable_radio_period, .write = write_cellular, .check = check_cellular}},
    {4,
     "PSM Timer",
     kInteger,
     kOptional,
     kReadWrite,
     {.read = read_psm_timer, .write = write_cellular, .check = check_cellular}},
    {5,
     "Active Timer",
     kInteger,
     kOptional,
     kReadWrite,
     {.read = read_psm_timer, .write = write_cellular, .check = check_cellular}},
    {8,
     "eDRX parameters for WB-S1 mode",
     kOpaque,
     kOptional,
     kReadWrite,
     {.read = read_edrx, .write = write_cellular, .check = check_cellular}},
    {9,
     "eDRX parameters for NB-S1 mode",
     kOpaque,
     kOptional,
     kReadWrite,
     {.read = read_edrx, .write = write_cellular, .check = check_cellular}},
    {kActiveProfilesResource,
     "Activated Profile Names",
     kObjectLink,
     kActiveProfileSlots,
     kRead,
     {.read = read_active_profile,
      .write = make_active_profile_slot,
      .create = accept_resource_instance}},
    {13, "Power Saving Modes", kInteger, kOptional, kRead, {.read = read_power_saving_modes}},
    {14,
     "Active Power Saving Modes",
     kInteger,
     kOptional,
     kReadWrite,
     {.read = read_active_power_saving_modes, .write = write_cellular, .check = check_cellular}},
};
constexpr ObjectSpec kCellularObject = {kCellularConnectivityObject,
                                        "Cellular Network connectivity",
                                        {0, 1},
                                        kCellularResources,
                                        {.delete_instance = delete_cellular_instance}};
constexpr int32_t kCellularOptionals[] = {0, 4, 5, 8, 9, 13, 14};
constexpr int32_t kDisableRadioResource = 1;

}  // namespace

Result define_cellular(Lwm2mClient& client, ConnectivityObjects& objects) {
  Result result = Lwm2mClient_DefineObject(client, kCellularObject, &objects);
  if (result == Result::kSuccess)
    result = add_instance(client, {kCellularConnectivityObject, 0}, kCellularOptionals);
  if (result == Result::kSuccess && objects.host &&
      Lwm2mClient_CheckPath(client, {kCellularConnectivityObject, 0, kDisableRadioResource}) !=
          Result::kSuccess) {
    result =
        Lwm2mClient_AddResource(client, {kCellularConnectivityObject, 0, kDisableRadioResource});
  }
  // As many names as there are profiles to name.
  std::array<int32_t, kMaxApnProfiles> ids;
  const auto profiles = Lwm2mClient_GetObjectInstanceIds(client, kApnProfileObject, ids);
  const size_t wanted = profiles ? profiles->size() : 1;
  const Path names = {kCellularConnectivityObject, 0, kActiveProfilesResource};
  for (size_t i = Lwm2mClient_GetResourceInstanceCount(client, names);
       result == Result::kSuccess && i < wanted; ++i) {
    const Code made = Lwm2mClient_Write(client, names.child(static_cast<int32_t>(i)),
                                        ValueView::of(ObjectLink{0, 0}));
    if (!succeeded(made)) result = Result::kCreateFailed;
  }
  return result;
}

void end_radio_off(const ConnectivityHost* host) {
  cancel_radio_off(host);
  // The last client lets the module's timer go, so that nothing of it outlives the objects.
  const kvax::ScopedLock lock(pending_radio_off.lock);
  if (lock && pending_radio_off.host == nullptr) pending_radio_off.timer.reset();
}

}  // namespace lwm2m::objects::connectivity

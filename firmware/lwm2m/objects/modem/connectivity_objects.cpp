#include "lwm2m/objects/modem/connectivity_objects.h"

#include "kvax/os/timer.h"
#include "lwm2m/client/client.h"
#include "lwm2m/common/log.h"

namespace lwm2m::objects {
namespace {

using enum ResourceType;
using enum Code;

// Values of 255 bytes and more never reach a resource of these objects.
constexpr size_t kMaxWrittenSize = 255;

// ---- Connectivity Monitoring

constexpr int64_t kBearerLte = 6;
constexpr int64_t kAvailableLte = 6;
// The APN classes that the instances of resources 7 and 30000 stand for.
constexpr uint8_t kApnClassOfInstance[] = {2, 3, 6};
constexpr uint8_t kOperatorApnClass = 3;
constexpr int32_t kApnResource = 7;
constexpr int32_t kPsmTimerResource = 4;
constexpr int32_t kEdrxWbS1Resource = 8;
constexpr int32_t kLacTacResource = 28000;
constexpr int32_t kOperatorApnResource = 30000;

// The VZW profile reports signal and quality on the scales of its own tables.
int64_t vzw_signal_strength(int32_t dbm) {
  constexpr int32_t kFloor = -110;
  constexpr int32_t kCeiling = -47;
  constexpr int32_t kOffset = 111;
  constexpr int64_t kBest = 64;
  if (dbm < kFloor) return 0;
  return dbm < kCeiling ? dbm + kOffset : kBest;
}

int64_t vzw_link_quality(int32_t quality) {
  constexpr int32_t kFloor = -19;
  constexpr int32_t kCeiling = -3;
  constexpr int32_t kScale = 16;
  constexpr int32_t kOffset = 319;
  constexpr int64_t kBest = 255;
  if (quality < kFloor) return 0;
  return quality < kCeiling ? quality * kScale + kOffset : kBest;
}

ConnectivityObjects& objects_of(const Call& call) { return call.context_as<ConnectivityObjects>(); }

template <typename T>
Code set_or_fail(Value& out, const std::optional<T>& value) {
  return value ? out.set_integer(static_cast<int64_t>(*value)) : kInternalError;
}

Code read_bearer(const Call&, Value& out) { return out.set_integer(kBearerLte); }

Code read_available_network(const Call& call, Value& out) {
  if (call.path.resource_instance != 0) return kInternalError;
  return out.set_integer(kAvailableLte);
}

Code read_signal_strength(const Call& call, Value& out) {
  ConnectivityObjects& objects = objects_of(call);
  const auto dbm = objects.modem.signal_strength();
  if (!dbm) return kInternalError;
  return out.set_integer(objects.profile == Profile::kVzw ? vzw_signal_strength(*dbm) : *dbm);
}

Code read_link_quality(const Call& call, Value& out) {
  ConnectivityObjects& objects = objects_of(call);
  const auto quality = objects.modem.link_quality();
  if (!quality) return kInternalError;
  return out.set_integer(objects.profile == Profile::kVzw ? vzw_link_quality(*quality) : *quality);
}

Code read_ip_address(const Call& call, Value& out) {
  ConnectivityObjects& objects = objects_of(call);
  const auto address = objects.modem.own_address(objects.apn_class);
  if (!address) return kInternalError;
  return out.set_text(*address);
}

Code read_cell_id(const Call& call, Value& out) {
  return set_or_fail(out, objects_of(call).modem.cell_id());
}
Code read_mnc(const Call& call, Value& out) {
  return set_or_fail(out, objects_of(call).modem.mnc());
}
Code read_mcc(const Call& call, Value& out) {
  return set_or_fail(out, objects_of(call).modem.mcc());
}
Code read_area_code(const Call& call, Value& out) {
  return set_or_fail(out, objects_of(call).modem.area_code());
}

std::optional<uint8_t> apn_class_of(const Call& call) {
  const auto instance = static_cast<size_t>(call.path.resource_instance);
  if (instance >= std::size(kApnClassOfInstance)) return std::nullopt;
  // The VZW profile's single APN is always that of class 2.
  if (call.path.resource == kApnResource && objects_of(call).profile == Profile::kVzw) {
    return kApnClassOfInstance[0];
  }
  return kApnClassOfInstance[instance];
}

Code read_apn(const Call& call, Value& out) {
  const auto apn_class = apn_class_of(call);
  if (!apn_class) return kInternalError;
  const auto apn = objects_of(call).modem.apn_of_class(*apn_class);
  return apn ? out.set_text(*apn) : kInternalError;
}

Code refuse_apn(const Path& path) {
  LWM2M_ERROR("Not writing Data on /%d/%d/%d-%d. Some error occurs.", path.object, path.instance,
              path.resource, path.resource_instance);
  return kInternalError;
}

// Servers of the VZW profile may change the APNs of classes 3 and 6; class 2 stays as it is. The
// client asks this before the write: only the modem can fail after it.
Code check_apn(const Call& call, ValueView value) {
  const Path& path = call.path;
  if (objects_of(call).profile != Profile::kVzw || value.size() >= kMaxWrittenSize) {
    return refuse_apn(path);
  }
  if (path.resource != kOperatorApnResource) {
    LWM2M_ERROR("Write on /%d/%d/%d-%d failed. Unknown ResourceID.", path.object, path.instance,
                path.resource, path.resource_instance);
    return refuse_apn(path);
  }
  if (path.resource_instance != 0 && !apn_class_of(call)) {
    LWM2M_ERROR("Write on /%d/%d/%d-%d failed. Unknown ResourceInstanceID. ", path.object,
                path.instance, path.resource, path.resource_instance);
    return refuse_apn(path);
  }
  return kOk;
}

Code write_apn(const Call& call, ValueView value) {
  ConnectivityObjects& objects = objects_of(call);
  const Path& path = call.path;
  if (path.resource_instance == 0) {
    LWM2M_WARNING("Write on /%d/%d/%d-%d is not allowed.", path.object, path.instance,
                  path.resource, path.resource_instance);
    return kChanged;
  }
  const auto apn_class = apn_class_of(call);
  if (!objects.modem.set_apn_of_class(*apn_class, value.text())) return refuse_apn(path);
  if (*apn_class == kOperatorApnClass && objects.host) objects.host->count_apn_update();
  return kChanged;
}

Code delete_monitoring_instance(const Call& call) {
  LWM2M_INFO("ConnMon Delete Instance %d Required.", call.path.instance);
  return kDeleted;
}

constexpr ResourceSpec kMonitoringResources[] = {
    {0, "Network Bearer", kInteger, kMandatory, kRead, {.read = read_bearer}},
    {1, "Available Network", kInteger, kMandatory, kRead, {.read = read_available_network}},
    {2, "Radio Signal Strength", kInteger, kMandatory, kRead, {.read = read_signal_strength}},
    {3, "Link Quality", kInteger, kOptional, kRead, {.read = read_link_quality}},
    {4, "IP Addresses", kString, kMandatory, kRead, {.read = read_ip_address}},
    {8, "Cell ID", kInteger, kOptional, kRead, {.read = read_cell_id}},
    {9, "SMNC", kInteger, kOptional, kRead, {.read = read_mnc}},
    {10, "SMCC", kInteger, kOptional, kRead, {.read = read_mcc}},
};
constexpr Multiplicity kThreeApns = {3, 3};
constexpr ResourceSpec kSingleApn = {
    kApnResource, "APN", kString,
    kMandatory,   kRead, {.read = read_apn, .write = write_apn, .check = check_apn}};
constexpr ResourceSpec kThreeApnsResource = {
    kApnResource, "APN", kString,
    kThreeApns,   kRead, {.read = read_apn, .write = write_apn, .check = check_apn}};
constexpr ResourceSpec kLacTac = {kLacTacResource, "LAC_TAC", kInteger,
                                  kOptional,       kRead,     {.read = read_area_code}};
constexpr ResourceSpec kOperatorApns = {
    kOperatorApnResource, "APN",      kString,
    kThreeApns,           kReadWrite, {.read = read_apn, .write = write_apn, .check = check_apn}};
constexpr ObjectSpec kMonitoringObject = {kConnectivityMonitoringObject,
                                          "Connectivity Monitoring",
                                          {0, 1},
                                          kMonitoringResources,
                                          {.delete_instance = delete_monitoring_instance}};
// The optional resources that every instance has from the start.
constexpr int32_t kMonitoringOptionals[] = {3, 8, 9, 10};

// ---- Cellular Network connectivity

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

// ---- APN Connection Profile

uint8_t cid_of(const Call& call) { return static_cast<uint8_t>(call.path.instance); }

// Enable status travels as one byte.
constexpr uint8_t kEnabledByte = 1;
constexpr uint8_t kDisabledByte = 0;

Code read_profile(const Call& call, Value& out) {
  ModemLink& modem = objects_of(call).modem;
  const uint8_t cid = cid_of(call);
  switch (call.path.resource) {
    case 0: {
      const auto name = modem.profile_name(cid);
      return name ? out.set_text(*name) : kInternalError;
    }
    case 1: {
      const auto apn = modem.apn(cid);
      return apn ? out.set_text(*apn) : kInternalError;
    }
    case 3:
      return out.set_bytes(util::Bytes(modem.is_active(cid) ? &kEnabledByte : &kDisabledByte, 1));
    case 4: {
      const auto type = modem.auth_type(cid);
      return set_or_fail(out, type ? authentication_to_object(*type) : std::nullopt);
    }
    case 24: {
      const auto type = modem.pdp_type(cid);
      return set_or_fail(out, type ? pdn_type_to_object(*type) : std::nullopt);
    }
    default:
      return kInternalError;
  }
}

// The agent's own context is never changed under it. The client asks this before the write: only
// the modem can fail after it.
Code check_profile(const Call& call, ValueView value) {
  ConnectivityObjects& objects = objects_of(call);
  const auto own = objects.modem.cid_of_class(objects.apn_class);
  if (!own || *own == cid_of(call)) return kMethodNotAllowed;
  if (value.size() >= kMaxWrittenSize) return kInternalError;
  const auto number = value.integer();
  switch (call.path.resource) {
    case 0:
    case 1:
      return kOk;
    case 4:
      return number && authentication_to_module(*number) ? kOk : kInternalError;
    case 24:
      return number && pdn_type_to_module(*number) ? kOk : kInternalError;
    default:
      return kInternalError;
  }
}

bool write_profile_value(ModemLink& modem, uint8_t cid, int32_t resource, ValueView value) {
  const auto number = value.integer();
  switch (resource) {
    case 0:
    case 1:
      LWM2M_INFO("Receiving new value for resource %d: %.*s", resource,
                 static_cast<int>(value.size()), value.text().data());
      return resource == 0 ? modem.set_profile_name(cid, value.text())
                           : modem.set_apn(cid, value.text());
    case 4: {
      const auto type = number ? authentication_to_module(*number) : std::nullopt;
      return type && modem.set_auth_type(cid, *type);
    }
    case 24: {
      const auto type = number ? pdn_type_to_module(*number) : std::nullopt;
      return type && modem.set_pdp_type(cid, *type);
    }
    default:
      return false;
  }
}

Code write_profile(const Call& call, ValueView value) {
  return write_profile_value(objects_of(call).modem, cid_of(call), call.path.resource, value)
             ? kChanged
             : kInternalError;
}

// Instance n stands for cid n: an id that no cid has would alias another context.
Code create_profile_instance(const Call& call) {
  if (call.path.instance > UINT8_MAX) return kBadRequest;
  return kCreated;
}

Code delete_profile_instance(const Call& call) {
  LWM2M_INFO("ApnConnProfile Delete Instance %d Required.", call.path.instance);
  return kDeleted;
}

constexpr ResourceHandlers kProfileValue = {
    .read = read_profile, .write = write_profile, .check = check_profile};
constexpr ResourceSpec kProfileResources[] = {
    {0, "Profile name", kString, kMandatory, kReadWrite, kProfileValue},
    {1, "APN", kString, kOptional, kReadWrite, kProfileValue},
    {3, "Enable status", kBoolean, kOptional, kReadWrite, kProfileValue},
    {4, "Authentication Type", kInteger, kMandatory, kReadWrite, kProfileValue},
    {24, "PDN Type", kInteger, kOptional, kReadWrite, kProfileValue},
};
constexpr ObjectSpec kProfileObject = {
    kApnProfileObject,
    "APN Connection Profile",
    {0, kMaxApnProfiles},
    kProfileResources,
    {.create_instance = create_profile_instance, .delete_instance = delete_profile_instance}};
constexpr int32_t kProfileOptionals[] = {1, 3, 24};

// ---- Set-up

Result add_instance(Lwm2mClient& client, const Path& instance, std::span<const int32_t> optionals) {
  if (Lwm2mClient_CheckPath(client, instance) == Result::kSuccess) return Result::kSuccess;
  Result result = Lwm2mClient_AddObjectInstance(client, instance);
  for (const int32_t resource : optionals) {
    if (result == Result::kSuccess)
      result = Lwm2mClient_AddResource(client, instance.child(resource));
  }
  return result;
}

Result define_monitoring(Lwm2mClient& client, ConnectivityObjects& objects) {
  Result result = Lwm2mClient_DefineObject(client, kMonitoringObject, &objects);
  const ResourceSpec& apns = objects.profile == Profile::kVzw ? kSingleApn : kThreeApnsResource;
  if (result == Result::kSuccess)
    result = Lwm2mClient_DefineResource(client, kConnectivityMonitoringObject, apns);
  if (result == Result::kSuccess && objects.profile == Profile::kVarlo)
    result = Lwm2mClient_DefineResource(client, kConnectivityMonitoringObject, kLacTac);
  if (result == Result::kSuccess && objects.profile == Profile::kVzw)
    result = Lwm2mClient_DefineResource(client, kConnectivityMonitoringObject, kOperatorApns);
  if (result != Result::kSuccess) return result;
  Result added = add_instance(client, {kConnectivityMonitoringObject, 0}, kMonitoringOptionals);
  if (added == Result::kSuccess && objects.profile == Profile::kVarlo)
    added = Lwm2mClient_AddResource(client, {kConnectivityMonitoringObject, 0, kLacTacResource});
  return added;
}

Result define_profiles(Lwm2mClient& client, ConnectivityObjects& objects) {
  Result result = Lwm2mClient_DefineObject(client, kProfileObject, &objects);
  bool any = false;
  for (uint8_t cid = 1; result == Result::kSuccess && cid <= kMaxApnProfiles; ++cid) {
    if (!objects.modem.pdp_type(cid)) continue;
    any = true;
    result = add_instance(client, {kApnProfileObject, cid}, kProfileOptionals);
  }
  if (result == Result::kSuccess && !any)
    result = add_instance(client, {kApnProfileObject, 1}, kProfileOptionals);
  return result;
}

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

}  // namespace

ConnectivityObjects::~ConnectivityObjects() {
  cancel_radio_off(host);
  // The last client lets the module's timer go, so that nothing of it outlives the objects.
  const kvax::ScopedLock lock(pending_radio_off.lock);
  if (lock && pending_radio_off.host == nullptr) pending_radio_off.timer.reset();
}

bool has_cellular_objects(Profile profile) {
  return profile == Profile::kTmo || profile == Profile::kVarlo || profile == Profile::kTestfest ||
         profile == Profile::kCustom;
}

Result define_connectivity_objects(Lwm2mClient& client, ConnectivityObjects& objects) {
  Result result = define_monitoring(client, objects);
  if (result != Result::kSuccess || !has_cellular_objects(objects.profile)) return result;
  result = define_profiles(client, objects);
  return result == Result::kSuccess ? define_cellular(client, objects) : result;
}

Result create_apn_profile_instance(Lwm2mClient& client, int32_t instance) {
  if (instance < 0 || instance > UINT8_MAX) return Result::kBadArgument;
  return add_instance(client, {kApnProfileObject, instance}, kProfileOptionals);
}

// The object's authentication types, whose "none" comes after PAP and CHAP.
constexpr int64_t kNoAuthentication = 3;

std::optional<int64_t> authentication_to_object(uint8_t module_value) {
  constexpr int64_t kObjectValues[] = {kNoAuthentication, 0, 1};  // none, PAP, CHAP
  if (module_value >= std::size(kObjectValues)) return std::nullopt;
  return kObjectValues[module_value];
}

std::optional<uint8_t> authentication_to_module(int64_t object_value) {
  constexpr uint8_t kModuleValues[] = {KVAX_PDP_AUTH_PAP, KVAX_PDP_AUTH_CHAP};
  if (object_value == kNoAuthentication) return 0;
  if (object_value < 0 || object_value >= static_cast<int64_t>(std::size(kModuleValues)))
    return std::nullopt;
  return kModuleValues[object_value];
}

namespace {
struct PdnMapping {
  uint8_t module;
  int64_t object;
};
constexpr PdnMapping kPdnTypes[] = {
    {KVAX_PDP_TYPE_IPV4, 1},
    {KVAX_PDP_TYPE_PPP, 100},
    {KVAX_PDP_TYPE_IPV6, 2},
    {KVAX_PDP_TYPE_IPV4V6, 3},
};
}  // namespace

std::optional<int64_t> pdn_type_to_object(uint32_t module_value) {
  for (const PdnMapping& row : kPdnTypes) {
    if (row.module == module_value) return row.object;
  }
  return std::nullopt;
}

std::optional<uint8_t> pdn_type_to_module(int64_t object_value) {
  for (const PdnMapping& row : kPdnTypes) {
    if (row.object == object_value) return row.module;
  }
  return std::nullopt;
}

}  // namespace lwm2m::objects

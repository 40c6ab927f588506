// Connectivity Monitoring (4): the bearer, the signal, the cell and the APNs of the agent's
// classes.

// The three objects' lines carry one name in the trace, as they always have.
#define LWM2M_LOG_SOURCE "connectivity_objects.cpp"

#include "lwm2m/objects/modem/connectivity_parts.h"

#include "lwm2m/common/log.h"

namespace lwm2m::objects::connectivity {
namespace {

using enum ResourceType;
using enum Code;

constexpr int64_t kBearerLte = 6;
constexpr int64_t kAvailableLte = 6;
// The APN classes that the instances of resources 7 and 30000 stand for.
constexpr uint8_t kApnClassOfInstance[] = {2, 3, 6};
constexpr uint8_t kOperatorApnClass = 3;
constexpr int32_t kApnResource = 7;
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

}  // namespace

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

}  // namespace lwm2m::objects::connectivity

// APN Connection Profile (11): one instance per data context, instance n for cid n.

// The three objects' lines carry one name in the trace, as they always have.
#define LWM2M_LOG_SOURCE "connectivity_objects.cpp"

#include "lwm2m/objects/modem/connectivity_parts.h"

#include "lwm2m/common/log.h"

namespace lwm2m::objects {
namespace connectivity {
namespace {

using enum ResourceType;
using enum Code;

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

}  // namespace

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

}  // namespace connectivity

Result create_apn_profile_instance(Lwm2mClient& client, int32_t instance) {
  if (instance < 0 || instance > UINT8_MAX) return Result::kBadArgument;
  return connectivity::add_instance(client, {kApnProfileObject, instance},
                                    connectivity::kProfileOptionals);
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

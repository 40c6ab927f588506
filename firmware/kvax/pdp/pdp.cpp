// Handles, data calls and their addresses.

#include "kvax/pdp/pdp.h"

#include <cstring>

#include "kvax/list/handle_table.h"
#include "kvax/pdp/data_services.h"
#include "kvax/pdp/profile.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_pdp", KVAX_TRACE_MODULE_PDP);

namespace kvax {
namespace {

using platform::net::Family;
using platform::net::IpAddress;
using qmi::wds::PdpType;

struct Listener {
  KVAX_PDP_IND_CALLBACK callback;
  void* context;
};

struct Context {
  dss::Handle call;
  Listener* listener;  // Null once the handle that activated the cid has ended.
  bool active;
  bool orphaned;  // The handle that activated the cid has ended: nobody holds the call.
};

struct Activation {
  uint8_t cid;
  std::string_view apn;
  std::string_view user_name;
  std::string_view password;
  uint8_t ip_type;
};

struct IpType {
  uint32_t family;
  PdpType pdp_type;
};

constinit HandleTable<Listener> listeners;
constinit CallTable<Context> contexts;

IpType translate(uint8_t ip_type) {
  if (ip_type == KVAX_PDP_IPV6) return {dss::kIpv6, PdpType::kIpv6};
  if (ip_type == KVAX_PDP_IPV4V6) return {dss::kIpv4AndIpv6, PdpType::kIpv4v6};
  return {dss::kIpv4, PdpType::kIpv4};
}

Family family_of(uint8_t ip_type) {
  return ip_type == KVAX_PDP_IPV4 ? Family::kIpv4 : Family::kIpv6;
}

std::string_view or_empty(const char* text) { return text ? text : ""; }

KVAX_RESULT_E fail(const char* function, const char* reason, uint8_t cid) {
  KVAX_TRACE_ERROR("%s: cid %d: %s", function, cid, reason);
  return KVAX_FAILURE;
}

void kvax_pdp_event_cb(dss::Handle call, void*, dss::Event event, std::span<const uint8_t>) {
  const auto cid = contexts.cid_of(call);
  const bool up = event == dss::Event::kConnected;
  if (!cid || (!up && event != dss::Event::kNoNetwork && event != dss::Event::kAddressLost)) return;

  Listener* const handle = contexts.at(*cid)->listener;
  const Listener listener = handle ? *handle : Listener{};
  contexts.at(*cid)->active = up;
  // Before the callback, so that whoever hears of the end can activate the cid again at once.
  if (!up) contexts.finish(*cid);
  if (listener.callback)
    listener.callback(handle, up ? KVAX_PDP_UP : KVAX_PDP_DOWN, *cid, listener.context);
}

std::optional<KVAX_PDP_PROFILE_SETTINGS> settings_of(const Activation& activation) {
  KVAX_PDP_PROFILE_SETTINGS settings{.pdp_type = translate(activation.ip_type).pdp_type};
  const auto take = [](auto& field, std::string_view text) {
    return text.empty() || set_profile_text(field, text);
  };
  const bool fits = take(settings.apn, activation.apn) &&
                    take(settings.user_name, activation.user_name) &&
                    take(settings.password, activation.password);
  return fits ? std::optional(settings) : std::nullopt;
}

KVAX_RESULT_E _kvax_pdp_act_deact_profileId(KVAX_PDP_HANDLE handle, const Activation& activation,
                                            uint8_t profile) {
  const uint8_t cid = activation.cid;
  if (!contexts.is_free(cid)) return fail(__func__, "out of range or in use", cid);
  const auto settings = settings_of(activation);
  if (!settings) return fail(__func__, "a text is too long", cid);
  // The call carries its APN itself, so it may connect even if this fails.
  _kvax_pdp_setProfileSetting(profile, *settings);

  if (!_kvax_init_dss()) return fail(__func__, "no data services", cid);
  const dss::Handle call = request_dss_handle(kvax_pdp_event_cb, handle);
  if (call == dss::Handle::kNone) return fail(__func__, "no data-service handle", cid);
  dss::set_parameter(call, dss::Parameter::kTechnology, dss::kTechnologyAutomatic);
  dss::set_parameter(call, dss::Parameter::kApn, activation.apn);
  dss::set_parameter(call, dss::Parameter::kIpFamily, translate(activation.ip_type).family);

  const ScopedLock lock(listeners);  // The handle cannot end between here and the table.
  if (!contexts.start(cid, {call, listeners.find(handle).get()}))
    return fail(__func__, "not started", cid);
  return KVAX_SUCCESS;
}

KVAX_RESULT_E _kvax_pdp_act_deact(KVAX_PDP_HANDLE handle, const Activation& activation,
                                  bool activating) {
  if (activating) return _kvax_pdp_act_deact_profileId(handle, activation, activation.cid);
  if (!contexts.at(activation.cid))
    return fail("kvax_pdp_deactivate", "out of range", activation.cid);
  contexts.stop(activation.cid);
  return KVAX_SUCCESS;
}

void copy_address(const IpAddress& address, void* out) {
  std::memcpy(out, address.bytes().data(), address.bytes().size());
}

}  // namespace
}  // namespace kvax

using namespace kvax;

KVAX_RESULT_E kvax_pdp_init(KVAX_PDP_HANDLE* handle, KVAX_PDP_IND_CALLBACK callback,
                            void* context) {
  if (!handle) return KVAX_FAILURE;
  *handle = listeners.emplace(callback, context);
  if (!*handle) KVAX_TRACE_ERROR("kvax_pdp_init: no memory");
  return *handle ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_pdp_deinit(KVAX_PDP_HANDLE handle) {
  const auto listener = listeners.take(handle);
  if (!listener) return KVAX_FAILURE;
  for (Context& context : contexts.entries()) {
    if (context.listener != handle) continue;
    context.listener = nullptr;
    context.orphaned = true;
  }
  return KVAX_SUCCESS;
}

KVAX_RESULT_E kvax_pdp_activate(KVAX_PDP_HANDLE handle, uint8_t cid, const char* apn,
                                const char* user_name, const char* password, uint8_t ip_type) {
  return _kvax_pdp_act_deact(
      handle, {cid, or_empty(apn), or_empty(user_name), or_empty(password), ip_type}, true);
}

KVAX_RESULT_E kvax_pdp_activateProfile(KVAX_PDP_HANDLE handle, uint8_t cid, const char* apn,
                                       const char* user_name, const char* password, uint8_t ip_type,
                                       uint8_t profile) {
  return _kvax_pdp_act_deact_profileId(
      handle, {cid, or_empty(apn), or_empty(user_name), or_empty(password), ip_type}, profile);
}

KVAX_RESULT_E kvax_pdp_deactivate(KVAX_PDP_HANDLE handle, uint8_t cid) {
  return _kvax_pdp_act_deact(handle, {.cid = cid}, false);
}

bool _kvax_pdp_is_held_by(KVAX_PDP_HANDLE handle, uint8_t cid) {
  const Context* context = contexts.at(cid);
  return context && context->call != dss::Handle::kNone && !context->orphaned &&
         context->listener == handle;
}

bool _kvax_pdp_may_end(KVAX_PDP_HANDLE handle, uint8_t cid) {
  const Context* context = contexts.at(cid);
  if (!context || context->call == dss::Handle::kNone || context->orphaned) return true;
  return handle && _kvax_pdp_is_held_by(handle, cid);
}

KVAX_RESULT_E kvax_pdp_get_status(KVAX_PDP_HANDLE, uint8_t cid, uint8_t* status) {
  if (!status) return KVAX_FAILURE;
  *status = contexts.at(cid) && contexts.at(cid)->active;
  return KVAX_SUCCESS;
}

KVAX_RESULT_E kvax_pdp_get_my_ip(KVAX_PDP_HANDLE, uint8_t cid, uint8_t ip_type, void* address) {
  if (!address || ip_type > KVAX_PDP_IPV6) return fail(__func__, "bad argument", cid);
  const auto own = dss::addresses(contexts.call_of(cid), family_of(ip_type)).own;
  if (!own) return fail(__func__, "no address", cid);
  copy_address(*own, address);
  return KVAX_SUCCESS;
}

KVAX_RESULT_E kvax_pdp_get_DNS(KVAX_PDP_HANDLE, uint8_t cid, uint8_t ip_type, void* primary,
                               void* secondary) {
  if (!primary || !secondary) return fail(__func__, "bad argument", cid);
  const IpAddress none{family_of(ip_type)};
  const dss::Addresses found = dss::addresses(contexts.call_of(cid), none.family);
  if (!found.primary_dns && !found.secondary_dns) return fail(__func__, "no server", cid);
  copy_address(found.primary_dns.value_or(none), primary);
  copy_address(found.secondary_dns.value_or(none), secondary);
  return KVAX_SUCCESS;
}

int32_t _kvax_pdp_get_iface_name(uint8_t cid, char* name, size_t size) {
  if (cid == 0 || !name) return -1;
  return dss::interface_name(contexts.call_of(cid), {name, size}) ? 0 : -1;
}

#include "kvax/nipd/nipd.h"

#include "kvax/os/heap.h"
#include "kvax/pdp/data_services.h"
#include "kvax/pdp/profile.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_nipd", KVAX_TRACE_MODULE_NIPD);

namespace kvax {
namespace {

using dss::Parameter;

struct Listener {
  KVAX_NIPD_IND_CALLBACK callback;
  void* context;
};

struct Context {
  dss::Handle call;
  bool exception;
  bool connected;
};

constinit CallTable<Context> contexts;

void notify(Listener* listener, KVAX_NIPD_EVENT_E event, uint8_t cid, util::Bytes data = {}) {
  if (!listener || !listener->callback) return;
  listener->callback(listener, event, data.data(), static_cast<uint32_t>(data.size()), cid,
                     listener->context);
}

void _kvax_qc_base_nipd_event_cb(dss::Handle call, void* user, dss::Event event,
                                 util::Bytes payload) {
  const auto cid = contexts.cid_of(call);
  if (!cid) return;
  auto* listener = static_cast<Listener*>(user);
  switch (event) {
    case dss::Event::kConnected:
      contexts.at(*cid)->connected = true;
      return notify(listener, KVAX_NIPD_UP, *cid);
    case dss::Event::kNoNetwork:
    case dss::Event::kAddressLost:
      contexts.finish(*cid);
      return notify(listener, KVAX_NIPD_DOWN, *cid);
    case dss::Event::kNonIpData:
      if (payload.data()) notify(listener, KVAX_NIPD_DATA, *cid, payload);
      return;
  }
}

std::optional<qmi::wds::Apn> non_ip_apn(uint8_t cid) {
  const auto profile = _kvax_pdp_getProfileSetting(cid);
  if (!profile || profile->pdp_type != qmi::wds::PdpType::kNonIp) return std::nullopt;
  return profile->apn && !profile->apn->view().empty() ? profile->apn : std::nullopt;
}

KVAX_RESULT_E fail(const char* reason, uint8_t cid) {
  KVAX_TRACE_ERROR("kvax_nipd_activate: cid %d: %s", cid, reason);
  return KVAX_FAILURE;
}

struct Activation {
  uint8_t cid;
  const char* user_name = nullptr;
  const char* password = nullptr;
  bool exception = false;
};

KVAX_RESULT_E activate(KVAX_NIPD_HANDLE handle, const Activation& activation) {
  const uint8_t cid = activation.cid;
  if (!contexts.is_free(cid)) return fail("out of range or in use", cid);
  const auto apn = non_ip_apn(cid);
  if (!apn || !_kvax_init_dss()) return fail("no non-IP profile, or no data services", cid);
  const dss::Handle call = request_dss_handle(_kvax_qc_base_nipd_event_cb, handle);
  if (call == dss::Handle::kNone) return fail("no data-service handle", cid);

  dss::set_parameter(call, Parameter::kTechnology, dss::kTechnologyAutomatic);
  dss::set_parameter(call, Parameter::kExtendedTechnology, dss::kExtendedNonIp);
  const bool as_exception =
      activation.exception && dss::set_parameter(call, Parameter::kDataType, dss::kExceptionData);
  dss::set_parameter(call, Parameter::kApn, apn->view());
  if (activation.user_name) dss::set_parameter(call, Parameter::kUserName, activation.user_name);
  if (activation.password) dss::set_parameter(call, Parameter::kPassword, activation.password);
  return contexts.start(cid, {call, as_exception}) ? KVAX_SUCCESS : fail("not started", cid);
}

KVAX_RESULT_E _kvax_nipd_act_deact(KVAX_NIPD_HANDLE handle, const Activation& activation,
                                   bool activating) {
  if (activating) return activate(handle, activation);
  contexts.stop(activation.cid);
  return KVAX_SUCCESS;
}

}  // namespace
}  // namespace kvax

using namespace kvax;

KVAX_RESULT_E kvax_nipd_init(KVAX_NIPD_HANDLE* handle, KVAX_NIPD_IND_CALLBACK callback,
                             void* context) {
  if (!handle) return KVAX_BAD_ARGUMENT;
  *handle = try_make_unique<Listener>(callback, context).release();
  return *handle ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_nipd_activate(KVAX_NIPD_HANDLE handle, uint8_t cid, const char* user_name,
                                 const char* password, bool exception) {
  return _kvax_nipd_act_deact(handle, {cid, user_name, password, exception}, true);
}

KVAX_RESULT_E kvax_nipd_deactivate(KVAX_NIPD_HANDLE handle, uint8_t cid) {
  return _kvax_nipd_act_deact(handle, {cid}, false);
}

KVAX_RESULT_E kvax_nipd_send(KVAX_NIPD_HANDLE, uint8_t cid, const uint8_t* data, uint32_t length) {
  const dss::Handle call = contexts.call_of(cid);
  if (call == dss::Handle::kNone) return KVAX_BAD_ARGUMENT;
  const bool sent = data && dss::send_non_ip(call, {data, length}, contexts.at(cid)->exception);
  return sent ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E _kvax_nipd_get_status_cid(KVAX_NIPD_HANDLE, uint8_t cid, uint8_t* status) {
  if (!contexts.at(cid) || !status) return KVAX_BAD_ARGUMENT;
  *status = contexts.at(cid)->connected;
  return KVAX_SUCCESS;
}

#include "kvax/pdp/profile.h"

#include "kvax/pdp/pdp.h"
#include "kvax/trace/trace.h"
#include "util/text.h"

KVAX_TRACE_SOURCE("kvax_pdp", KVAX_TRACE_MODULE_PDP);

namespace kvax {
namespace {

namespace wds = qmi::wds;
using Settings = KVAX_PDP_PROFILE_SETTINGS;

constexpr uint32_t kTimeoutMs = 5000;
constexpr uint8_t kLastSearchedProfile = 20;
constexpr uint8_t kLastApnClass = 6;

template <typename M>
std::optional<typename M::Response> ask(const char* caller, const typename M::Request& request) {
  auto response = qmi_ask<M>(kvax_qmi_get_shared_client(QmiClientType::kWds), request, kTimeoutMs);
  if (!response) KVAX_TRACE_ERROR("%s: the modem refused or did not answer", caller);
  return response;
}

std::optional<uint8_t> _kvax_pdp_createProfileSetting_cid(uint8_t cid) {
  const auto response = ask<wds::CreateProfile>(
      __func__, {wds::kProfileType3gpp, {.apn_class = cid, .context_number = cid}});
  return response ? std::optional(response->index) : std::nullopt;
}

std::optional<uint8_t> _kvax_pdp_cid2profile(uint8_t cid) {
  for (uint8_t index = 1; index <= kLastSearchedProfile; ++index) {
    const auto settings = _kvax_pdp_getProfileSetting(index);
    if (settings && settings->context_number == cid) return index;
  }
  return std::nullopt;
}

std::optional<wds::GetLteAttachParameters::Response> _kvax_pdp_getAttachParams() {
  return ask<wds::GetLteAttachParameters>(__func__, {});
}

KVAX_RESULT_E result_of(bool done) { return done ? KVAX_SUCCESS : KVAX_FAILURE; }

// An absent text is an empty one.
template <size_t N>
KVAX_RESULT_E copy_out(const std::optional<qmi::Text<N>>& field, char* out, size_t size) {
  const std::string_view text = field ? field->view() : "";
  return result_of(out && text.size() < size && util::copy_text({out, size}, text));
}

template <typename Field>
KVAX_RESULT_E get_text(uint8_t cid, Field Settings::*field, char* out, size_t size) {
  const auto settings = _kvax_pdp_getProfileSetting(cid);
  return settings ? copy_out((*settings).*field, out, size) : KVAX_FAILURE;
}

template <typename Field>
KVAX_RESULT_E set_text(uint8_t cid, Field Settings::*field, const char* text) {
  Settings settings;
  return result_of(text && set_profile_text(settings.*field, text) &&
                   _kvax_pdp_setProfileSetting(cid, settings));
}

template <typename Field, typename Number>
KVAX_RESULT_E get_number(uint8_t cid, Field Settings::*field, Number* out) {
  const auto settings = out ? _kvax_pdp_getProfileSetting(cid) : std::nullopt;
  if (!settings || !((*settings).*field)) return KVAX_FAILURE;
  *out = static_cast<Number>(*((*settings).*field));
  return KVAX_SUCCESS;
}

KVAX_RESULT_E give_profile(std::optional<uint8_t> index, uint8_t& out) {
  out = index.value_or(0);
  return result_of(index.has_value());
}

}  // namespace

std::optional<Settings> _kvax_pdp_getProfileSetting(uint8_t index) {
  const auto response = ask<wds::GetProfile>(__func__, {wds::kProfileType3gpp, index});
  return response ? std::optional(response->profile) : std::nullopt;
}

bool _kvax_pdp_setProfileSetting(uint8_t index, const Settings& settings) {
  wds::ModifyProfile::Request request{wds::kProfileType3gpp, index, settings};
  // A change of type must not cost the profile its APN.
  if (settings.pdp_type && !settings.apn) {
    if (const auto present = _kvax_pdp_getProfileSetting(index)) request.profile.apn = present->apn;
  }
  return ask<wds::ModifyProfile>(__func__, request).has_value();
}

}  // namespace kvax

using namespace kvax;

KVAX_RESULT_E kvax_pdp_APN_set(KVAX_PDP_HANDLE, uint8_t cid, const char* apn) {
  return set_text(cid, &Settings::apn, apn);
}

KVAX_RESULT_E kvax_pdp_APN_get(KVAX_PDP_HANDLE, uint8_t cid, char* apn, uint8_t size) {
  return get_text(cid, &Settings::apn, apn, size);
}

KVAX_RESULT_E kvax_pdp_profile_name_set(KVAX_PDP_HANDLE, uint8_t cid, const char* name) {
  return set_text(cid, &Settings::name, name);
}

KVAX_RESULT_E kvax_pdp_profile_name_get(KVAX_PDP_HANDLE, uint8_t cid, char* name, uint8_t size) {
  return get_text(cid, &Settings::name, name, size);
}

KVAX_RESULT_E kvax_pdp_type_set(KVAX_PDP_HANDLE, uint8_t cid, uint8_t type) {
  return result_of(_kvax_pdp_setProfileSetting(cid, {.pdp_type = wds::PdpType{type}}));
}

KVAX_RESULT_E kvax_pdp_type_get(KVAX_PDP_HANDLE, uint8_t cid, uint32_t* type) {
  return get_number(cid, &Settings::pdp_type, type);
}

KVAX_RESULT_E kvax_pdp_authtype_set(KVAX_PDP_HANDLE, uint8_t cid, uint32_t preference) {
  return result_of(
      _kvax_pdp_setProfileSetting(cid, {.authentication = static_cast<uint8_t>(preference)}));
}

KVAX_RESULT_E kvax_pdp_authtype_get(KVAX_PDP_HANDLE, uint8_t cid, uint8_t* preference) {
  return get_number(cid, &Settings::authentication, preference);
}

KVAX_RESULT_E kvax_pdp_apnclass2cid(KVAX_PDP_HANDLE, uint8_t apn_class, uint8_t* cid) {
  if (!cid || apn_class > kLastApnClass) return KVAX_FAILURE;
  *cid = apn_class;
  return KVAX_SUCCESS;
}

KVAX_RESULT_E kvax_pdp_createProfile(KVAX_PDP_HANDLE, uint8_t cid, uint8_t* profile) {
  return profile ? give_profile(_kvax_pdp_createProfileSetting_cid(cid), *profile) : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_pdp_cid2Profile(KVAX_PDP_HANDLE, uint8_t cid, uint8_t* profile) {
  return profile ? give_profile(_kvax_pdp_cid2profile(cid), *profile) : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_pdp_get_attach_APN(KVAX_PDP_HANDLE, char* apn, size_t size) {
  const auto parameters = _kvax_pdp_getAttachParams();
  return parameters ? copy_out(parameters->apn, apn, size) : KVAX_FAILURE;
}

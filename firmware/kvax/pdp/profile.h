// The modem's context profiles. Each call waits up to five seconds for every answer.
#pragma once

#include "kvax/qmi/qmi.h"
#include "platform/qmi/wds.h"

namespace kvax {

using KVAX_PDP_PROFILE_SETTINGS = qmi::wds::Profile;

std::optional<KVAX_PDP_PROFILE_SETTINGS> _kvax_pdp_getProfileSetting(uint8_t index);
// Writes the fields that are present.
bool _kvax_pdp_setProfileSetting(uint8_t index, const KVAX_PDP_PROFILE_SETTINGS& settings);

// False, with the field absent, for a text that is too long.
template <size_t N>
bool set_profile_text(std::optional<qmi::Text<N>>& field, std::string_view text) {
  if (text.size() > N) return false;
  field.emplace(text);
  return true;
}

}  // namespace kvax

// The info family's calls for the firmware only.
#pragma once

#include <optional>

#include "kvax/info.h"
#include "kvax/os/string.h"

// When the modem does not say, the card counts as present and not waiting for its PIN.
KVAX_RESULT_E kvax_info_check_iccid(bool* card_present, bool* pin_pending);

namespace kvax {

// One answer, through a handle of its own.
std::optional<String> info_text(KVAX_INFO_TYPE_E type);

}  // namespace kvax

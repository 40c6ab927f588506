// The modem's vendor service, with its NV messages. Other parts of the modem add theirs to it.
#pragma once

#include "simulator/modem/service.h"

namespace modem {

// Starts at the first call.
Service& vendor_service();

}  // namespace modem

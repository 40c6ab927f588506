// The modem's device-management service: identity and operating mode.
//
// Control commands:
//   identity imei
//   identity manufacturer|model|hardware|version|svn [TEXT]    gives, or sets until the power goes
//   mode [NUMBER]                                              gives or sets the operating mode
//   psm [enabled=N|-] [active=N|-] [periodic=N|-]              gives or sets power saving; - unsets
#pragma once

#include <string>

#include "platform/qmi/dms.h"
#include "simulator/modem/service.h"

namespace modem {

struct Identity {
  std::string manufacturer = "Varlo";
  std::string model = "RK520C1-WW";
  std::string hardware = "1.00";
  std::string version = "30.00.703\r\nM0B.700003\r\nP0B.000000";
  std::string svn = "3";
};

Identity& identity();

qmi::dms::OperatingMode operating_mode();
// Tells the clients that asked to be told. Persistent low power outlives the power.
void set_operating_mode(qmi::dms::OperatingMode mode);

// Starts at the first call.
Service& dms_service();

}  // namespace modem

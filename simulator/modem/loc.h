// The modem's location service. Fixes come only when a test sends one.
//
// Control commands, which hold until the power goes:
//   gnss fix [lat=D] [lon=D] [alt=F] [unc=F] [speed=F] [heading=F] [vspeed=F] [time=MS]
//            [status=N] [session=N]    reports it to every client with a session; gives how many
//   gnss state                         "mode M interval I; CLIENT mask M session S|none ..."
#pragma once

#include "platform/qmi/loc.h"
#include "simulator/modem/service.h"

namespace modem {

// Starts at the first call.
Service& loc_service();

}  // namespace modem

// The modem's messaging service: a store on the SIM and one in the module, a route for each
// message class, and a network that takes every PDU sent.
//
// Control commands, which hold until the power goes:
//   sms deliver [CLASS] HEX        a message from the network, as a TPDU; gives where it went
//   sms sent                       the PDUs sent since the last look, oldest first
//   sms store uim|nv               the stored messages as INDEX:TAG:HEX
//   sms sca [DIGITS]               gives or sets the service-centre address
#pragma once

#include "platform/qmi/wms.h"
#include "simulator/modem/service.h"

namespace modem {

// Starts at the first call.
Service& wms_service();

}  // namespace modem

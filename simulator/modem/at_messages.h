// The modem's AT commands for the messages that it keeps on the SIM, in the forms of 3GPP TS
// 27.005: +CMGF (PDU or text mode), +CMGL=<stat> and +CMGD=<index>[,<delflag>].
#pragma once

namespace modem::at {

void add_message_commands();

}  // namespace modem::at

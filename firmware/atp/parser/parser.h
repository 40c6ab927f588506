// The AT parser's calls that only the firmware makes. kvax/atp.h has the rest.
#pragma once

#include "atp/serial/vsd.h"
#include "kvax/atp.h"

// Joins each instance that is not joined yet to the modem's parser. It stops at the first one that
// cannot be joined, and is called again until it succeeds: the modem's AT service may answer late.
KVAX_RESULT_E kvax_atp_start_ports(KVAX_ATP_HANDLE handle);

// KVAX_FAILURE while there is no parser.
KVAX_RESULT_E kvax_atp_get_atp_handle(KVAX_ATP_HANDLE* handle);

// The ports that the port map gives an instance. One output may be null.
KVAX_RESULT_E kvax_atp_get_port_map(KVAX_ATP_HANDLE handle, uint16_t instance, VSD_UPORT_E* user,
                                    VSD_LPORT_E* logical);

// Detaches the port, for a command that reads the device itself. The rest of the line is forgotten.
// The command goes on running, and unsolicited results wait: re-attach the port, then release it.
KVAX_RESULT_E deactivate_instance_port(uint16_t instance, VSD_UPORT_E port);

KVAX_RESULT_E kvax_atp_get_echo(KVAX_ATP_HANDLE handle, uint16_t instance, bool* on);
KVAX_RESULT_E kvax_atp_get_flow_ctrl(KVAX_ATP_HANDLE handle, uint16_t instance, bool* on);
KVAX_RESULT_E kvax_atp_set_flow_ctrl(KVAX_ATP_HANDLE handle, uint16_t instance, bool on);

// Writes the names of the registered commands to ./clac.txt.
void kvax_atp_clac_list_init();

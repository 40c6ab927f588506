// The modem's data calls, one at most for each cid. An IP call raises a network interface; a non-IP
// call exchanges its packets with a UDP peer.
//
// Control commands. Settings apply to the calls that follow, until the power goes:
//   data address CID [IPV4|none IPV6|none]     gives or sets the cid's own addresses
//   data dns CID [ADDRESS...]                  sets its DNS servers, up to two of each family
//   data peer CID IPV4 PORT                    sets the UDP peer of its non-IP and raw IP packets
//   data refuse on|off                         the network rejects every call
//   data delay MS                              how long a call takes to connect
//   data drop CID, data lose-address CID       the network ends the call, or takes its address
//   data calls                                 the cids that are connected or connecting
//   data call CID                              "apn=A user=U exceptions=N" of the cid's call
#pragma once

#include "platform/linux/net/interfaces.h"
#include "platform/qmi/wds.h"
#include "simulator/modem/service.h"

namespace modem {

void serve_data_calls(Service& wds);

// For a modem that has lost its network.
void drop_all_calls();

// Whether a call on the cid could connect now.
bool network_takes_calls();
bool is_connected(uint8_t cid);

// The addresses that a call of that type gets.
platform::host::Interface interface_for(uint8_t cid, qmi::wds::PdpType type);

// Bytes carried since the counters were reset: in all, or by the cid's latest call.
platform::host::Traffic total_volume(uint8_t cid);
platform::host::Traffic session_volume(uint8_t cid);
void reset_volume(uint8_t cid);

}  // namespace modem

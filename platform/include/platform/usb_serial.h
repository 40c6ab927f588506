// The serial ports of the USB stack. Their callbacks run on threads of the port's own, one for each
// direction, and may wait.
#pragma once

#include <cstddef>

#include "platform/dsm.h"
#include "platform/sio.h"

namespace platform::usb_serial {

// It must stay in place while the port is open.
struct OpenBlock {
  sio::PortId port = sio::kNoPort;
  // Takes over the items that have arrived together; give each back with release().
  void (*receive)(sio::PortId port, dsm::Item* chain) = nullptr;
  // `high_water` tells that more than this many bytes wait for the host, and `low_water` that
  // all which had to wait have left.
  size_t transmit_limit = 0;
  void (*high_water)(sio::PortId port) = nullptr;
  void (*low_water)(sio::PortId port) = nullptr;
  // While bytes wait for a slow host, those that it has taken since the last call: it reads,
  // though `low_water` may be long in coming.
  void (*taken)(sio::PortId port, size_t count) = nullptr;
};

// False for a port that is open or does not exist.
bool hsu_al_ser_open(const OpenBlock& block);
void close(sio::PortId port);

// The host is held back while all of the port's receive items are out.
void release(sio::PortId port, dsm::Item* item);

// An item to transmit; null while all of the port's are waiting for the host.
dsm::Item* allocate(sio::PortId port);
void hsu_al_ser_transmit(sio::PortId port, dsm::Item* item);
bool transmitting(sio::PortId port);

}  // namespace platform::usb_serial

// The bridge, whose slots each join a serial port of this processor to a channel of the modem.
#pragma once

#include <cstdint>

#include "platform/sio.h"

namespace platform::bridge {

inline constexpr unsigned kSlotCount = 5;

// Opens the port with its driver. False when the slot is taken or the driver refuses.
bool open(unsigned slot, sio::PortId port);
void close(unsigned slot);

// sio::kNoPort for a closed slot.
sio::PortId port_of(unsigned slot);
// The physical port behind the slot's port, or sio::kNoPort.
sio::PortId device_of(unsigned slot);

// The code by which the modem's AT service knows the slot's channel; 0 for a slot that is none.
uint32_t channel_of(unsigned slot);

// These two translate for open slots, and otherwise give 0.
uint32_t channel_of_port(sio::PortId port);
sio::PortId port_of_channel(uint32_t channel);

// A control command for the slot's port. False for a closed slot.
bool ioctl(unsigned slot, sio::Command command, uint32_t& value);

}  // namespace platform::bridge

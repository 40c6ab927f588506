// Where the firmware reaches into the platform's serial stack, which would otherwise hand the host
// ports straight to the modem.
#pragma once

#include "platform/bridge_task.h"
#include "platform/device_config.h"
#include "platform/usb_device.h"

// Installs the hooks and has the bridge open the virtual devices. It runs before the parser starts,
// and needs no OsHeap.
void qti_bridge_init();

// The UART driver's steps of opening a port; false refuses it.
bool open_uart_lines(platform::DeviceId device);

void build_device_info_struct(unsigned core, platform::usb::DeviceInfo& info);

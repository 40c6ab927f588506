// The driver of five virtual serial devices. The bridge joins each to a channel of the modem, as it
// would a UART; their other side is the parser, which injects command lines and collects answers.
//
// What the modem asks of a device's lines and rate goes on to the physical port that is linked to
// it, and is kept until there is one.
#pragma once

#include <optional>

#include "atp/modem/vsd_numbering.h"
#include "platform/sio.h"
#include "util/bytes.h"

using SioRegistration = bool (*)(platform::sio::PortId port, const platform::sio::Driver& driver);

// Needs no OsHeap.
bool m2m_vsd_driver_init(SioRegistration register_driver = platform::sio::register_driver);

// Nothing until the port configuration has been read.
std::optional<uint8_t> m2m_vsd_get_portcfg();

// ---- Data. These give the number of bytes, and never wait for the modem.

size_t m2m_vsd_rx_usr_data(uint8_t device, util::Bytes bytes);
size_t m2m_vsd_tx_usr_data(uint8_t device, util::MutableBytes buffer);
// What m2m_vsd_rx_usr_data() would take.
size_t m2m_vsd_get_pool_free_size(uint8_t device);

// Told, on the modem's thread, that there is something for m2m_vsd_tx_usr_data().
using VsdTransmitCallback = void (*)(uint8_t device);
bool m2m_vsd_register_tx_cb(uint8_t device, VsdTransmitCallback callback);

// ---- The physical port

struct VsdPhysicalLink {
  platform::sio::PortId port = platform::sio::kNoPort;
  void* stream = nullptr;
};

// Once for each time that the device is opened.
bool m2m_vsd_link_phy_dev(uint8_t device, platform::sio::PortId port, void* stream);
// Nothing for a device that is not open.
std::optional<VsdPhysicalLink> m2m_vsd_get_linked_phy_dev(uint8_t device);
// Only the first UART takes this.
bool m2m_vsd_set_flowctrl(uint8_t device, uint32_t method);

// The driver of five virtual serial devices. The bridge joins each to a channel of the modem, as it
// would a UART; their other side is the parser, which injects command lines and collects answers.
//
// What the modem asks of a device's lines and rate goes on to the physical port that is linked to
// it, and is kept until there is one.
#pragma once

#include <optional>

#include "platform/bridge.h"
#include "platform/sio.h"
#include "util/bytes.h"

inline constexpr uint8_t kVsdDeviceCount = 5;

constexpr uint8_t m2m_vsd_get_dev_count() { return kVsdDeviceCount; }

constexpr platform::sio::PortId m2m_vsd_dev2port_id(uint8_t device) {
  return device < kVsdDeviceCount ? platform::sio::kVirtualPorts | device : platform::sio::kNoPort;
}

constexpr std::optional<uint8_t> m2m_vsd_port2dev_id(platform::sio::PortId port) {
  const int device = port - platform::sio::kVirtualPorts;
  if (device < 0 || device >= kVsdDeviceCount) return std::nullopt;
  return static_cast<uint8_t>(device);
}

// The SMD channel code that is bridged to a device, and the reverse.
inline std::optional<uint32_t> m2m_vsd_vsd2smd(uint8_t device) {
  const uint32_t channel = platform::bridge::channel_of_port(m2m_vsd_dev2port_id(device));
  return channel != 0 ? std::optional(channel) : std::nullopt;
}

inline std::optional<uint8_t> m2m_vsd_smd2vsd(uint32_t channel) {
  return m2m_vsd_port2dev_id(platform::bridge::port_of_channel(channel));
}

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

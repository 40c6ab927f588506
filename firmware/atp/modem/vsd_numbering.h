// How the five virtual serial devices are numbered: as devices, as SIO ports and as the modem's
// SMD channels. The QMI AT client names devices by these numbers too, without the driver.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/bridge.h"
#include "platform/sio.h"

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

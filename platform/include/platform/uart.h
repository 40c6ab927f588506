// The UART driver. Its callbacks run on threads of the port's own, one for each direction, and may
// wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/device_config.h"

namespace platform::uart {

class Port;

enum class Status : int32_t { kOk = 0, kRefused = -1, kNoDevice = -2, kAlreadyOpen = -12 };

enum class Setting { kRate, kFlowControl, kParity, kStopBits, kCharacterBits, kLoopback };
inline constexpr size_t kSettingCount = 6;

struct Callbacks {
  void (*sent)(unsigned number, size_t count);
  void (*received)(unsigned number, size_t count);
  // While a transmission waits for a slow host, the bytes of it that the host has taken since the
  // last call: the host reads, though `sent` may be long in coming.
  void (*taken)(unsigned number, size_t count);
};

// The port starts without power, at 115200 bit/s and 8N1.
Status open(unsigned number, const Callbacks& callbacks, Port** port);
// Forgets the posted buffer and whatever has not left yet.
void close(Port* port);
void power(Port* port, bool on);

Status set(Port* port, Setting setting, uint32_t value);
uint32_t get(const Port* port, Setting setting);

// Copies the bytes. `sent` follows when all of them have left.
Status transmit(Port* port, std::span<const uint8_t> bytes);
bool transmitting(const Port* port);

// Posts the buffer for one reception, which `received` ends. Input waits while none is posted.
void receive(Port* port, std::span<uint8_t> buffer);

// ---- What a board adds to the driver

// Runs whenever a port is opened, and may refuse.
void set_open_hook(bool (*hook)(DeviceId device));

// For a board that watches a UART's CTS line through a pin of its own.
struct LineHook {
  // The driver begins or ends watching CTS, as flow control is switched on and off.
  void (*watch)(bool on);
};
void set_line_hook(DeviceId device, const LineHook& hook);
// With flow control on, a port transmits only while this is true.
void report_clear_to_send(DeviceId device, bool clear);

}  // namespace platform::uart

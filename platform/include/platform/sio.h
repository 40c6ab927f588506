// The serial I/O framework: what a driver registers with it, and control of the physical ports.
#pragma once

#include <cstdint>

#include "platform/dsm.h"

namespace platform::sio {

using PortId = uint16_t;

inline constexpr PortId kNoPort = 0;
inline constexpr PortId kUart1 = 257;
inline constexpr PortId kUart2 = 258;
inline constexpr PortId kUsb0 = 513;
inline constexpr PortId kUsb1 = 539;
// The high byte of the ports whose driver is the firmware's; the low byte counts its devices.
inline constexpr PortId kVirtualPorts = 0x1C00;

constexpr bool is_uart(PortId port) { return port == kUart1 || port == kUart2; }
constexpr bool is_usb(PortId port) { return port == kUsb0 || port == kUsb1; }

inline constexpr uint32_t kDefaultRateCode = 17;  // 115200 bit/s.

// The code of a bit rate and the reverse; 0 for what the ports do not have.
uint32_t rate_code(uint32_t bits_per_second);
uint32_t rate_of(uint32_t code);

// Control commands. Drivers pass on those that have no name here too.
enum class Command : uint32_t {
  kEnableDtrEvent = 6,
  kDtrOn = 10,
  kDtrOff = 11,
  kSetFlowControl = 14,  // kFlowOff or kFlowHardware, for both directions.
  kSetRateNow = 20,      // A rate code.
  kSetRate = 21,         // A rate code.
  kKeepPowered = 45,
  kEnableDtrEventExt = 48,  // The form of kEnableDtrEvent that a UART takes.
  kIsDtrAsserted = 49,      // Stores 0 or 1.
  kSetIdleDelay = 59,       // Milliseconds before an idle device is suspended.
  kGetRate = 79,            // Stores the rate code.
  kSetCharacterFormat = 80,
};

inline constexpr uint32_t kCommandCount = 81;

inline constexpr uint32_t kFlowOff = 1;
inline constexpr uint32_t kFlowHardware = 8;

enum class StreamType : uint8_t { kReceive = 0, kTransmit = 1, kBoth = 2 };
enum class StreamMode : uint8_t {
  kAutodetect = 0,
  kRawData = 1,
  kPacket = 2,
  kSlip = 3,
  kGeneric = 4
};

struct OpenParameters {
  PortId port = kNoPort;
  StreamType type = StreamType::kBoth;
  StreamMode mode = StreamMode::kGeneric;
  uint32_t receive_rate = kDefaultRateCode;
  uint32_t transmit_rate = kDefaultRateCode;
  // Takes over each received item. Without it, items go to the queue.
  void (*receive)(PortId port, dsm::Item* item) = nullptr;
  dsm::Queue* receive_queue = nullptr;
  dsm::Queue* transmit_queue = nullptr;
  dsm::Pool* pool = nullptr;  // Without one, the mode decides.
};

struct Driver {
  int (*open)(const OpenParameters& parameters);  // 0 on success.
  void (*close)(PortId port, void (*closed)());
  bool (*ioctl)(PortId port, Command command, uint32_t& value);
  void (*transmit)(PortId port, dsm::Item* chain);
  void (*flush_tx)(PortId port);
  void (*disable_device)(PortId port);
  // The physical port behind a virtual one, or kNoPort.
  PortId (*physical_port)(PortId port);
};

// The driver is not copied. False when the port has one.
bool register_driver(PortId port, const Driver& driver);
// Null when it has none.
const Driver* driver_of(PortId port);

// ---- Physical ports

// Tells a UART which open handle of its driver the control commands are for.
void bind_stream(PortId uart, void* stream);
// False for a port that is none of the four.
bool control(PortId port, Command command, uint32_t& value);

}  // namespace platform::sio

// A serial port as its driver offers it: settings, lines, queue counts and transfers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace devkit::os {

// Bits of PortStatus::errors.
constexpr uint32_t kCommQueueOverflow = 0x01;
constexpr uint32_t kCommOverrun = 0x02;
constexpr uint32_t kCommParityError = 0x04;
constexpr uint32_t kCommFramingError = 0x08;
constexpr uint32_t kCommBreak = 0x10;

// Bits of PortProperties::settable.
constexpr uint32_t kSettableBaud = 0x0002;
constexpr uint32_t kSettableHandshaking = 0x0010;

struct PortProperties {
  uint32_t max_rx_queue = 0;  // 0: the driver states no limit
  uint32_t max_tx_queue = 0;
  uint32_t settable = 0;
};

enum class Parity { kNone, kOdd, kEven, kMark };

struct CharacterFormat {
  Parity parity = Parity::kNone;
  int data_bits = 8;
  bool two_stop_bits = false;

  bool operator==(const CharacterFormat&) const = default;
};

// A port is always binary and raw: DSR gates nothing, no byte is replaced or stripped, and an error
// aborts no transfer. This is what can vary.
struct PortState {
  uint32_t baud = 9600;
  CharacterFormat format;
  bool dtr_enabled = false;
  bool cts_flow = false;
  bool rts_handshake = false;  // otherwise RTS is off until it is raised by hand
  bool xon_xoff = false;
  bool send_after_xoff = false;
  char xon = 0;
  char xoff = 0;
  uint32_t xon_limit = 0;
  uint32_t xoff_limit = 0;
};

struct PortStatus {
  uint32_t errors = 0;  // since the last query
  uint32_t input = 0;   // bytes in the driver's queues
  uint32_t output = 0;
};

struct ModemStatus {
  bool cts, dsr, ring, carrier;
};

struct Transfer {
  enum class State { kDone, kPending, kFailed };

  State state;
  uint32_t count = 0;  // bytes moved, also by a transfer that failed part of the way
};

// After a failure, error() has the reason. One thread at a time may call, except that
// wait_for_transfers() needs no lock in the thread that starts the transfers.
class SerialPort {
 public:
  enum class Access { kBlocking, kBackground, kBackgroundUnbuffered };
  enum class Line { kRts, kDtr };

  // Cancels what is pending, so the buffers of a transfer must outlive the port.
  virtual ~SerialPort() = default;

  // Exclusive. Bytes that the peer has sent already are kept.
  virtual bool open(const std::string& path, Access access) = 0;
  virtual uint32_t error() const = 0;

  virtual std::optional<PortProperties> properties() = 0;
  virtual bool set_queue_sizes(uint32_t rx, uint32_t tx) = 0;
  virtual bool make_reads_immediate() = 0;
  virtual std::optional<PortState> state() = 0;
  virtual bool set_state(const PortState& state) = 0;

  virtual bool set_line(Line line, bool on) = 0;
  virtual std::optional<ModemStatus> modem_status() = 0;
  virtual std::optional<PortStatus> status() = 0;

  // With background access either may stay pending, one in each direction.
  virtual Transfer read(std::span<uint8_t> buffer) = 0;
  virtual Transfer write(std::span<const uint8_t> bytes) = 0;
  virtual Transfer poll_read() = 0;
  virtual Transfer poll_write() = 0;
  virtual void wait_for_transfers(uint32_t ms) = 0;
  virtual void abort_transfers() = 0;

  // Sleeps until there is something to read, the port has gone or the time is up. Needs no lock.
  // False, at once, where the system has no such wait for this port.
  virtual bool wait_for_input(uint32_t /*ms*/) { return false; }
};

std::unique_ptr<SerialPort> make_serial_port();

// The path for a port's name: "COM7" on Windows; "ttyUSB0", or any path, on POSIX.
std::string serial_port_path(const std::string& name);

enum class PortPresence {
  kMissing,  // the system knows nothing of that name, or its link leads nowhere
  kSerial,   // a port, or a device that cannot be asked now; one that another program holds too
  kOther,    // a file, a folder, a pipe or a device that takes no port settings, such as a null one
};

// What a port's name leads to. No other program notices the question.
PortPresence serial_port_presence(const std::string& name);

}  // namespace devkit::os

// What TSerial and TUsb have in common: a communications port, its settings and lines, and the
// background transfers between it and the rings.
#pragma once

#include <vector>

#include "devkit/tdevice.h"

namespace devkit {

class TCommPort : public TDevice {
 public:
  bool IsInited() override { return Inited; }
  int GetSpeed(std::string& speed) override { return copy_speed(speed); }
  // -2 when RTS cannot be driven, -3 when DTR cannot.
  int SetLines(uint32_t lines) override { return drive_lines(lines, true); }
  int ClearLines(uint32_t lines) override { return drive_lines(lines, false); }
  int GetLines(uint32_t& lines) override { return copy_lines(lines); }

 protected:
  static constexpr char kXon = 0x11;
  static constexpr char kXoff = 0x13;
  static constexpr int32_t kDrainPollMs = 100;

  // What an operation says when the port's state cannot be read (-1) or written (-2).
  struct StateErrors {
    const char* tag;
    const char* cannot_read;
    const char* cannot_write;
  };

  struct Traffic {
    uint32_t received = 0;
    uint32_t sent = 0;
  };

  TCommPort(DeviceKind kind, std::unique_ptr<os::SerialPort> port)
      : TDevice(kind), port_(std::move(port)) {}

  // Sets up the open port with queues of `queue_size`, or as large as its driver allows, and with
  // what `adjust` makes of its state. Gives the complaint about the step that failed, or null.
  const char* prepare(uint32_t queue_size, void (*adjust)(os::PortState&));

  int apply_speed(std::string_view speed, const StateErrors& errors);
  int apply_format(std::string_view format, const StateErrors& errors);
  int apply_flow(Flow flow, const StateErrors& errors);

  // Asks the driver for its queues, and records the comm errors that it reports.
  std::optional<os::PortStatus> query_status(const char* source = __builtin_FILE(),
                                             int32_t line = __builtin_LINE());
  bool output_drained();

  // One cycle's work in both directions. No call in it waits.
  Traffic pump();
  bool transfer_pending() const { return read_pending_ || write_pending_; }
  bool device_gone() const { return device_gone_; }

  os::SerialPort& port() { return *port_; }
  const os::PortProperties& properties() const { return properties_; }

 private:
  int change_state(const StateErrors& errors, const std::function<void(os::PortState&)>& change);
  int drive_lines(uint32_t lines, bool on);
  uint32_t pump_input();
  uint32_t pump_output();
  bool still_pending(const os::Transfer& transfer);
  void note_failure();

  std::vector<uint8_t> scratch_;  // a pending write reads it until the port is closed
  std::unique_ptr<os::SerialPort> port_;
  os::PortProperties properties_;
  bool read_pending_ = false;
  bool write_pending_ = false;
  bool device_gone_ = false;
};

}  // namespace devkit

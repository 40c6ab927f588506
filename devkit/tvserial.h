// The device's side of a virtual COM port. The kit answers the application that opens the port,
// drives the status lines that it sees, and follows the lines, speed and handshake that it sets.
#pragma once

#include "devkit/imports.h"
#include "devkit/libraries/virtual_port.h"
#include "devkit/tconfig.h"
#include "devkit/tdevice.h"

namespace devkit {

class TVSerial final : public TDevice {
 public:
  // The port, as "COM12", is created if it does not exist. Paced, it sends no faster than the
  // application's baud rate.
  TVSerial(const std::string& library_file, const std::string& port_name, VirtualPortMode mode);
  ~TVSerial() override;

  // Whether an application has the port open.
  bool IsInited() override;
  int SetSpeed(std::string_view) override { return 0; }
  int GetSpeed(std::string& speed) override;
  int SetFormat(std::string_view) override { return 0; }
  int SetFlow(std::string_view) override { return 0; }
  // -2 to -5 when CTS, DSR, RI or DCD cannot be driven.
  int SetLines(uint32_t lines) override { return drive_lines(lines, true); }
  int ClearLines(uint32_t lines) override { return drive_lines(lines, false); }
  int GetLines(uint32_t& lines) override { return copy_lines(lines); }
  int WaitTxEmpty(int32_t) override { return 0; }
  int SetRemoveOnClose(bool remove) override;

 private:
  struct Calls : Imports {
    using Imports::Imports;
    DEVKIT_IMPORT(FtVspcWatchPorts);
    DEVKIT_IMPORT(FtVspcCreatePort);
    DEVKIT_IMPORT(FtVspcRemovePort);
    DEVKIT_IMPORT(FtVspcAttach);
    DEVKIT_IMPORT(FtVspcDetach);
    DEVKIT_IMPORT(FtVspcWrite);
    DEVKIT_IMPORT(FtVspcGetInQueueBytes);
    DEVKIT_IMPORT(FtVspcRead);
    DEVKIT_IMPORT(FtVspcSetCts);
    DEVKIT_IMPORT(FtVspcSetDsr);
    DEVKIT_IMPORT(FtVspcSetRing);
    DEVKIT_IMPORT(FtVspcSetDcd);
  };

  bool attach();
  int drive_lines(uint32_t lines, bool on);
  void on_event(virtual_port::Event event, int32_t value);
  void start_session();
  void follow_handshake();
  uint32_t write_limit() const;
  bool may_pass(uint32_t ready_line) const;
  void cycle();
  void transmit();
  void receive();

  const Calls library_;
  const int32_t number_;
  const bool paced_;
  void* port_ = nullptr;
  bool remove_on_close_ = false;

  // As the application has set them.
  bool open_ = false;
  int32_t baud_rate_ = 0;
  int32_t handshake_ = 0;
  int32_t flow_replace_ = 0;
  Flow flow_ = Flow::kNone;
};

}  // namespace devkit

// A port of a serial device server on the network, reached through that server's library.
#pragma once

#include "devkit/imports.h"
#include "devkit/libraries/ip_serial.h"
#include "devkit/tdevice.h"

namespace devkit {

class TMoxa final : public TDevice {
 public:
  TMoxa(const std::string& library_file, const std::string& host, const std::string& port);
  ~TMoxa() override;

  bool IsInited() override { return Inited; }
  // A speed that the server does not know means 115200.
  int SetSpeed(std::string_view speed) override;
  int GetSpeed(std::string& speed) override { return copy_speed(speed); }
  int SetFormat(std::string_view format) override;
  int SetFlow(std::string_view flow) override;
  // -2 when RTS cannot be driven, -3 when DTR cannot.
  int SetLines(uint32_t lines) override { return drive_lines(lines, true); }
  int ClearLines(uint32_t lines) override { return drive_lines(lines, false); }
  int GetLines(uint32_t& lines) override { return copy_lines(lines); }
  int WaitTxEmpty(int32_t) override { return 0; }

 private:
  struct Calls : Imports {
    using Imports::Imports;
    DEVKIT_IMPORT(nsio_init);
    DEVKIT_IMPORT(nsio_end);
    DEVKIT_IMPORT(nsio_open);
    DEVKIT_IMPORT(nsio_close);
    DEVKIT_IMPORT(nsio_ioctl);
    DEVKIT_IMPORT(nsio_flowctrl);
    DEVKIT_IMPORT(nsio_read);
    DEVKIT_IMPORT(nsio_write);
    DEVKIT_IMPORT(nsio_DTR);
    DEVKIT_IMPORT(nsio_RTS);
    DEVKIT_IMPORT(nsio_lstatus);
  };

  bool open(const std::string& host, const std::string& port);
  int set_up_line(const char* tag, int baud_index, int mode);
  int drive_lines(uint32_t lines, bool on);
  void cycle();

  const Calls library_;
  bool counted_ = false;  // among the users of the library
  int port_ = -1;
  int baud_index_;
  int mode_ = ip_serial::kEightBits;
};

}  // namespace devkit

// A USB serial function. Unlike TSerial it asks what the port can do before it changes speed or
// lines, and its worker waits for its transfers and ends when the device is pulled.
#pragma once

#include "devkit/tcommport.h"

namespace devkit {

class TUsb final : public TCommPort {
 public:
  explicit TUsb(const std::string& path,
                std::unique_ptr<os::SerialPort> port = os::make_serial_port());
  ~TUsb() override { stop_worker(); }

  int SetSpeed(std::string_view speed) override;
  int SetFormat(std::string_view format) override;
  int SetFlow(std::string_view flow) override;
  int SetLines(uint32_t lines) override;
  int ClearLines(uint32_t lines) override;
  int WaitTxEmpty(int32_t ms) override;

 private:
  bool open(const std::string& path);
  bool can_set(uint32_t parameter) const { return (properties().settable & parameter) != 0; }
  void cycle();
  void rest();

  bool busy_ = false;  // the last cycle moved bytes
};

}  // namespace devkit

// One endpoint of a multiplexer. It has no worker and only keeps state: the multiplexer drains and
// fills the rings under their lock, and keeps the status bits and the three flags.
#pragma once

#include <atomic>

#include "devkit/tdevice.h"

namespace devkit {

class TCmuxChnl final : public TDevice {
 public:
  TCmuxChnl() : TDevice(DeviceKind::kCmux) {
    SetLines(kControlLines);
    SetSpeed(kDefaultSpeed);
    Inited = true;
  }

  int Open() override {
    aux_ = false;
    return store(open_, true);
  }
  int Close() override { return store(open_, false); }
  bool IsOpen() override { return open_; }
  int SetInited(bool ready) override { return store(ready_, ready); }
  bool IsInited() override { return ready_; }
  int SetAuxFlag() override { return store(aux_, true); }
  bool GetAuxFlag() override { return aux_; }

  int SetSpeed(std::string_view speed) override { return store_speed(speed); }
  int GetSpeed(std::string& speed) override { return copy_speed(speed); }
  int SetFormat(std::string_view) override { return 0; }
  int SetFlow(std::string_view) override { return 0; }
  int WaitTxEmpty(int32_t) override { return 0; }

  int SetLines(uint32_t lines) override { return change_lines(lines & kControlLines, true); }
  int ClearLines(uint32_t lines) override { return change_lines(lines & kControlLines, false); }
  int GetLines(uint32_t& lines) override { return copy_lines(lines); }
  int SetStatusBits(uint32_t bits) override { return change_lines(bits, true); }
  int ClearStatusBits(uint32_t bits) override { return change_lines(bits, false); }
  int GetStatusBits(uint32_t& bits) override { return copy_lines(bits); }

 private:
  static int store(std::atomic<bool>& flag, bool value) {
    flag = value;
    return 0;
  }

  std::atomic<bool> ready_ = false;
  std::atomic<bool> open_ = false;
  std::atomic<bool> aux_ = false;
};

}  // namespace devkit

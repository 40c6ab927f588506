// A file in place of a port: it replays the file as received bytes, or records what is sent.
#pragma once

#include "devkit/os/file.h"
#include "devkit/tconfig.h"
#include "devkit/tdevice.h"

namespace devkit {

class TDisk final : public TDevice {
 public:
  TDisk(const std::string& file_name, DiskMode mode);
  // Writes out what is still in the ring.
  ~TDisk() override;

  bool IsInited() override { return file_ != nullptr; }
  bool IsOpen() override { return true; }
  int SetSpeed(std::string_view) override { return 0; }
  int SetFormat(std::string_view) override { return 0; }
  int SetFlow(std::string_view) override { return 0; }
  int WaitTxEmpty(int32_t) override { return 0; }

  int SetLines(uint32_t lines) override { return change_lines(lines & kStatusLines, true); }
  int ClearLines(uint32_t lines) override { return change_lines(lines & kStatusLines, false); }
  int GetLines(uint32_t& lines) override { return copy_lines(lines); }
  int SetStatusBits(uint32_t bits) override { return change_lines(bits, true); }
  int ClearStatusBits(uint32_t bits) override { return change_lines(bits, false); }
  int GetStatusBits(uint32_t& bits) override { return copy_lines(bits); }

 private:
  bool open(const std::string& file_name);
  size_t transfer();

  const DiskMode mode_;
  os::File file_;
};

}  // namespace devkit

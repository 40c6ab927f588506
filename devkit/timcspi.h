// A module on an SPI bus, behind a USB adapter. Host and module swap frames of 2048 bytes that
// carry data and the serial lines. The host asks for a swap on a request line, and the module says
// on a ready line that it is prepared, or has data of its own.
#pragma once

#include <array>

#include "devkit/imports.h"
#include "devkit/libraries/spi_adapter.h"
#include "devkit/tdevice.h"

namespace devkit {

class TIMCSpi final : public TDevice {
 public:
  // An empty `library_file` means the default one.
  TIMCSpi(const std::string& library_file, const std::string& description,
          const std::string& board);
  ~TIMCSpi() override;

  bool IsInited() override { return Inited; }
  int SetSpeed(std::string_view) override { return 0; }
  int GetSpeed(std::string& speed) override { return copy_speed(speed); }
  int SetFormat(std::string_view) override { return 0; }
  int SetFlow(std::string_view) override { return 0; }
  int SetLines(uint32_t lines) override { return change_lines(lines & kControlLines, true); }
  int ClearLines(uint32_t lines) override { return change_lines(lines & kControlLines, false); }
  int GetLines(uint32_t& lines) override { return copy_lines(lines); }
  int WaitTxEmpty(int32_t) override { return 0; }
  int GetRates(int32_t& tx_rate, int32_t& rx_rate) override { return copy_rates(tx_rate, rx_rate); }

 private:
  static constexpr size_t kCommandSize = 3;
  static constexpr size_t kFrameSize = 2048;
  static constexpr size_t kHeaderSize = 4;
  static constexpr size_t kMaxData = kFrameSize - kHeaderSize;

  struct Calls : Imports {
    using Imports::Imports;
    DEVKIT_IMPORT(FT_GetBitMode);
    DEVKIT_IMPORT(FT_Write);
    DEVKIT_IMPORT(FT_OpenEx);
    DEVKIT_IMPORT(FT_ResetDevice);
    DEVKIT_IMPORT(FT_GetQueueStatus);
    DEVKIT_IMPORT(FT_Read);
    DEVKIT_IMPORT(FT_SetUSBParameters);
    DEVKIT_IMPORT(FT_SetChars);
    DEVKIT_IMPORT(FT_SetTimeouts);
    DEVKIT_IMPORT(FT_SetLatencyTimer);
    DEVKIT_IMPORT(FT_SetFlowControl);
    DEVKIT_IMPORT(FT_SetBitMode);
    DEVKIT_IMPORT(FT_Close);
    DEVKIT_IMPORT(FT_Purge);
  };

  struct Pins {
    uint8_t request;
    uint8_t ready;
  };

  enum class State { kIdle, kAwaitReady, kSend, kReceive };

  bool Init(const std::string& description);
  bool enter_engine_mode();
  bool test_engine();
  bool set_up_bus();
  bool fail_with_status(const char* complaint);
  void close_adapter();

  // Each leaves the library's answer in status_, and gives the count.
  uint32_t write(std::span<const uint8_t> bytes);
  uint32_t read(std::span<uint8_t> buffer);
  uint32_t waiting();
  uint32_t await_bytes(uint32_t wanted);
  bool command(std::initializer_list<uint8_t> bytes);

  int SetRequestLine(bool on);
  int ReadReadyLine(bool& ready);
  bool module_ready();

  // Each is one step of the worker, and answers whether it got anywhere.
  bool step();
  bool start_exchange();
  bool build_frame();
  bool send_frame();
  bool receive_frame();
  bool take_answer();
  bool abandon_exchange();
  void enter(State state);

  const Calls library_;
  const Pins pins_;
  void* adapter_ = nullptr;
  uint32_t status_ = 0;

  State state_ = State::kIdle;
  uint32_t state_since_ = 0;
  size_t moved_ = 0;  // of the frame on its way out or in
  bool busy_ = false;
  std::array<uint8_t, kCommandSize + kFrameSize> outgoing_{};
  std::array<uint8_t, kFrameSize> answer_{};
};

}  // namespace devkit

// A COM port. In synchronous mode the channel reads and writes it directly, and the worker only
// mirrors the modem-status lines.
#pragma once

#include <array>

#include "devkit/os/clock.h"
#include "devkit/tcommport.h"

namespace devkit {

class TSerial final : public TCommPort {
 public:
  TSerial(const std::string& port_name, uint32_t queue_size, bool synchronous,
          std::unique_ptr<os::SerialPort> port = os::make_serial_port());
  ~TSerial() override { stop_worker(); }

  int SetSpeed(std::string_view speed) override;
  int SetFormat(std::string_view format) override;
  int SetFlow(std::string_view flow) override;
  // With 0 ms, answers the bytes still queued; otherwise -1 when the time has run out.
  int WaitTxEmpty(int32_t ms) override;
  int GetRates(int32_t& tx_rate, int32_t& rx_rate) override { return copy_rates(tx_rate, rx_rate); }

  // -1 for no bytes, -2 when the port has gone, -3 for any other failure.
  int32_t synchTx(const void* bytes, int32_t count) override;
  // Never waits. -1 when the port has gone or reports comm errors, -2 for any other failure.
  int32_t synchRx(void* buffer, int32_t count, int32_t ms) override;
  bool wait_for_input(uint32_t ms) override { return synchronous_ && port().wait_for_input(ms); }

 private:
  static constexpr size_t kRateWindows = 8;

  bool open(const std::string& port_name, uint32_t queue_size);
  bool fail_to_open(const char* complaint);
  void cycle();
  void mirror_status_lines();
  void measure_rates(Traffic traffic);
  uint32_t comm_errors();
  int32_t read_directly(std::span<uint8_t> buffer);

  const bool synchronous_;

  std::array<Traffic, kRateWindows> window_rates_{};
  size_t window_ = 0;
  Traffic window_bytes_;
  uint32_t window_start_ = os::tick_ms();
};

}  // namespace devkit

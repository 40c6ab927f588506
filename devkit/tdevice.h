// The base of the transports. A device owns a RingBlock, and a worker thread that moves bytes
// between the rings and the transport's far side.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "devkit/os/serial_port.h"
#include "devkit/os/sync.h"
#include "devkit/ringblock.h"

namespace devkit {

enum class DeviceKind : int32_t {
  kDisk = 0,
  kSerial = 1,
  kSocket = 2,
  kDeviceServer = 3,
  kCmux = 4,
  kVirtualSerial = 5,
  kUsb = 6,
  kSpi = 7,
  kFastBoot = 8,
  kNone = 9,
};

// The first character of a flow text.
enum class Flow : char { kHardware = 'H', kCtsOnly = 'C', kSoftware = 'S', kNone = 'N' };

inline Flow parse_flow(std::string_view text) { return Flow{text.empty() ? '\0' : text[0]}; }

// Reads a text such as "E71". One that is too short means "N81".
os::CharacterFormat parse_format(std::string_view text);

// A constructor that fails leaves Inited clear and the reason in ErrorText. An operation answers 0
// or a small negative number.
class TDevice {
 public:
  static constexpr int kNotSupported = -1;

  explicit TDevice(DeviceKind kind = DeviceKind::kNone) : Kind(kind) {}
  virtual ~TDevice() = default;

  virtual int Open() { return kNotSupported; }
  virtual int Close() { return kNotSupported; }
  // Whether the far side is there, where a transport can tell.
  virtual bool IsInited() { return true; }
  virtual bool GetAuxFlag() { return true; }
  virtual int SetSpeed(std::string_view /*speed*/) { return kNotSupported; }
  virtual int GetSpeed(std::string& /*speed*/) { return kNotSupported; }
  virtual int SetFormat(std::string_view /*format*/) { return kNotSupported; }
  virtual int SetFlow(std::string_view /*flow*/) { return kNotSupported; }
  // Of the given lines, a transport takes those that its side drives.
  virtual int SetLines(uint32_t /*lines*/) { return kNotSupported; }
  virtual int ClearLines(uint32_t /*lines*/) { return kNotSupported; }
  virtual int GetLines(uint32_t& /*lines*/) { return kNotSupported; }
  // 0 once the system's output queue is empty.
  virtual int WaitTxEmpty(int32_t /*ms*/) { return kNotSupported; }
  virtual int SetInited(bool /*ready*/) { return kNotSupported; }
  virtual bool IsOpen() { return false; }
  virtual int SetAuxFlag() { return 0; }
  virtual int SetStatusBits(uint32_t /*bits*/) { return kNotSupported; }
  virtual int ClearStatusBits(uint32_t /*bits*/) { return kNotSupported; }
  virtual int GetStatusBits(uint32_t& /*bits*/) { return kNotSupported; }
  virtual int SetRemoveOnClose(bool /*remove*/) { return kNotSupported; }
  virtual int GetRates(int32_t& /*tx_rate*/, int32_t& /*rx_rate*/) { return kNotSupported; }
  // Direct transfers that pass the rings by; they answer the count. Without buffer and count,
  // synchRx answers how many bytes there are to read.
  virtual int32_t synchTx(const void* /*bytes*/, int32_t /*count*/) { return kNotSupported; }
  virtual int32_t synchRx(void* /*buffer*/, int32_t /*count*/, int32_t /*ms*/) {
    return kNotSupported;
  }
  // Sleeps until synchRx has something to tell, at most `ms`. False if the caller has to poll.
  virtual bool wait_for_input(uint32_t /*ms*/) { return false; }

  bool inited() const { return Inited; }
  DeviceKind kind() const { return Kind; }
  const std::string& error_text() const { return ErrorText; }
  RingBlock& rings() { return *Rings; }

 protected:
  static constexpr char kDefaultSpeed[] = "115200";
  static constexpr char kDefaultFormat[] = "N81";

  // Both write ErrorText: a step answers false, an operation its `code`.
  bool fail(std::string_view tag, std::string_view message);
  int fail(int code, std::string_view tag, std::string_view message);

  // Sets the default speed and format, and `flow` unless that is empty. Gives the complaint about
  // the first that is refused, or null.
  const char* apply_defaults(std::string_view flow);

  // The parts that most transports have in common; they take the lock and answer 0.
  int change_lines(uint32_t lines, bool on);
  int copy_lines(uint32_t& lines);
  int copy_rates(int32_t& tx_rate, int32_t& rx_rate);
  int store_speed(std::string_view speed);
  int copy_speed(std::string& speed) const;

  // The worker runs `cycle` under the lock and `rest` outside it, in turn.
  bool start_worker(std::string_view tag, std::function<void()> cycle, std::function<void()> rest);
  bool start_worker(std::string_view tag, std::function<void()> cycle, uint32_t interval_ms);
  // Makes the running cycle the last.
  void retire_worker();
  // The first thing that a transport's destructor does: the worker uses its members.
  void stop_worker();

  os::Lock DeviceLock;
  bool Inited = false;
  const DeviceKind Kind;
  std::string ErrorText;
  std::string SpeedText;
  const std::unique_ptr<RingBlock> Rings = std::make_unique<RingBlock>(DeviceLock);

 private:
  bool run_cycle(const std::function<void()>& cycle);

  os::Thread worker_;
  bool stop_ = false;
};

}  // namespace devkit

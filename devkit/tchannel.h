// The kit's port object: a byte stream over one of the transports, with its own log sink.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "devkit/tdevice.h"
#include "devkit/tlibrary.h"

namespace devkit {

// A channel whose device did not open is not ready, and its operations answer kNotReady. Where an
// operation has a `dump` flag, the bytes are logged at kLevelDump if it is set and at
// kLevelQuietDump if not. For one thread only.
class TChannel : public TLibrary {
 public:
  static constexpr int32_t kNotReady = -1;

  // Opens the device that ChnlType names and configures it. Failures are logged; ask IsInited().
  explicit TChannel(const TConfig& config);
  // The same for a device that the caller has made, such as a multiplexer's endpoint.
  TChannel(const TConfig& config, std::unique_ptr<TDevice> device);

  bool IsInited() const { return ready() && Configured; }
  bool IsDeviceInited() const { return ready() && Device->IsInited(); }
  bool IsSynchronous() const { return ready() && Synchronous; }

  // Applies the texts that are not empty, then drops what waits in the rings. 0 on success.
  int Configure(std::string_view speed, std::string_view format, std::string_view flow);
  // An empty text leaves that terminator as it is.
  int SetLnTerminator(std::string_view write_terminator, std::string_view read_terminator);

  int32_t TxFree();
  // The bytes taken, at most TxFree(); -2 for a negative count; or synchTx's negative answer.
  int32_t Tx(const void* bytes, int32_t count, bool dump);
  // Sends the bytes and the write terminator. The count sent less one, or -2 if not all fitted.
  int32_t LnWrite(const void* bytes, int32_t count);
  // Drops the bytes that are not on their way yet.
  int FlushTx();

  int32_t RxCount();
  // Never waits. The bytes read, or synchRx's negative answer.
  int32_t Rx(void* buffer, int32_t size, bool dump);
  // The bytes available; -1 when none came in time, -2 when the wait failed.
  int32_t WaitRx(int32_t ms);
  int FlushRx();

  // The offset of `text` in the unread bytes, which stay unread; -2 for an empty text, -3 when too
  // few bytes are there, -4 when it is not among them. A synchronous channel has none to search.
  int32_t Got(std::string_view text, bool dump);
  // Got(), repeated; -2 when the time has run out.
  int32_t WaitFor(std::string_view text, int32_t ms);

  // Logs and clears the errors that the device's worker has recorded.
  void DisplayThreadErrors();

  // For lines, rates and the other operations of the transport. Null if none was made.
  TDevice* device() const { return Device.get(); }
  const std::string& read_terminator() const { return ReadTerminator; }

 private:
  struct Setting;

  bool ready() const { return Device && Device->inited(); }
  void adopt(std::unique_ptr<TDevice> device, const TConfig& config);
  bool apply(const Setting& setting, std::string_view text);
  int32_t receive_directly(void* buffer, int32_t size, bool dump);
  std::string unread_bytes_dumped(bool dump);
  uint32_t dumped_count() const;

  std::unique_ptr<TDevice> Device;
  RingBlock* Rings = nullptr;
  bool Configured = false;
  std::string WriteTerminator = "\r";
  std::string ReadTerminator = "\r\n";
  std::string SpeedText;  // these three: what the device last accepted
  std::string FormatText;
  std::string FlowText;
  int32_t RxQueLimit = 0;
  uint32_t ErrorMask = 0;  // these three: how recorded comm errors are logged
  uint32_t WarningMask = 0;
  uint32_t LogMask = 0;
  bool Synchronous = false;
  int32_t TimeoutModifier = 0;
};

}  // namespace devkit

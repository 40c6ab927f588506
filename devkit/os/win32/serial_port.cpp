// A serial port over the Win32 communications calls; background transfers are overlapped I/O.
#include "devkit/os/serial_port.h"

#include <windows.h>

#include <algorithm>

#include "devkit/os/error.h"
#include "devkit/os/sync.h"

namespace devkit::os {
namespace {

static_assert(kCommQueueOverflow == CE_RXOVER && kCommOverrun == CE_OVERRUN &&
              kCommParityError == CE_RXPARITY && kCommFramingError == CE_FRAME &&
              kCommBreak == CE_BREAK);
static_assert(kSettableBaud == SP_BAUD && kSettableHandshaking == SP_HANDSHAKING);
static_assert(static_cast<int>(Parity::kOdd) == ODDPARITY &&
              static_cast<int>(Parity::kEven) == EVENPARITY &&
              static_cast<int>(Parity::kMark) == MARKPARITY);

PortState to_state(const DCB& dcb) {
  return {
      .baud = dcb.BaudRate,
      .format = {dcb.Parity <= MARKPARITY ? Parity{dcb.Parity} : Parity::kNone, dcb.ByteSize,
                 dcb.StopBits == TWOSTOPBITS},
      .dtr_enabled = dcb.fDtrControl != DTR_CONTROL_DISABLE,
      .cts_flow = dcb.fOutxCtsFlow != 0,
      .rts_handshake = dcb.fRtsControl == RTS_CONTROL_HANDSHAKE,
      .xon_xoff = dcb.fOutX != 0,
      .send_after_xoff = dcb.fTXContinueOnXoff != 0,
      .xon = dcb.XonChar,
      .xoff = dcb.XoffChar,
      .xon_limit = dcb.XonLim,
      .xoff_limit = dcb.XoffLim,
  };
}

// The limits are 16 bits wide, and half of a large queue is more than that.
WORD to_limit(uint32_t bytes) { return static_cast<WORD>(std::min<uint32_t>(bytes, MAXWORD)); }

DCB to_dcb(const PortState& state) {
  DCB dcb{.DCBlength = sizeof(DCB)};
  dcb.fBinary = TRUE;
  dcb.BaudRate = state.baud;
  dcb.Parity = static_cast<BYTE>(state.format.parity);
  dcb.ByteSize = static_cast<BYTE>(state.format.data_bits);
  dcb.StopBits = state.format.two_stop_bits ? TWOSTOPBITS : ONESTOPBIT;
  dcb.fDtrControl = state.dtr_enabled ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  dcb.fOutxCtsFlow = state.cts_flow;
  dcb.fRtsControl = state.rts_handshake ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
  dcb.fOutX = dcb.fInX = state.xon_xoff;
  dcb.fTXContinueOnXoff = state.send_after_xoff;
  dcb.XonChar = state.xon;
  dcb.XoffChar = state.xoff;
  dcb.XonLim = to_limit(state.xon_limit);
  dcb.XoffLim = to_limit(state.xoff_limit);
  return dcb;
}

// Drivers differ in how they say that the device of an open port was unplugged.
uint32_t system_code(DWORD error) {
  switch (error) {
    case ERROR_NOT_READY:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
      return kErrorDeviceGone;
    default:
      return error;
  }
}

class Win32SerialPort final : public SerialPort {
 public:
  ~Win32SerialPort() override {
    if (port_ == INVALID_HANDLE_VALUE) return;
    abort_transfers();
    CloseHandle(port_);
  }

  bool open(const std::string& path, Access access) override {
    blocking_ = access == Access::kBlocking;
    DWORD flags = blocking_ ? 0 : FILE_FLAG_OVERLAPPED;
    if (access == Access::kBackgroundUnbuffered) flags |= FILE_FLAG_NO_BUFFERING;
    port_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        flags, nullptr);
    return check(port_ != INVALID_HANDLE_VALUE);
  }

  uint32_t error() const override { return error_; }

  std::optional<PortProperties> properties() override {
    COMMPROP found{};
    if (!check(GetCommProperties(port_, &found))) return std::nullopt;
    return PortProperties{found.dwMaxRxQueue, found.dwMaxTxQueue, found.dwSettableParams};
  }

  bool set_queue_sizes(uint32_t rx, uint32_t tx) override {
    return check(SetupComm(port_, rx, tx));
  }

  bool make_reads_immediate() override {
    COMMTIMEOUTS timeouts{.ReadIntervalTimeout = MAXDWORD};
    return check(SetCommTimeouts(port_, &timeouts));
  }

  std::optional<PortState> state() override {
    DCB dcb{.DCBlength = sizeof(DCB)};
    if (!check(GetCommState(port_, &dcb))) return std::nullopt;
    return to_state(dcb);
  }

  bool set_state(const PortState& state) override {
    DCB dcb = to_dcb(state);
    return check(SetCommState(port_, &dcb));
  }

  bool set_line(Line line, bool on) override {
    const DWORD function = line == Line::kRts ? (on ? SETRTS : CLRRTS) : (on ? SETDTR : CLRDTR);
    return check(EscapeCommFunction(port_, function));
  }

  std::optional<ModemStatus> modem_status() override {
    DWORD lines = 0;
    if (!check(GetCommModemStatus(port_, &lines))) return std::nullopt;
    return ModemStatus{(lines & MS_CTS_ON) != 0, (lines & MS_DSR_ON) != 0,
                       (lines & MS_RING_ON) != 0, (lines & MS_RLSD_ON) != 0};
  }

  std::optional<PortStatus> status() override {
    DWORD errors = 0;
    COMSTAT queues{};
    if (!check(ClearCommError(port_, &errors, &queues))) return std::nullopt;
    return PortStatus{errors, queues.cbInQue, queues.cbOutQue};
  }

  Transfer read(std::span<uint8_t> buffer) override {
    DWORD count = 0;
    const BOOL done = ReadFile(port_, buffer.data(), buffer.size(), &count, begin(reading_));
    return outcome(reading_, done, count);
  }

  Transfer write(std::span<const uint8_t> bytes) override {
    DWORD count = 0;
    const BOOL done = WriteFile(port_, bytes.data(), bytes.size(), &count, begin(writing_));
    return outcome(writing_, done, count);
  }

  Transfer poll_read() override { return poll(reading_); }
  Transfer poll_write() override { return poll(writing_); }

  void wait_for_transfers(uint32_t ms) override {
    Event::wait_either(reading_.done, writing_.done, ms);
  }

  // Not PurgeComm: under Wine its abort flags also discard what the peer has sent.
  void abort_transfers() override {
    cancel(reading_);
    cancel(writing_);
  }

 private:
  struct Direction {
    Event done{Event::Reset::kManual};
    OVERLAPPED overlapped{};
    bool pending = false;
  };

  bool check(BOOL succeeded) {
    if (!succeeded) error_ = system_code(GetLastError());
    return succeeded;
  }

  OVERLAPPED* begin(Direction& direction) const {
    direction.overlapped = {.hEvent = direction.done.handle()};
    return blocking_ ? nullptr : &direction.overlapped;
  }

  Transfer poll(Direction& direction) {
    DWORD count = 0;
    const BOOL done = GetOverlappedResult(port_, &direction.overlapped, &count, FALSE);
    return outcome(direction, done, count);
  }

  Transfer outcome(Direction& direction, BOOL done, DWORD count) {
    direction.pending = !check(done) && (error_ == kErrorIoPending || error_ == kErrorIoIncomplete);
    if (direction.pending) return {Transfer::State::kPending};
    if (!blocking_) direction.done.reset();
    return {done ? Transfer::State::kDone : Transfer::State::kFailed, count};
  }

  // The driver owns the buffer and the record until it has confirmed.
  void cancel(Direction& direction) {
    if (!direction.pending) return;
    DWORD count;
    CancelIoEx(port_, &direction.overlapped);
    GetOverlappedResult(port_, &direction.overlapped, &count, TRUE);
    direction.pending = false;
  }

  HANDLE port_ = INVALID_HANDLE_VALUE;
  bool blocking_ = false;
  uint32_t error_ = 0;
  Direction reading_;
  Direction writing_;
};

HANDLE open_device(const std::string& path, DWORD access) {
  return CreateFileA(path.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// A device that knows no port settings, such as NUL or a console, is no port. Asking needs read
// and write access, which a port that another program holds refuses: that one is a port.
bool takes_port_settings(const std::string& path) {
  const HANDLE port = open_device(path, GENERIC_READ | GENERIC_WRITE);
  if (port == INVALID_HANDLE_VALUE) return true;
  COMMPROP properties{};
  const bool answered = GetCommProperties(port, &properties) != 0;
  const DWORD error = GetLastError();
  CloseHandle(port);
  return answered || (error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED &&
                      error != ERROR_INVALID_HANDLE);
}

}  // namespace

std::unique_ptr<SerialPort> make_serial_port() { return std::make_unique<Win32SerialPort>(); }

std::string serial_port_path(const std::string& name) { return "\\\\.\\" + name; }

// The first question asks for no access, so a port that is in use answers too; only "not found"
// means no such port. A folder does not open that way, and a file is no character device.
PortPresence serial_port_presence(const std::string& name) {
  const std::string path = serial_port_path(name);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return PortPresence::kOther;
  }
  const HANDLE port = open_device(path, 0);
  if (port == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return missing ? PortPresence::kMissing : PortPresence::kSerial;
  }
  const bool device = GetFileType(port) == FILE_TYPE_CHAR;
  CloseHandle(port);
  if (!device || !takes_port_settings(path)) return PortPresence::kOther;
  return PortPresence::kSerial;
}

}  // namespace devkit::os

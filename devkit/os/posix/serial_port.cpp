// A serial port over termios. The descriptor never blocks: a blocking write waits in poll(), and a
// background write gets further each time its result is asked for.
#include "devkit/os/serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "devkit/os/clock.h"
#include "devkit/os/error.h"

namespace devkit::os {
namespace {

struct BaudCode {
  uint32_t baud;
  speed_t code;
};

constexpr BaudCode kBaudCodes[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

std::optional<speed_t> baud_code(uint32_t baud) {
  for (const BaudCode& row : kBaudCodes) {
    if (row.baud == baud) return row.code;
  }
  return std::nullopt;
}

std::optional<tcflag_t> format_flags(const CharacterFormat& format) {
  constexpr int kFewestBits = 5;
  constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  constexpr tcflag_t kParities[] = {0, PARENB | PARODD, PARENB, PARENB | PARODD | CMSPAR};
  const auto size = static_cast<size_t>(format.data_bits - kFewestBits);
  if (size >= std::size(kSizes)) return std::nullopt;
  return kSizes[size] | kParities[static_cast<int>(format.parity)] |
         (format.two_stop_bits ? CSTOPB : 0);
}

uint32_t system_code(int error) {
  // Win32 leaves the codes with this bit to applications.
  constexpr uint32_t kForeignCode = 0x20000000;
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kErrorNotFound;
    case EACCES:
    case EBUSY:
    case EWOULDBLOCK:
      return kErrorAccessDenied;
    case EIO:
    case ENODEV:
    case ENXIO:
      return kErrorDeviceGone;
    case EINVAL:
      return kErrorInvalidParameter;
    default:
      return kForeignCode | static_cast<uint32_t>(error);
  }
}

class PosixSerialPort final : public SerialPort {
 public:
  ~PosixSerialPort() override {
    if (fd_ >= 0) close(fd_);
  }

  bool open(const std::string& path, Access access) override {
    blocking_ = access == Access::kBlocking;
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Not TIOCEXCL: that does not stop root, and on a pty it outlives a process that is killed.
    if (fd_ < 0 || flock(fd_, LOCK_EX | LOCK_NB) != 0) return fail(errno);

    int lines;
    has_wires_ = ioctl(fd_, TIOCMGET, &lines) == 0;
    counts_errors_ = ioctl(fd_, TIOCGICOUNT, &error_counts_) == 0;
    return true;
  }

  uint32_t error() const override { return error_; }

  bool wait_for_input(uint32_t ms) override {
    pollfd port{fd_, POLLIN};
    return poll(&port, 1, static_cast<int>(ms)) >= 0;
  }

  std::optional<PortProperties> properties() override {
    if (!attributes()) return std::nullopt;
    return PortProperties{.settable = kSettableBaud | kSettableHandshaking};
  }

  // The kernel sizes the queues, and the descriptor was opened non-blocking.
  bool set_queue_sizes(uint32_t, uint32_t) override { return true; }
  bool make_reads_immediate() override { return true; }

  std::optional<PortState> state() override {
    if (!attributes()) return std::nullopt;
    return state_;
  }

  bool set_state(const PortState& state) override {
    const auto speed = baud_code(state.baud);
    const auto format = format_flags(state.format);
    if (!speed || !format) return fail(EINVAL);
    auto raw = attributes();
    if (!raw) return false;

    raw->c_iflag = state.xon_xoff ? IXON | IXOFF : 0;
    raw->c_oflag = 0;
    raw->c_lflag = 0;
    // A pty has no character frame and refuses all but eight plain bits.
    raw->c_cflag = CREAD | CLOCAL | HUPCL | (has_wires_ ? *format : CS8);
    if (state.cts_flow) raw->c_cflag |= CRTSCTS;
    raw->c_cc[VMIN] = 1;
    raw->c_cc[VTIME] = 0;
    raw->c_cc[VSTART] = static_cast<cc_t>(state.xon);
    raw->c_cc[VSTOP] = static_cast<cc_t>(state.xoff);
    cfsetspeed(&*raw, *speed);
    if (tcsetattr(fd_, TCSANOW, &*raw) != 0) return fail(errno);

    state_ = state;
    return set_line(Line::kDtr, state.dtr_enabled) && set_line(Line::kRts, state.rts_handshake);
  }

  bool set_line(Line line, bool on) override {
    int bit = line == Line::kRts ? TIOCM_RTS : TIOCM_DTR;
    return !has_wires_ || control(on ? TIOCMBIS : TIOCMBIC, &bit);
  }

  std::optional<ModemStatus> modem_status() override {
    int lines = 0;
    if (!has_wires_ || !control(TIOCMGET, &lines)) return std::nullopt;
    return ModemStatus{(lines & TIOCM_CTS) != 0, (lines & TIOCM_DSR) != 0, (lines & TIOCM_RI) != 0,
                       (lines & TIOCM_CD) != 0};
  }

  std::optional<PortStatus> status() override {
    int input = 0;
    int output = 0;
    if (!control(FIONREAD, &input)) return std::nullopt;
    if (has_wires_ && !control(TIOCOUTQ, &output)) return std::nullopt;
    return PortStatus{new_errors(), static_cast<uint32_t>(input), static_cast<uint32_t>(output)};
  }

  Transfer read(std::span<uint8_t> buffer) override {
    const auto count = TEMP_FAILURE_RETRY(::read(fd_, buffer.data(), buffer.size()));
    if (count > 0) return {Transfer::State::kDone, static_cast<uint32_t>(count)};
    if (buffer.empty() || (count < 0 && errno == EAGAIN)) return {Transfer::State::kDone};
    // A terminal that was hung up reads as end of file.
    fail(count == 0 ? EIO : errno);
    return {Transfer::State::kFailed};
  }

  Transfer write(std::span<const uint8_t> bytes) override {
    unsent_ = bytes;
    sent_ = 0;
    Transfer transfer = poll_write();
    while (blocking_ && transfer.state == Transfer::State::kPending) {
      wait_for_room(kNoLimit);
      transfer = poll_write();
    }
    return transfer;
  }

  // No read is ever left pending.
  Transfer poll_read() override { return {Transfer::State::kDone}; }

  Transfer poll_write() override {
    while (!unsent_.empty()) {
      const auto count = TEMP_FAILURE_RETRY(::write(fd_, unsent_.data(), unsent_.size()));
      if (count == 0 || (count < 0 && errno == EAGAIN)) return {Transfer::State::kPending};
      if (count < 0) {
        fail(errno);
        return {Transfer::State::kFailed, sent_};
      }
      unsent_ = unsent_.subspan(static_cast<size_t>(count));
      sent_ += static_cast<uint32_t>(count);
    }
    return {Transfer::State::kDone, sent_};
  }

  void wait_for_transfers(uint32_t ms) override { wait_for_room(static_cast<int>(wall_ms(ms))); }

  void abort_transfers() override { unsent_ = {}; }

 private:
  static constexpr int kNoLimit = -1;

  bool fail(int error) {
    error_ = system_code(error);
    return false;
  }

  bool control(unsigned long request, int* argument) {
    return ioctl(fd_, request, argument) == 0 || fail(errno);
  }

  std::optional<termios> attributes() {
    termios current{};
    if (tcgetattr(fd_, &current) == 0) return current;
    fail(errno);
    return std::nullopt;
  }

  void wait_for_room(int ms) const {
    pollfd port{fd_, POLLOUT};
    poll(&port, 1, ms);
  }

  // The kernel counts errors from boot; a count that has moved is an error since the last query.
  uint32_t new_errors() {
    const serial_icounter_struct before = error_counts_;
    if (!counts_errors_ || ioctl(fd_, TIOCGICOUNT, &error_counts_) != 0) return 0;
    return (error_counts_.buf_overrun != before.buf_overrun ? kCommQueueOverflow : 0) |
           (error_counts_.overrun != before.overrun ? kCommOverrun : 0) |
           (error_counts_.parity != before.parity ? kCommParityError : 0) |
           (error_counts_.frame != before.frame ? kCommFramingError : 0) |
           (error_counts_.brk != before.brk ? kCommBreak : 0);
  }

  int fd_ = -1;
  bool blocking_ = false;
  bool has_wires_ = false;  // false for a pty
  bool counts_errors_ = false;
  serial_icounter_struct error_counts_{};
  PortState state_;
  uint32_t error_ = 0;
  std::span<const uint8_t> unsent_;
  uint32_t sent_ = 0;
};

}  // namespace

std::unique_ptr<SerialPort> make_serial_port() { return std::make_unique<PosixSerialPort>(); }

std::string serial_port_path(const std::string& name) {
  return name.find('/') == std::string::npos ? "/dev/" + name : name;
}

// A link whose pty has gone leads nowhere, as a port that has gone does. A file, a folder or a
// pipe is no port, however long one waits for it to open as one; nor is a device that is no
// terminal, such as /dev/null, which opens but takes no port settings.
PortPresence serial_port_presence(const std::string& name) {
  const std::string path = serial_port_path(name);
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return PortPresence::kMissing;
  if (!S_ISCHR(status.st_mode)) return PortPresence::kOther;
  // Read-only and without a lock: another program's hold on the port is left as it is.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // A node with no device behind it (/dev/tty without a controlling terminal, a UART that the PC
  // does not have) does not become a port by waiting; a port that is held or barred still counts.
  if (fd < 0)
    return errno == ENXIO || errno == ENODEV ? PortPresence::kOther : PortPresence::kSerial;
  const bool terminal = isatty(fd) != 0;
  close(fd);
  return terminal ? PortPresence::kSerial : PortPresence::kOther;
}

}  // namespace devkit::os

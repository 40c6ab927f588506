#include "devkit/tvserial.h"

#include <set>

#include "devkit/text.h"

namespace devkit {
namespace {

using virtual_port::Event;
using virtual_port::ListChange;

constexpr char kOpenTag[] = "TVSerial::TVSerial";
constexpr uint32_t kIntervalMs = 10;
constexpr int64_t kBaudPerBytePerMs = 10000;  // ten bits to the byte
constexpr uint32_t kSlowestWrite = 5;

// The driver's two handshake words, and their fields' values for RTS/CTS.
constexpr int kHandshakeShift = 3;
constexpr int kFlowReplaceShift = 6;
constexpr int32_t kCtsHandshake = 1;
constexpr int32_t kRtsHandshake = 2;

// Error bits for an exception from the library.
constexpr uint32_t kWriteThrew = 1;
constexpr uint32_t kReadThrew = 2;

// The virtual ports that exist, as the library tells of them.
class PortTable {
 public:
  static void note(ListChange change, int32_t number) {
    const os::Guard guard(lock_);
    if (change == ListChange::kAdded) numbers_.insert(number);
    if (change == ListChange::kRemoved) numbers_.erase(number);
  }

  static bool has(int32_t number) {
    const os::Guard guard(lock_);
    return numbers_.contains(number);
  }

 private:
  static inline os::Lock lock_;
  static inline std::set<int32_t> numbers_;
};

int32_t port_number(std::string_view name) {
  return to_number(name.substr(name.starts_with("COM") ? std::string_view("COM").size() : 0));
}

}  // namespace

TVSerial::TVSerial(const std::string& library_file, const std::string& port_name,
                   VirtualPortMode mode)
    : TDevice(DeviceKind::kVirtualSerial),
      library_(library_file),
      number_(port_number(port_name)),
      paced_(mode != VirtualPortMode::kUnpaced) {
  Inited = attach() && start_worker(
                           kOpenTag, [this] { cycle(); }, kIntervalMs);
}

// Not under the lock: the library may wait for an event that is being delivered.
TVSerial::~TVSerial() {
  stop_worker();
  if (!port_) return;
  library_.FtVspcDetach(port_);
  if (remove_on_close_) library_.FtVspcRemovePort(number_);
}

bool TVSerial::attach() {
  const char* complaint =
      library_.complaint("Can not open DllFileName", "Can not load DllFileName");
  if (complaint) return fail(kOpenTag, complaint);
  if (number_ <= 0) return fail(kOpenTag, "Bad port name");

  // The port may have gone while the library was not loaded to say so.
  PortTable::note(ListChange::kRemoved, number_);
  if (!library_.FtVspcWatchPorts(PortTable::note)) return fail(kOpenTag, "Can not list ports");
  if (!PortTable::has(number_) && !library_.FtVspcCreatePort(number_)) {
    return fail(kOpenTag, "Can not create port");
  }
  const auto forward = [](void* self, Event event, int32_t value) {
    static_cast<TVSerial*>(self)->on_event(event, value);
  };
  port_ = library_.FtVspcAttach(number_, forward, this);
  return port_ || fail(kOpenTag, "Can not attach port");
}

bool TVSerial::IsInited() {
  const os::Guard guard(DeviceLock);
  return open_;
}

int TVSerial::GetSpeed(std::string& speed) {
  const os::Guard guard(DeviceLock);
  speed = std::to_string(baud_rate_);
  return 0;
}

int TVSerial::SetRemoveOnClose(bool remove) {
  remove_on_close_ = remove;
  return 0;
}

int TVSerial::drive_lines(uint32_t lines, bool on) {
  const os::Guard guard(DeviceLock);
  Rings->set_lines(lines & kStatusLines, on);
  if ((lines & kCts) && !library_.FtVspcSetCts(port_, on)) return -2;
  if ((lines & kDsr) && !library_.FtVspcSetDsr(port_, on)) return -3;
  if ((lines & kRi) && !library_.FtVspcSetRing(port_, on)) return -4;
  if ((lines & kDcd) && !library_.FtVspcSetDcd(port_, on)) return -5;
  return 0;
}

void TVSerial::on_event(Event event, int32_t value) {
  const os::Guard guard(DeviceLock);
  switch (event) {
    case Event::kOpened:
      start_session();
      break;
    case Event::kClosed:
      open_ = false;
      break;
    case Event::kDtr:
      Rings->set_lines(kDtr, value != 0);
      break;
    case Event::kRts:
      Rings->set_lines(kRts, value != 0);
      break;
    case Event::kBaudRate:
      baud_rate_ = value;
      break;
    case Event::kControlHandshake:
      handshake_ = value >> kHandshakeShift;
      follow_handshake();
      break;
    case Event::kFlowReplace:
      flow_replace_ = value >> kFlowReplaceShift;
      follow_handshake();
      break;
  }
}

void TVSerial::start_session() {
  open_ = true;
  Rings->LineWord = kControlLines;
  Rings->TxWrite = Rings->TxRead = 0;
  Rings->RxWrite = Rings->RxRead = Rings->RxDumpIndex = 0;
}

void TVSerial::follow_handshake() {
  if (handshake_ == 0 && flow_replace_ == 0) flow_ = Flow::kNone;
  if (handshake_ == kCtsHandshake && flow_replace_ == kRtsHandshake) flow_ = Flow::kHardware;
}

uint32_t TVSerial::write_limit() const {
  if (!paced_) return Ring::kSize;
  const int64_t bytes = int64_t{baud_rate_} * kIntervalMs / kBaudPerBytePerMs;
  return bytes > 0 ? static_cast<uint32_t>(bytes) : kSlowestWrite;
}

bool TVSerial::may_pass(uint32_t ready_line) const {
  return flow_ == Flow::kNone || (Rings->LineWord & ready_line) != 0;
}

void TVSerial::cycle() {
  if (!open_) return;
  try {
    if (may_pass(kRts)) transmit();
  } catch (...) {
    Rings->record_error(kWriteThrew);
  }
  try {
    if (may_pass(kCts)) receive();
  } catch (...) {
    Rings->record_error(kReadThrew);
  }
}

void TVSerial::transmit() {
  const std::span<uint8_t> run = Rings->tx().readable();
  const auto count = std::min<uint32_t>(run.size(), write_limit());
  if (count > 0 && library_.FtVspcWrite(port_, run.data(), count)) Rings->tx().consume(count);
}

void TVSerial::receive() {
  const std::span<uint8_t> room = Rings->rx().writable();
  uint32_t count = 0;
  if (!library_.FtVspcGetInQueueBytes(port_, &count) || count == 0 || room.empty()) return;
  if (library_.FtVspcRead(port_, room.data(), room.size(), &count)) Rings->rx().produce(count);
}

}  // namespace devkit

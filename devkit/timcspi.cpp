#include "devkit/timcspi.h"

#include <vector>

#include "devkit/os/clock.h"
#include "devkit/text.h"

namespace devkit {
namespace {

using namespace spi_adapter;

constexpr char kOpenTag[] = "TIMCSpi::Init";

constexpr uint32_t kUsbTransferSize = 0x4000;
constexpr uint32_t kWriteTimeoutMs = 5000;
constexpr uint8_t kLatencyMs = 1;
constexpr uint32_t kEngineStartMs = 50;
constexpr uint32_t kSetUpMs = 2;
constexpr uint32_t kIdlePauseMs = 2;
constexpr uint32_t kAnswerTimeoutMs = 5000;

// Commands of the adapter's serial engine.
constexpr uint8_t kSwapBytes = 0x35;    // the count less one, little-endian, and the bytes
constexpr uint8_t kSetLowPins = 0x80;   // values and directions
constexpr uint8_t kReadLowPins = 0x81;  // answers one byte
constexpr uint8_t kSetHighPins = 0x82;
constexpr uint8_t kLoopbackOn = 0x84;
constexpr uint8_t kLoopbackOff = 0x85;
constexpr uint8_t kSetDivisor = 0x86;  // little-endian; 1 makes the bus clock 15 MHz
constexpr uint8_t kClock60MHz = 0x8A;
constexpr uint8_t kNoSuchCommand = 0xAB;  // answers kBadCommand and itself
constexpr uint8_t kBadCommand = 0xFA;

constexpr uint8_t kBusOutputs = 0x0B;  // clock, data out and chip select
constexpr uint8_t kBusAtRest = 0x02;

// A frame's header: twelve bits of length, and in the last byte a bit for each line that is off.
constexpr uint8_t kLengthHighBits = 0x0F;
constexpr size_t kLinesOffset = 3;
constexpr uint8_t kRtsOff = 0x40;
constexpr uint8_t kDtrOff = 0x80;
constexpr uint8_t kRiOff = 0x10;
constexpr uint8_t kDcdOff = 0x20;
constexpr uint8_t kCtsOff = 0x40;
constexpr uint8_t kDsrOff = 0x80;

}  // namespace

TIMCSpi::TIMCSpi(const std::string& library_file, const std::string& description,
                 const std::string& board)
    : TDevice(DeviceKind::kSpi),
      library_(library_file.empty() ? "ftd2xx.dll" : library_file),
      pins_(board == "CS1518" ? Pins{.request = 0x20, .ready = 0x10}
                              : Pins{.request = 0x80, .ready = 0x40}) {  // as on "CS1508"
  Rings->LineWord = kRts | kDtr | kCts;
  const auto work = [this] { busy_ = step(); };
  const auto rest = [this] { os::sleep_ms(busy_ ? 0 : kIdlePauseMs); };
  Inited = Init(description) && start_worker(kOpenTag, work, rest);
  if (!Inited) close_adapter();
}

TIMCSpi::~TIMCSpi() {
  stop_worker();
  close_adapter();
}

bool TIMCSpi::Init(const std::string& description) {
  const char* complaint = library_.complaint("Can not open ftd2xx.dll", "Can not load DllFileName");
  if (complaint) return fail(kOpenTag, complaint);

  status_ = library_.FT_OpenEx(description.c_str(), kOpenByDescription, &adapter_);
  if (status_ != 0) {
    adapter_ = nullptr;
    return fail(kOpenTag,
                format("FT_OpenEx failed opening %s (ftStatus: %d)", description.c_str(), status_));
  }
  if (!enter_engine_mode()) return fail_with_status("Error initializing the MPSSE");
  if (!test_engine() || !set_up_bus()) return false;
  SetRequestLine(false);
  return true;
}

bool TIMCSpi::enter_engine_mode() {
  uint32_t status = library_.FT_ResetDevice(adapter_);
  std::vector<uint8_t> stale(waiting());
  status |= status_;
  if (!stale.empty()) read(stale);
  status |= status_;
  status |= library_.FT_SetUSBParameters(adapter_, kUsbTransferSize, kUsbTransferSize);
  status |= library_.FT_SetChars(adapter_, 0, false, 0, false);
  status |= library_.FT_SetTimeouts(adapter_, 0, kWriteTimeoutMs);
  status |= library_.FT_SetLatencyTimer(adapter_, kLatencyMs);
  status |= library_.FT_SetFlowControl(adapter_, kNoFlowControl, 0, 0);
  status |= library_.FT_SetBitMode(adapter_, 0, kBitModeReset);
  status |= library_.FT_SetBitMode(adapter_, 0, kBitModeEngine);
  status_ = status;
  return status == 0;
}

// An engine that is in step with us is silent, except that it rejects a command it does not know.
bool TIMCSpi::test_engine() {
  os::sleep_ms(kEngineStartMs);
  if (!command({kLoopbackOn}) || waiting() != 0) {
    return fail_with_status("Error initializing the MPSSE");
  }
  std::array<uint8_t, 2> rejection{};
  if (command({kNoSuchCommand})) {
    read(std::span(rejection).first(await_bytes(rejection.size())));
  }
  if (rejection[0] != kBadCommand && rejection[1] != kNoSuchCommand) {
    return fail(kOpenTag, format("Error testing bad command - (ftStatus: %d)", status_));
  }
  return (command({kLoopbackOff}) && waiting() == 0) ||
         fail_with_status("Error configuring the MPSSE");
}

bool TIMCSpi::set_up_bus() {
  // clang-format off
  constexpr uint8_t kSetUp[] = {
      kSetLowPins, kBusAtRest, kBusOutputs,
      kSetHighPins, 0, 0,
      kLoopbackOff,
      kClock60MHz,
      kSetDivisor, 1, 0,
  };
  // clang-format on
  const uint32_t written = write(kSetUp);
  if (status_ != 0 || written < sizeof kSetUp) {
    return fail(kOpenTag,
                format("Setup failed (ftStatus: %d, BytesExchanged: %d)", status_, written));
  }
  os::sleep_ms(kSetUpMs);
  return waiting() == 0 || fail_with_status("Error configuring the MPSSE");
}

bool TIMCSpi::fail_with_status(const char* complaint) {
  return fail(kOpenTag, format("%s (ftStatus: %d)", complaint, status_));
}

void TIMCSpi::close_adapter() {
  if (!adapter_) return;
  library_.FT_SetBitMode(adapter_, 0, kBitModeReset);
  library_.FT_Close(adapter_);
  adapter_ = nullptr;
}

uint32_t TIMCSpi::write(std::span<const uint8_t> bytes) {
  uint32_t count = 0;
  status_ = library_.FT_Write(adapter_, bytes.data(), bytes.size(), &count);
  return count;
}

uint32_t TIMCSpi::read(std::span<uint8_t> buffer) {
  uint32_t count = 0;
  if (!buffer.empty()) status_ = library_.FT_Read(adapter_, buffer.data(), buffer.size(), &count);
  return count;
}

uint32_t TIMCSpi::waiting() {
  uint32_t count = 0;
  status_ = library_.FT_GetQueueStatus(adapter_, &count);
  return status_ == 0 ? count : 0;
}

// Gives fewer than `wanted` when the adapter fails or stays silent.
uint32_t TIMCSpi::await_bytes(uint32_t wanted) {
  constexpr uint32_t kPatienceMs = 1000;
  const uint32_t start = os::tick_ms();
  for (;;) {
    const bool late = os::ms_since(start) >= kPatienceMs;
    const uint32_t count = waiting();
    if (count >= wanted || status_ != 0 || late) return std::min(count, wanted);
    os::sleep_ms(kLatencyMs);
  }
}

bool TIMCSpi::command(std::initializer_list<uint8_t> bytes) {
  return write({bytes.begin(), bytes.size()}) == bytes.size() && status_ == 0;
}

int TIMCSpi::SetRequestLine(bool on) {
  const auto values = static_cast<uint8_t>(kBusAtRest | (on ? pins_.request : 0));
  const auto outputs = static_cast<uint8_t>(kBusOutputs | pins_.request);
  return command({kSetLowPins, values, outputs}) ? 0 : -1;
}

int TIMCSpi::ReadReadyLine(bool& ready) {
  if (!command({kReadLowPins})) return -1;
  if (await_bytes(1) == 0) return -2;
  uint8_t pins = 0;
  const uint32_t count = read({&pins, 1});
  if (status_ != 0) return -3;
  if (count != 1) return -4;
  ready = (pins & pins_.ready) != 0;
  return 0;
}

bool TIMCSpi::module_ready() {
  bool ready = false;
  // An answer that comes after all would be taken for the start of a frame.
  if (ReadReadyLine(ready) != 0) library_.FT_Purge(adapter_, kPurgeBoth);
  return ready;
}

bool TIMCSpi::step() {
  switch (state_) {
    case State::kIdle:
      return start_exchange();
    case State::kAwaitReady:
      return module_ready() && build_frame();
    case State::kSend:
      return send_frame();
    case State::kReceive:
      return receive_frame();
  }
  return false;
}

bool TIMCSpi::start_exchange() {
  if (Rings->rx().free() < kMaxData) return false;
  const bool has_data = (Rings->LineWord & kCts) && Rings->tx().waiting() > 0;
  if (has_data || Rings->LineWord != Rings->SentLineWord) {
    if (SetRequestLine(true) != 0) return false;
    Rings->SentLineWord = Rings->LineWord;
    enter(State::kAwaitReady);
    return true;
  }
  return module_ready() && SetRequestLine(true) == 0 && build_frame();
}

bool TIMCSpi::build_frame() {
  outgoing_ = {kSwapBytes, (kFrameSize - 1) & 0xFF, (kFrameSize - 1) >> 8};
  const std::span<uint8_t> frame = std::span(outgoing_).subspan(kCommandSize);
  const uint32_t lines = Rings->LineWord;
  const size_t length =
      Rings->begin_write(frame.subspan(kHeaderSize, lines & kCts ? kMaxData : 0)).size();
  frame[0] = static_cast<uint8_t>(length);
  frame[1] = static_cast<uint8_t>(length >> 8);
  frame[kLinesOffset] = (lines & kRts ? 0 : kRtsOff) | (lines & kDtr ? 0 : kDtrOff);
  enter(State::kSend);
  return true;
}

bool TIMCSpi::send_frame() {
  const uint32_t count = write(std::span(outgoing_).subspan(moved_));
  if (status_ != 0) return abandon_exchange();
  moved_ += count;
  if (moved_ >= outgoing_.size()) {
    Rings->end_write(Rings->tx_in_flight);
    enter(State::kReceive);
  }
  return count > 0;
}

bool TIMCSpi::receive_frame() {
  const bool late = os::ms_since(state_since_) >= kAnswerTimeoutMs;
  const std::span<uint8_t> missing = std::span(answer_).subspan(moved_);
  const uint32_t count = read(missing.first(std::min<size_t>(missing.size(), waiting())));
  if (status_ != 0 || (late && count == 0)) return abandon_exchange();
  moved_ += count;
  return moved_ >= answer_.size() ? take_answer() : count > 0;
}

bool TIMCSpi::take_answer() {
  SetRequestLine(false);
  enter(State::kIdle);
  const size_t length = answer_[0] | (answer_[1] & kLengthHighBits) << 8;
  if (length > kMaxData) return false;

  const uint8_t off = answer_[kLinesOffset];
  Rings->set_lines(kRi, !(off & kRiOff));
  Rings->set_lines(kDcd, !(off & kDcdOff));
  Rings->set_lines(kCts, !(off & kCtsOff));
  Rings->set_lines(kDsr, !(off & kDsrOff));
  Rings->rx().put(std::span(answer_).subspan(kHeaderSize, length));
  library_.FT_Purge(adapter_, kPurgeBoth);
  return true;
}

// Data that did not go out whole stays in the ring for the next exchange.
bool TIMCSpi::abandon_exchange() {
  Rings->end_write(0);
  library_.FT_Purge(adapter_, kPurgeBoth);
  SetRequestLine(false);
  enter(State::kIdle);
  return false;
}

void TIMCSpi::enter(State state) {
  state_ = state;
  state_since_ = os::tick_ms();
  moved_ = 0;
}

}  // namespace devkit

// An adapter described as "SPI A", its serial engine, and a module on its bus.
//   told:  "unplugged", "silent" (answers nothing), "low_pins" (wired as on the CS1518 board),
//          "lines_off" (the module's status bits), "bad_frames" (how many to answer too long)
//   shows: "open", "bit_mode", "frames", "host_lines" (the host's status byte)
#include "devkit/libraries/spi_adapter.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "devkit/stand_ins/stand_in.h"

using namespace devkit;
using namespace devkit::stand_in;

namespace {

constexpr uint32_t kOk = 0;
constexpr uint32_t kBadHandle = 1;
constexpr uint32_t kNotFound = 2;
constexpr uint32_t kIoError = 4;

constexpr size_t kLongestWrite = 1500;  // less than a frame, so that the kit has to go on
constexpr size_t kFrameSize = 2048;
constexpr size_t kHeaderSize = 4;
constexpr size_t kMaxData = kFrameSize - kHeaderSize;
constexpr size_t kBadLength = 0x900;
constexpr uint8_t kCtsOff = 0x40;
constexpr uint8_t kAllOff = 0xF0;

enum Command : uint8_t {
  kSwap = 0x35,
  kSetLow = 0x80,
  kReadLow = 0x81,
  kSetHigh = 0x82,
  kLoopbackOn = 0x84,
  kLoopbackOff = 0x85,
  kDivisor = 0x86,
  kFastClock = 0x8A,
  kRejected = 0xFA,
};

class Module {
 public:
  bool ready() const { return requested || echo.size() > 0 || lines_off() != told_; }

  std::array<uint8_t, kFrameSize> swap(std::span<const uint8_t> frame) {
    if (!requested || frame.size() != kFrameSize) return {};
    ++value["frames"];
    value["host_lines"] = frame[3];
    echo.put(&frame[kHeaderSize], std::min<size_t>(frame[0] | frame[1] << 8, kMaxData));
    if (value["bad_frames"] > 0) {
      --value["bad_frames"];
      return {kBadLength & 0xFF, kBadLength >> 8, 0, kAllOff};
    }
    std::array<uint8_t, kFrameSize> answer{};
    const uint32_t length = echo.take(&answer[kHeaderSize], kMaxData);
    constexpr uint8_t kMoreData = 0x10;
    answer[0] = static_cast<uint8_t>(length);
    answer[1] = static_cast<uint8_t>(length >> 8 | (echo.size() > 0 ? kMoreData : 0));
    answer[3] = told_ = lines_off();
    return answer;
  }

  bool requested = false;

 private:
  static uint8_t lines_off() { return value["lines_off"] | (echo.room() < kMaxData ? kCtsOff : 0); }

  uint8_t told_ = 0;
};

class Engine {
 public:
  void write(std::span<const uint8_t> bytes) {
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    while (!input_.empty() && input_.size() >= command_size()) {
      const size_t size = command_size();
      run(std::span(input_).first(size));
      input_.erase(input_.begin(), input_.begin() + static_cast<ptrdiff_t>(size));
    }
  }

  void purge() {
    input_.clear();
    output.clear();
  }

  Queue output;

 private:
  static constexpr size_t kWithTwoArguments = 3;

  size_t command_size() const {
    const uint8_t command = input_[0];
    if (command == kSwap && input_.size() >= kWithTwoArguments) {
      return kWithTwoArguments + (input_[1] | input_[2] << 8) + 1;
    }
    const bool arguments =
        command == kSwap || command == kSetLow || command == kSetHigh || command == kDivisor;
    return arguments ? kWithTwoArguments : 1;
  }

  void run(std::span<const uint8_t> command) {
    const uint8_t request_pin = value["low_pins"] ? 0x20 : 0x80;
    const uint8_t ready_pin = request_pin >> 1;
    switch (command[0]) {
      case kSwap:
        return answer(module_.swap(command.subspan(kWithTwoArguments)));
      case kSetLow:
        module_.requested = command[1] & command[2] & request_pin;
        return;
      case kReadLow:
        return answer(std::array{module_.ready() ? ready_pin : uint8_t{0}});
      case kSetHigh:
      case kLoopbackOn:
      case kLoopbackOff:
      case kDivisor:
      case kFastClock:
        return;
      default:
        return answer(std::array<uint8_t, 2>{kRejected, command[0]});
    }
  }

  void answer(std::span<const uint8_t> bytes) {
    if (!value["silent"]) output.put(bytes.data(), bytes.size());
  }

  std::vector<uint8_t> input_;
  Module module_;
};

Engine engine;

// Does `work` if the adapter is there to do it.
template <typename Work>
uint32_t serve(void* adapter, Work work) {
  const os::Guard guard(lock);
  if (adapter != &engine || !value["open"]) return kBadHandle;
  if (value["unplugged"]) return kIoError;
  work();
  return kOk;
}

uint32_t accept(void* adapter) {
  return serve(adapter, [] {});
}

}  // namespace

void stand_in::react(std::string_view, int32_t) {}

uint32_t FT_OpenEx(const char* description, uint32_t flags, void** adapter) {
  const os::Guard guard(lock);
  const bool named =
      flags == spi_adapter::kOpenByDescription && std::string_view(description) == "SPI A";
  if (!named || value["open"] || value["unplugged"]) return kNotFound;
  value["open"] = 1;
  engine = {};
  engine.output.put("stale", 5);
  *adapter = &engine;
  return kOk;
}

uint32_t FT_Close(void* adapter) {
  const os::Guard guard(lock);
  if (adapter != &engine || !value["open"]) return kBadHandle;
  value["open"] = 0;
  return kOk;
}

uint32_t FT_Write(void* adapter, const void* bytes, uint32_t count, uint32_t* written) {
  return serve(adapter, [&] {
    *written = std::min<uint32_t>(count, kLongestWrite);
    if (value["bit_mode"] == spi_adapter::kBitModeEngine) {
      engine.write({static_cast<const uint8_t*>(bytes), *written});
    }
  });
}

uint32_t FT_Read(void* adapter, void* buffer, uint32_t count, uint32_t* read) {
  const uint32_t status = serve(adapter, [&] { *read = engine.output.take(buffer, count); });
  // Where the real one would wait for ever.
  return status == kOk && *read < count ? kIoError : status;
}

uint32_t FT_GetQueueStatus(void* adapter, uint32_t* waiting) {
  return serve(adapter, [&] { *waiting = engine.output.size(); });
}

uint32_t FT_Purge(void* adapter, uint32_t) {
  return serve(adapter, [] { engine.purge(); });
}

uint32_t FT_SetBitMode(void* adapter, uint8_t, uint8_t mode) {
  return serve(adapter, [&] { value["bit_mode"] = mode; });
}

uint32_t FT_GetBitMode(void* adapter, uint8_t* pins) {
  return serve(adapter, [&] { *pins = 0; });
}

uint32_t FT_ResetDevice(void* adapter) { return accept(adapter); }
uint32_t FT_SetUSBParameters(void* adapter, uint32_t, uint32_t) { return accept(adapter); }
uint32_t FT_SetChars(void* adapter, uint8_t, uint8_t, uint8_t, uint8_t) { return accept(adapter); }
uint32_t FT_SetTimeouts(void* adapter, uint32_t, uint32_t) { return accept(adapter); }
uint32_t FT_SetLatencyTimer(void* adapter, uint8_t) { return accept(adapter); }
uint32_t FT_SetFlowControl(void* adapter, uint16_t, uint8_t, uint8_t) { return accept(adapter); }

#include "devkit/tchannel.h"

#include <utility>

#include "devkit/os/clock.h"
#include "devkit/text.h"
#include "devkit/transports.h"

namespace devkit {
namespace {

constexpr size_t kMaxSettingText = 31;
constexpr int32_t kSynchronousReadMs = 5000;
constexpr int32_t kShortWaitMs = 1;
constexpr int64_t kLongestShortWaitMs = 100;

int32_t dump_level(bool dump) { return dump ? kLevelDump : kLevelQuietDump; }

}  // namespace

struct TChannel::Setting {
  std::string& stored;
  int (TDevice::*set)(std::string_view);
  const char* refusal;
  const char* label;
};

TChannel::TChannel(const TConfig& config) : TLibrary(config) {
  adopt(make_device(config, *this), config);
}

TChannel::TChannel(const TConfig& config, std::unique_ptr<TDevice> device) : TLibrary(config) {
  adopt(std::move(device), config);
}

void TChannel::adopt(std::unique_ptr<TDevice> device, const TConfig& config) {
  Device = std::move(device);
  if (!Device) return;
  if (!Device->inited()) {
    // A USB port that is not there yet is routine: the installer probes while it comes up.
    const auto report = Device->kind() == DeviceKind::kUsb ? &TReport::Log : &TReport::Error;
    (this->*report)(kLevelAlways, kChannelTag, "Can not init device: ", Device->error_text(), {});
    return;
  }

  Rings = &Device->rings();
  RxQueLimit = config.ChnlRxQueLimit;
  Synchronous = config.ChnlSynchronous;
  TimeoutModifier = config.ChnlTimeoutModifier;
  if (Device->kind() == DeviceKind::kSerial || Device->kind() == DeviceKind::kUsb) {
    ErrorMask = os::kCommQueueOverflow | os::kCommOverrun;
    LogMask = os::kCommBreak;
  }

  Debug(kLevelSettings, kChannelTag, "ATLNWriteTerminator: ", config.ATLNWriteTerminator);
  Debug(kLevelSettings, kChannelTag, "ATLNReadTerminator: ", config.ATLNReadTerminator);
  SetLnTerminator(config.ATLNWriteTerminator, config.ATLNReadTerminator);
  Debug(kLevelSettings, kChannelTag, "ChnlSpeed: ", config.ChnlSpeed);
  Debug(kLevelSettings, kChannelTag, "ChnlFormat: ", config.ChnlFormat);
  Debug(kLevelSettings, kChannelTag, "ChnlFlow: ", config.ChnlFlow);
  Configured = Configure(config.ChnlSpeed, config.ChnlFormat, config.ChnlFlow) == 0;
  if (!Configured) Error(kLevelAlways, kChannelTag, "Configure failed");
}

int TChannel::Configure(std::string_view speed, std::string_view format, std::string_view flow) {
  if (!ready()) {
    Log(kLevelSettings, "TChannel::Configure", "Not inited");
    return kNotReady;
  }
  if (!apply({SpeedText, &TDevice::SetSpeed, "Can not set speed", "New Speed: "}, speed) ||
      !apply({FormatText, &TDevice::SetFormat, "Can not set format", "New Format: "}, format) ||
      !apply({FlowText, &TDevice::SetFlow, "Can not set flow", "New Flow: "}, flow)) {
    return -1;
  }
  // What a file's worker has read by now is the file's start, not noise from the old settings.
  if (Device->kind() != DeviceKind::kDisk) FlushRx();
  return FlushTx();
}

bool TChannel::apply(const Setting& setting, std::string_view text) {
  constexpr char kTag[] = "TChannel::Configure";
  if (text.empty()) return true;
  if (text != setting.stored) {
    setting.stored = cut(text, kMaxSettingText);
    if ((*Device.*setting.set)(setting.stored) < 0) {
      setting.stored.clear();
      Log(kLevelSettings, kTag, setting.refusal);
      return false;
    }
  }
  Log(kLevelSettings, kTag, setting.label, text);
  return true;
}

int TChannel::SetLnTerminator(std::string_view write_terminator, std::string_view read_terminator) {
  if (!ready()) return kNotReady;
  const auto change = [this](std::string& terminator, std::string_view text, const char* label) {
    if (text.empty()) return;
    terminator = cut(text, kMaxSettingText);
    Log(kLevelSettings, "TChannel::SetLnTerminator", label, terminator);
  };
  change(WriteTerminator, write_terminator, "LNWriteTerminator: ");
  change(ReadTerminator, read_terminator, "LNReadTerminator: ");
  return 0;
}

int32_t TChannel::TxFree() {
  if (!ready()) return kNotReady;
  const os::Guard guard(Rings->Lock);
  DisplayThreadErrors();
  return static_cast<int32_t>(Rings->tx().free());
}

int32_t TChannel::Tx(const void* bytes, int32_t count, bool dump) {
  if (!ready()) return kNotReady;
  if (count < 0) return -2;
  int32_t taken = std::min(count, TxFree());
  if (taken == 0) return 0;

  if (Synchronous) {
    taken = Device->synchTx(bytes, taken);
  } else {
    const os::Guard guard(Rings->Lock);
    Rings->tx().put({static_cast<const uint8_t*>(bytes), static_cast<size_t>(taken)});
  }
  if (taken >= 0) DumpTx(dump_level(dump), bytes, taken);
  return taken;
}

int32_t TChannel::LnWrite(const void* bytes, int32_t count) {
  if (!ready()) return kNotReady;
  if (count < 0) return -2;
  const std::string line =
      std::string(std::string_view(static_cast<const char*>(bytes), count)) + WriteTerminator;
  const auto length = static_cast<int32_t>(line.size());
  return Tx(line.data(), length, /*dump=*/true) == length ? length - 1 : -2;
}

int TChannel::FlushTx() {
  if (!ready()) return kNotReady;
  const os::Guard guard(Rings->Lock);
  DisplayThreadErrors();
  Rings->flush_tx();
  return 0;
}

int32_t TChannel::RxCount() {
  if (!ready()) return kNotReady;
  if (Synchronous) return Device->synchRx(nullptr, 0, kSynchronousReadMs);

  const os::Guard guard(Rings->Lock);
  DisplayThreadErrors();
  const auto count = static_cast<int32_t>(Rings->rx().waiting());
  return RxQueLimit > 0 ? std::min(count, RxQueLimit) : count;
}

int32_t TChannel::Rx(void* buffer, int32_t size, bool dump) {
  if (!ready()) return kNotReady;
  if (size <= 0) return 0;
  if (Synchronous) return receive_directly(buffer, size, dump);

  auto* bytes = static_cast<uint8_t*>(buffer);
  uint32_t count = 0;
  uint32_t dumped = 0;
  {
    const os::Guard guard(Rings->Lock);
    count = Rings->rx().peek({bytes, static_cast<size_t>(std::min(size, RxCount()))});
    dumped = std::min(count, dumped_count());
    Rings->rx().consume(count);
    if (dumped < count) Rings->RxDumpIndex = Rings->RxRead;
  }
  DumpRx(dump_level(dump), bytes + dumped, static_cast<int32_t>(count - dumped));
  return static_cast<int32_t>(count);
}

int32_t TChannel::receive_directly(void* buffer, int32_t size, bool dump) {
  DisplayThreadErrors();
  const int32_t count = Device->synchRx(buffer, size, kSynchronousReadMs);
  if (count >= 0) {
    DumpRx(dump_level(dump), buffer, count);
  } else {
    Error(kLevelAlways, "TChannel::Rx", "Error in synchRx: [", Device->error_text(), "]");
  }
  return count;
}

int32_t TChannel::WaitRx(int32_t ms) {
  if (!ready()) return kNotReady;
  const int64_t limit =
      ms == kShortWaitMs ? std::min(int64_t{ms} + TimeoutModifier, kLongestShortWaitMs) : ms;

  // The worker sets the event after it has added bytes, so none are missed before the wait.
  Rings->RxEvent.reset();
  if (const int32_t count = RxCount(); count > 0) return count;
  switch (Rings->RxEvent.wait(static_cast<uint32_t>(std::max<int64_t>(limit, 0)))) {
    case os::Wait::kSignalled:
      return RxCount();
    case os::Wait::kTimeout:
      return -1;
    default:
      return -2;
  }
}

int TChannel::FlushRx() {
  if (!ready()) return kNotReady;
  const os::Guard guard(Rings->Lock);
  Rings->flush_rx();
  return 0;
}

int32_t TChannel::Got(std::string_view text, bool dump) {
  if (!ready()) return kNotReady;
  const auto answer = [this](int32_t result, std::string_view trace) {
    Debug(kLevelTrace, "TChannel::Got", trace);
    return result;
  };
  if (text.empty()) return answer(-2, "Null String");

  const std::string unread = unread_bytes_dumped(dump);
  if (unread.size() < text.size()) return answer(-3, "Not enough bytes");
  const size_t offset = unread.find(text);
  if (offset == std::string::npos) return answer(-4, "Not found");
  return answer(static_cast<int32_t>(offset), "Found: " + std::to_string(offset));
}

// A copy of the unread bytes, after those that are new to the log have gone there.
std::string TChannel::unread_bytes_dumped(bool dump) {
  const os::Guard guard(Rings->Lock);
  std::string unread(Rings->rx().waiting(), '\0');
  Rings->rx().peek({reinterpret_cast<uint8_t*>(unread.data()), unread.size()});
  const uint32_t dumped = dumped_count();
  Rings->RxDumpIndex = Rings->RxWrite;
  DumpRx(dump_level(dump), unread.data() + dumped, static_cast<int32_t>(unread.size() - dumped));
  return unread;
}

// How many of the unread bytes are in the log already.
uint32_t TChannel::dumped_count() const {
  const uint32_t count = Ring::wrap(Rings->RxDumpIndex - Rings->RxRead);
  return count <= Rings->rx().waiting() ? count : 0;
}

int32_t TChannel::WaitFor(std::string_view text, int32_t ms) {
  constexpr char kTag[] = "TChannel::WaitFor";
  if (!ready()) return kNotReady;
  const uint32_t start = os::tick_ms();
  const int64_t limit = int64_t{ms} + TimeoutModifier;
  Debug(kLevelSettings, kTag, "<", text, ">");

  int32_t last_count = 0;
  while (os::ms_since(start) < limit) {
    if (const int32_t offset = Got(text, /*dump=*/true); offset >= 0) {
      Debug(kLevelTrace, kTag, "Got ", std::to_string(offset));
      return offset;
    }
    // WaitRx returns at once while any bytes are unread, so pause unless there are new ones.
    const int32_t count = WaitRx(kShortWaitMs);
    if (count == last_count) os::sleep_ms(kShortWaitMs);
    last_count = count;
  }
  Debug(kLevelTrace, kTag, "Timeout");
  return -2;
}

void TChannel::DisplayThreadErrors() {
  constexpr char kTag[] = "TChannel::DisplayThreadErrors";
  if (!ready()) return;
  const os::Guard guard(Rings->Lock);
  const uint32_t bits = std::exchange(Rings->ErrorBits, 0);
  if (bits == 0) return;

  const std::string text =
      format("%s line: %d - Code: 0x%08X", Rings->ErrorSource.c_str(), Rings->ErrorLine, bits);
  if (bits & ErrorMask) {
    Error(kLevelAlways, kTag, "ThreadError [", text, "]");
  } else if (bits & WarningMask) {
    Warning(kLevelAlways, kTag, "ThreadWarning [", text, "]");
  } else if (bits & LogMask) {
    Log(kLevelAlways, kTag, "ThreadLog [", text, "]");
  }
}

}  // namespace devkit

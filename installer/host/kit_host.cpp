#include "installer/host/kit_host.h"

#include <chrono>
#include <climits>
#include <cstdlib>

#include "devkit/os/program.h"
#include "devkit/os/serial_port.h"
#include "devkit/tchannel.h"

namespace wzk {
namespace {

class KitPort : public Port {
 public:
  explicit KitPort(const devkit::TConfig& config) : channel_(config) {}

  bool is_open() override { return channel_.IsInited(); }

  int write(ByteSpan bytes) override {
    return channel_.Tx(bytes.data(), count_of(bytes.size()), false);
  }
  int read(std::span<uint8_t> buffer) override {
    return channel_.Rx(buffer.data(), count_of(buffer.size()), false);
  }
  bool wait_for_input() override {
    constexpr uint32_t kLongestNapMs = 10;
    return channel_.IsInited() && channel_.device()->wait_for_input(kLongestNapMs);
  }
  void set_traffic_logging(bool on) override { channel_.set_dumping(on); }

  void log(int level, const char* tag, const std::string& text) override {
    channel_.Log(level, tag, text);
  }
  void warning(const char* tag, const std::string& text) override {
    channel_.Warning(devkit::kLevelAlways, tag, text);
  }
  void error(const char* tag, const std::string& text) override {
    channel_.Error(devkit::kLevelAlways, tag, text);
  }

 private:
  static int32_t count_of(size_t size) {
    return static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
  }

  devkit::TChannel channel_;
};

}  // namespace

// Not the kit's tick, which RK_CLOCK_SPEED hastens. Pauses may shrink with a faster module; a time
// limit that shrank would fail a sound module on a busy PC.
uint32_t KitHost::now() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void KitHost::pause(uint32_t milliseconds) { devkit::os::sleep_ms(milliseconds); }

// For ports that cannot be slept on. A block is acknowledged in less time than the shortest sleep
// takes, so a wait starts by yielding.
void KitHost::idle(uint32_t quiet_milliseconds) {
  constexpr uint32_t kEagerMs = 2;
  devkit::os::sleep_ms(quiet_milliseconds < kEagerMs ? 0 : 1);
}

std::unique_ptr<Port> KitHost::open_port(const std::string& name, PortKind kind, int debug_level) {
  constexpr uint32_t kQueueSize = 0x100000;
  const bool diag = kind == PortKind::kDiag;
  devkit::TConfig config;
  // A failed installation's log must show the frames, whatever level was asked for.
  config.DebugLevel = diag ? std::max(debug_level, devkit::kLevelQuietDump) : debug_level;
  config.ChnlType = devkit::ChannelType::kSerial;
  config.ChnlPort = name;
  config.ChnlSpeed = "115200";
  config.ChnlFlow = diag ? "H" : "N";
  config.ChnlSynchronous = diag;
  config.ChnlQueueSize = kQueueSize;
  return std::make_unique<KitPort>(config);
}

devkit::os::PortPresence KitHost::port_presence(const std::string& name) {
  return devkit::os::serial_port_presence(name);
}

std::optional<std::string> KitHost::findDiagPort() {
  return devkit::os::find_usb_port({"Diagnostics", "DLoader"});
}

devkit::os::UsbDevices KitHost::list_usb_devices() {
  return devkit::os::list_usb_devices("Varlo USB Modem");
}

void KitHost::startReporter(const std::string& log_file) {
  reporter_.reset();
  reporter_ = std::make_unique<devkit::TReporter>(log_file, false);
  devkit::GlobalReporter = reporter_.get();
  devkit::os::raise_timer_resolution();
}

std::string KitHost::own_file() { return devkit::os::own_program_path(); }

std::optional<std::string> KitHost::environment(const char* name) {
  const char* const value = std::getenv(name);
  if (!value) return std::nullopt;
  return value;
}

devkit::os::LocalTime KitHost::local_time() { return devkit::os::local_time(); }

void KitHost::wait_for_key() { devkit::os::wait_for_key(); }

}  // namespace wzk

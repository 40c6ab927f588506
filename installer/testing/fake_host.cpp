#include "installer/testing/fake_host.h"

#include "devkit/os/file.h"

namespace wzk::testing {

class FakeHost::FakePort : public Port {
 public:
  explicit FakePort(FakeHost& host) : host_(host), log_start_(host.log.size()) {}

  ~FakePort() override {
    if (host_.log_file_.empty()) return;
    const std::string_view lines = std::string_view(host_.log).substr(log_start_);
    if (const auto file = devkit::os::open_file(host_.log_file_, "ab")) {
      std::fwrite(lines.data(), 1, lines.size(), file.get());
    }
  }

  bool is_open() override { return host_.port_present; }

  int write(ByteSpan bytes) override {
    if (host_.unplugged_) return -2;
    bytes = slice(bytes, 0, host_.max_write);
    dump(bytes);
    host_.peer(bytes);
    return static_cast<int>(bytes.size());
  }

  int read(std::span<uint8_t> buffer) override {
    if (host_.arriving_.empty()) return host_.unplugged_ ? -1 : 0;
    Bytes& next = host_.arriving_.front();
    const size_t count = std::min(next.size(), buffer.size());
    std::copy_n(next.begin(), count, buffer.begin());
    next.erase(next.begin(), next.begin() + count);
    if (next.empty()) host_.arriving_.pop_front();
    dump(buffer.first(count));
    return static_cast<int>(count);
  }

  void set_traffic_logging(bool on) override { dumping_ = on; }
  void log(int, const char*, const std::string& text) override { host_.log += text + "\n"; }
  void warning(const char* tag, const std::string& text) override { log(0, tag, text); }
  void error(const char* tag, const std::string& text) override { log(0, tag, text); }

 private:
  void dump(ByteSpan bytes) {
    if (dumping_) host_.log += text_of(bytes);
  }

  FakeHost& host_;
  size_t log_start_;
  bool dumping_ = true;
};

FakeHost::FakeHost() {
  set_console([this](const std::string& text) { console += text; });
  set_console_level(0);
}

FakeHost::~FakeHost() { set_console({}); }

std::unique_ptr<Port> FakeHost::open_port(const std::string& name, PortKind, int) {
  if (std::exchange(unplugged_, false)) arriving_.clear();
  opened_port = name;
  return std::make_unique<FakePort>(*this);
}

devkit::os::PortPresence FakeHost::port_presence(const std::string& name) {
  using devkit::os::PortPresence;
  if (name == missing_port) return PortPresence::kMissing;
  return name == no_port ? PortPresence::kOther : PortPresence::kSerial;
}

std::optional<std::string> FakeHost::findDiagPort() {
  if (!port_present) return std::nullopt;
  return "COM5";
}

std::optional<std::string> FakeHost::environment(const char* name) {
  if (!variables.contains(name)) return std::nullopt;
  return variables[name];
}

}  // namespace wzk::testing

#include "installer/module/session.h"

#include "installer/diag/basic.h"

namespace wzk {
namespace {

constexpr uint32_t kHintAfterMs = 8000;
constexpr uint32_t kProbeLimitMs = 8000;
constexpr uint32_t kProbeIntervalMs = 800;
constexpr uint32_t kSearchIntervalMs = 200;
constexpr uint32_t kReopenIntervalMs = 100;

class PortSearch {
 public:
  PortSearch(Host& host, const Settings& settings, Probe probe)
      : host_(host), settings_(settings), probe_(probe), since_hint_(host) {}

  std::unique_ptr<Channel> attempt() {
    const auto name = port_name();
    if (!name) {
      show_waiting();
      if (since_hint_.reached(kHintAfterMs)) hint();
      host_.pause(kSearchIntervalMs);
      return nullptr;
    }
    auto channel = open(*name);
    if (!channel) {
      show_waiting();
      // A reset takes the port away for a while; one that is there and stays shut is held.
      if (since_hint_.reached(kHintAfterMs) &&
          host_.port_presence(*name) == devkit::os::PortPresence::kSerial) {
        logInfo(format("\nport %s does not open: is a terminal or another WZK using it?\n",
                       name->c_str()));
        since_hint_.timerStart();
      }
      host_.pause(kReopenIntervalMs);
      return nullptr;
    }
    if (std::exchange(waiting_shown_, false)) print("\n");
    logInfo(format("modem found on port %s", name->c_str()));
    if (probe_ == Probe::kNo || answers(*channel)) return channel;
    return nullptr;
  }

  // No wait mends a port that echoes: the search ends with it.
  bool wrong_port() const { return wrong_port_; }

 private:
  std::optional<std::string> port_name() {
    if (!settings_.diagPortName.empty()) return settings_.diagPortName;
    auto name = host_.findDiagPort();
    if (name) logInfo(format("diag port (%s) found - try to open it", name->c_str()), 3);
    return name;
  }

  std::unique_ptr<Channel> open(const std::string& name) {
    auto port = host_.open_port(name, PortKind::kDiag, settings_.debugLevel);
    if (port->is_open()) return std::make_unique<Channel>(std::move(port), host_);
    port->error("waitForModem", "Cannot open Diag port - Chnl not inited!");
    return nullptr;
  }

  bool answers(Channel& channel) {
    logInfo("try to communicate with modem", 1);
    for (const Timer timer(host_); !timer.reached(kProbeLimitMs); host_.pause(kProbeIntervalMs)) {
      const int result = DiagVersionNumber(&channel, Reboot::kExpected);
      if (result == 0) return true;
      if (result == kVersionEchoed) {
        logError(kEchoedText);
        wrong_port_ = true;
        return false;
      }
      // We caught the port just before a reboot took it away. The module will be on a new one.
      if (channel.read_error() != 0) {
        host_.pause(kReopenIntervalMs);
        return false;
      }
    }
    hint();
    return false;
  }

  void show_waiting() {
    print("waiting for modem...\r");
    waiting_shown_ = true;
  }

  void hint() {
    logInfo("\nsomething wen wrong with modem diag port - TRY TO POWER CYCLE MANUALLY\n");
    // A port of the module that no service answers on, or an AT port without echo, is as silent.
    if (!settings_.diagPortName.empty()) {
      logInfo(
          format("port=%s: is it the module's diagnostic port?\n", settings_.diagPortName.c_str()));
    }
    since_hint_.timerStart();
  }

  Host& host_;
  const Settings& settings_;
  Probe probe_;
  Timer since_hint_;
  bool waiting_shown_ = false;
  bool wrong_port_ = false;
};

}  // namespace

std::unique_ptr<Channel> waitForModem(Host& host, const Settings& settings, uint32_t limit_ms,
                                      Probe probe) {
  if (settings.timeoutMs > 0) limit_ms = settings.timeoutMs;
  PortSearch search(host, settings, probe);
  const Timer timer(host);
  do {
    if (auto channel = search.attempt()) return channel;
    if (search.wrong_port()) return nullptr;
  } while (limit_ms == kNoLimit || !timer.reached(limit_ms));
  logInfo(format("modem not found in %d seconds", static_cast<int>(limit_ms / 1000)), 3);
  return nullptr;
}

Channel* Session::open_port(Probe probe) {
  if (!diagChannel && !named_port_usable()) return nullptr;
  if (!diagChannel) diagChannel = waitForModem(host, settings, kNoLimit, probe);
  if (diagChannel) {
    named_port_seen_ = true;
    set_log_sink(&diagChannel->port());
  }
  return channel();
}

// A `port=` that names no port, or a file or a device that is no port, is a slip of the hand,
// which no long wait mends. But a port may go for a while: the reset that a command before this
// run asked for takes it away for a few seconds, and so, once it was reached in this run, does a
// reset or the switch to download mode.
bool Session::named_port_usable() {
  using devkit::os::PortPresence;
  constexpr uint32_t kReturnMs = 10000;
  constexpr uint32_t kLookMs = 100;
  const std::string& name = settings.diagPortName;
  if (named_port_seen_ || name.empty()) return true;
  const Timer timer(host);
  for (;;) {
    switch (host.port_presence(name)) {
      case PortPresence::kSerial:
        return true;
      case PortPresence::kOther:
        logError(format("port=%s: it is not a serial port", name.c_str()));
        return false;
      case PortPresence::kMissing:
        if (timer.reached(kReturnMs)) {
          logError(format("port=%s: there is no such port", name.c_str()));
          return false;
        }
        host.pause(kLookMs);
        break;
    }
  }
}

Channel* Session::wait_for_port(int log_level, Probe probe) {
  logInfo("waiting for modem...", log_level);
  return open_port(probe);
}

void Session::close_port() {
  set_log_sink(nullptr);
  diagChannel.reset();
}

}  // namespace wzk

// What one run of the program holds: its settings and its connection to the module.
#pragma once

#include <memory>
#include <string>

#include "installer/host/host.h"
#include "installer/link/channel.h"

namespace wzk {

enum class Emergency {
  kOff,
  kDownloadMode,  // The module waits in download mode; its data may be restored afterwards.
  kForcedBoot,    // It was put there by the USB_FORCED_BOOT jumper, which must come off first.
};

struct Settings {
  std::string program_path;  // As it was called. Model, version and flavour are in its name.
  std::string commandWord = "wzk";
  bool commandGiven = false;
  int debugLevel = 0;
  Emergency emergencyMode = Emergency::kOff;
  std::string diagPortName;  // These two are searched for while empty.
  std::string atPortName;
  bool eraseAppsFs = false;
  bool eraseModemFs = false;
  bool eraseFlash = false;
  bool forceCefsRegen = false;
  uint32_t timeoutMs = 0;  // Of each search for the diagnostic port; 0 leaves the caller's limit.
  bool preserveLog = false;
  bool customize = false;
  std::string logFileName = "dbgLog.txt";
  std::string imei;
  std::string serviceProgrammingCode = "592847";
};

// Whether a port counts as found only once the module answers on it.
enum class Probe { kNo, kYes };

class Session {
 public:
  explicit Session(Host& pc) : host(pc) {}
  ~Session() { close_port(); }

  // Null while the port is closed.
  Channel* channel() const { return diagChannel.get(); }

  // Searches for the port unless it is open. Null when a `timeout=` ran out.
  Channel* open_port(Probe probe = Probe::kYes);
  // The same, after a "waiting for modem..." at that level.
  Channel* wait_for_port(int log_level = 1, Probe probe = Probe::kYes);
  void close_port();

  Host& host;
  Settings settings;

 private:
  bool named_port_usable();

  std::unique_ptr<Channel> diagChannel;
  bool named_port_seen_ = false;
};

// Closes the port at the end of a scope.
class PortCloser {
 public:
  explicit PortCloser(Session& session) : session_(session) {}
  ~PortCloser() { session_.close_port(); }
  PortCloser(const PortCloser&) = delete;
  PortCloser& operator=(const PortCloser&) = delete;

 private:
  Session& session_;
};

constexpr uint32_t kNoLimit = 0;

// A new channel on the diagnostic port, or null when the limit has passed.
std::unique_ptr<Channel> waitForModem(Host& host, const Settings& settings, uint32_t limit_ms,
                                      Probe probe);

}  // namespace wzk

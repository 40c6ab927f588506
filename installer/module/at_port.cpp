#include "installer/module/at_port.h"

namespace wzk {
namespace {

constexpr char kTag[] = "waitForAtPort";
constexpr size_t kMaxBannedPorts = 64;
constexpr uint32_t kAnswerMs = 2000;
constexpr uint32_t kSearchIntervalMs = 200;
constexpr uint32_t kReopenIntervalMs = 500;

int refuse(int code, const char* text) {
  print(text);
  return code;
}

}  // namespace

int report_listing_fault(const devkit::os::UsbDevices& listing) {
  using Fault = devkit::os::UsbDevices::Fault;
  switch (listing.fault) {
    case Fault::kNone:
      break;
    case Fault::kDeviceList:
      return fail(-1, listing.unreadable.empty()
                          ? "ERROR: SetupDiGetClassDevs return INVALID_HANDLE_VALUE"
                          : "ERROR: cannot read " + listing.unreadable);
    case Fault::kDescription:
      return fail(-2, "ERROR: SetupDiGetDeviceRegistryProperty failure");
    case Fault::kHardwareKey:
      return fail(-3, "ERROR: SetupDiOpenDevRegKey returns INVALID_HANDLE_VALUE");
    case Fault::kPortName:
      return fail(-4, "ERROR: RegQueryValueEx failure");
  }
  return 0;
}

int sendAtCommand(Channel* channel, const std::string& command, const std::string& expected,
                  uint32_t limit_ms, std::string& answer) {
  if (!channel) return refuse(kNoChannel, "ERROR bad inputs (a pointer is NULL)!\n");
  if (command.empty() || expected.empty()) return refuse(-2, "ERROR bad inputs (bad values)!\n");

  channel->discard_input();
  const std::string line = command + "\r";
  if (channel->send(bytes_of(line)) != line.size()) {
    return refuse(-3, "ERROR sending AT command!\n");
  }
  if (!channel->wait_for_text(expected, limit_ms)) {
    return refuse(-4, "ERROR getting AT command answer!\n");
  }
  answer = text_of(channel->take(channel->held().size()));
  return 0;
}

int AtPortSearch::findAtPort(std::string& name) {
  const auto listing = host_.list_usb_devices();
  for (const auto& device : listing.devices) {
    if (device.port && std::count(banned_.begin(), banned_.end(), *device.port) == 0) {
      name = *device.port;
      return 0;
    }
  }
  if (const int code = report_listing_fault(listing)) return code;
  return fail(-5, "ERROR: AT port not found");
}

bool AtPortSearch::choose_port(std::string& name) {
  if (!settings_.atPortName.empty()) {
    name = settings_.atPortName;
    logInfo(format("AtPort (%s)", name.c_str()));
    return true;
  }
  if (findAtPort(name) != 0) return false;
  logInfo(format("AT port (%s) found - try to open it", name.c_str()), 3);
  return true;
}

void AtPortSearch::ban(Port& port, const std::string& name) {
  logInfo("AT Port " + name + " has been banned, because not responsive");
  if (banned_.size() == kMaxBannedPorts) banned_.pop_back();
  banned_.push_back(name);
  if (banned_.size() == kMaxBannedPorts) {
    port.error(kTag, "ERROR atBannedPortsCount reached max value!");
  }
  logInfo("Module didn't answer in WZK_AT_CMD_TIMEOUT to AT<CR>");
}

std::unique_ptr<Channel> AtPortSearch::open_responsive(const std::string& name,
                                                       std::string& version) {
  auto channel =
      std::make_unique<Channel>(host_.open_port(name, PortKind::kAt, settings_.debugLevel), host_);
  if (!channel->port().is_open()) {
    channel->port().error(kTag, "Cannot open AT port - Chnl not inited!");
    host_.pause(kReopenIntervalMs);
    return nullptr;
  }
  if (sendAtCommand(channel.get(), "AT#CGMR", "OK", kAnswerMs, version) == 0) return channel;
  ban(channel->port(), name);
  return nullptr;
}

std::unique_ptr<Channel> AtPortSearch::waitForAtPort(uint32_t limit_ms) {
  logInfo(format("AT_Port (%s)", settings_.atPortName.c_str()), 2);
  bool waited = false;
  for (const Timer timer(host_); limit_ms == kNoLimit || !timer.reached(limit_ms); waited = true) {
    std::string name;
    std::string version;
    if (!choose_port(name)) {
      host_.pause(kSearchIntervalMs);
    } else if (auto channel = open_responsive(name, version)) {
      if (!contains(version, "#CGMR: 30.")) {
        channel->port().error(kTag, "Module answered with an unexpected MAJ sw version number!");
        return nullptr;
      }
      if (waited) print("\n");
      logInfo(format("AT modem found on port %s", name.c_str()));
      return channel;
    }
    print("waiting for AT modem...\r");
  }
  logInfo(format("AT modem not found in %d seconds", static_cast<int>(limit_ms / 1000)), 3);
  return nullptr;
}

}  // namespace wzk

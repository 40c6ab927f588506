// Finding the module's AT port among its modem ports, for commands that need one.
#pragma once

#include <vector>

#include "installer/module/session.h"

namespace wzk {

// Logs why a listing of the USB devices broke off. 0, or -1 to -4.
int report_listing_fault(const devkit::os::UsbDevices& listing);

// 0 with all that has been received in `answer`; -2 empty text, -3 not sent, -4 no such answer.
int sendAtCommand(Channel* channel, const std::string& command, const std::string& expected,
                  uint32_t limit_ms, std::string& answer);

// Remembers the ports that did not answer, so that later searches pass them over.
class AtPortSearch {
 public:
  AtPortSearch(Host& host, const Settings& settings) : host_(host), settings_(settings) {}

  // Null when the limit has passed, or when another kind of module answers.
  std::unique_ptr<Channel> waitForAtPort(uint32_t limit_ms);

  // 0; -1 to -4 as above; -5 when no port is left.
  int findAtPort(std::string& name);

 private:
  bool choose_port(std::string& name);
  std::unique_ptr<Channel> open_responsive(const std::string& name, std::string& version);
  void ban(Port& port, const std::string& name);

  Host& host_;
  const Settings& settings_;
  std::vector<std::string> banned_;
};

}  // namespace wzk

// A PC whose clock jumps and whose one port leads to a function, so that a test takes no time.
#pragma once

#include <deque>
#include <functional>
#include <map>

#include "installer/host/host.h"

namespace wzk::testing {

class FakeHost : public Host {
 public:
  // Takes over the console for as long as it lives.
  FakeHost();
  ~FakeHost() override;

  // The module's end. Each call of reply() arrives as one read.
  void reply(ByteSpan bytes) { arriving_.emplace_back(bytes.begin(), bytes.end()); }
  // The open port dies once what is on its way has been read; a new one can be opened.
  void unplug() { unplugged_ = true; }

  uint32_t now() override { return now_; }
  void pause(uint32_t milliseconds) override { now_ += milliseconds; }
  void idle(uint32_t) override { now_ += 50; }

  std::unique_ptr<Port> open_port(const std::string& name, PortKind, int) override;
  devkit::os::PortPresence port_presence(const std::string& name) override;
  std::optional<std::string> findDiagPort() override;
  devkit::os::UsbDevices list_usb_devices() override { return usb_devices; }
  void startReporter(const std::string& log_file) override { log_file_ = log_file; }
  std::string own_file() override { return "own_file"; }
  std::optional<std::string> environment(const char* name) override;
  devkit::os::LocalTime local_time() override { return {2031, 4, 5, 6, 7, 8}; }
  void wait_for_key() override { ++keys_awaited; }

  std::function<void(ByteSpan written)> peer = [](ByteSpan) {};
  bool port_present = true;
  std::string missing_port;  // The one port name that the PC does not know.
  std::string no_port;       // The one name that leads to something else, such as a file.
  size_t max_write = SIZE_MAX;
  devkit::os::UsbDevices usb_devices;
  std::map<std::string, std::string> variables;

  std::string console;
  std::string log;  // Its lines, and the traffic that was not kept out of it.
  std::string opened_port;
  int keys_awaited = 0;

 private:
  class FakePort;

  uint32_t now_ = 0xFFFFF000;  // Wraps in the course of most tests.
  std::deque<Bytes> arriving_;
  bool unplugged_ = false;
  std::string log_file_;
};

}  // namespace wzk::testing

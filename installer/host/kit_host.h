// The real PC, reached through the device kit.
#pragma once

#include "devkit/treporter.h"
#include "installer/host/host.h"

namespace wzk {

class KitHost : public Host {
 public:
  uint32_t now() override;
  void pause(uint32_t milliseconds) override;
  void idle(uint32_t quiet_milliseconds) override;

  std::unique_ptr<Port> open_port(const std::string& name, PortKind kind, int debug_level) override;
  devkit::os::PortPresence port_presence(const std::string& name) override;
  std::optional<std::string> findDiagPort() override;
  devkit::os::UsbDevices list_usb_devices() override;

  void startReporter(const std::string& log_file) override;
  std::string own_file() override;
  std::optional<std::string> environment(const char* name) override;
  devkit::os::LocalTime local_time() override;
  void wait_for_key() override;

 private:
  std::unique_ptr<devkit::TReporter> reporter_;
};

}  // namespace wzk

// The PC as the installer sees it: its clock, its ports and its console.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "devkit/os/clock.h"
#include "devkit/os/serial_port.h"
#include "devkit/os/usb_ports.h"
#include "installer/base/clock.h"
#include "installer/link/port.h"

namespace wzk {

enum class PortKind { kDiag, kAt };

class Host : public Clock {
 public:
  // Never null: a port that did not open can still log that.
  virtual std::unique_ptr<Port> open_port(const std::string& name, PortKind kind,
                                          int debug_level) = 0;

  // What the name leads to, whether or not the port can be opened now.
  virtual devkit::os::PortPresence port_presence(const std::string& name) = 0;
  // The module's diagnostic port or, in download mode, the one that takes its place.
  virtual std::optional<std::string> findDiagPort() = 0;
  // The USB devices that are present. The module's modem ports come with their port names.
  virtual devkit::os::UsbDevices list_usb_devices() = 0;

  virtual void startReporter(const std::string& log_file) = 0;
  virtual std::string own_file() = 0;
  virtual std::optional<std::string> environment(const char* name) = 0;
  virtual devkit::os::LocalTime local_time() = 0;
  virtual void wait_for_key() = 0;
};

}  // namespace wzk

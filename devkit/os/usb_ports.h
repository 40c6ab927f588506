// The USB devices that are present, and their serial ports.
//
// Windows is asked through the registry and the device-installation interface. POSIX knows the USB
// serial ports from sysfs; with RK_PORT_LIST=FILE in the environment that file is read in its
// place. Each of its lines is a port, a tab and a description, and a port that is not an absolute
// path lies in the file's folder. A port counts only while it exists; a list that cannot be read
// fails the listing.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devkit::os {

struct UsbDevice {
  std::string description;
  std::optional<std::string> port;
};

struct UsbDevices {
  // What could not be read, and ended the listing.
  enum class Fault { kNone, kDeviceList, kDescription, kHardwareKey, kPortName };

  std::vector<UsbDevice> devices;
  Fault fault = Fault::kNone;
  std::string unreadable;  // With kDeviceList, what could not be read, when the system has a name.
};

// The port is looked up for those devices whose description contains `with_port`.
UsbDevices list_usb_devices(std::string_view with_port);

// The first port whose device has one of the words in its name.
std::optional<std::string> find_usb_port(std::initializer_list<std::string_view> words);

}  // namespace devkit::os

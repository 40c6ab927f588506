#include "devkit/os/usb_ports.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace devkit::os {
namespace {

namespace fs = std::filesystem;

bool is_there(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::string first_line(const fs::path& file) {
  std::string line;
  std::getline(std::ifstream(file), line);
  return line;
}

// Only a plain file is a list. A folder or an empty device reads as a list of no ports, a device
// such as /dev/zero never ends, and a pipe that nobody writes never opens.
UsbDevices listed_ports(const fs::path& list) {
  const auto unreadable = [&list] {
    return UsbDevices{{}, UsbDevices::Fault::kDeviceList, "the port list " + list.string()};
  };
  std::error_code error;
  if (!fs::is_regular_file(list, error)) return unreadable();
  UsbDevices listing;
  std::ifstream lines(list);
  if (!lines) return unreadable();
  for (std::string name, description;
       std::getline(lines, name, '\t') && std::getline(lines, description);) {
    const fs::path port = list.parent_path() / name;
    if (is_there(port)) listing.devices.push_back({description, port.string()});
  }
  return lines.bad() ? unreadable() : listing;
}

// A terminal's device is the USB interface or, with some drivers, a child of it.
std::optional<fs::path> usb_interface_of(const fs::path& terminal) {
  std::error_code error;
  const fs::path device = fs::canonical(terminal / "device", error);
  if (error) return std::nullopt;
  for (const fs::path& candidate : {device, device.parent_path()}) {
    if (is_there(candidate / "bInterfaceNumber")) return candidate;
  }
  return std::nullopt;
}

std::vector<UsbDevice> sysfs_ports() {
  std::vector<UsbDevice> ports;
  std::error_code error;
  for (fs::directory_iterator terminal("/sys/class/tty", error), end; terminal != end;
       terminal.increment(error)) {
    const auto interface = usb_interface_of(terminal->path());
    if (!interface) continue;
    std::string description = first_line(interface->parent_path() / "product");
    const std::string function = first_line(*interface / "interface");
    if (!function.empty()) description += " " + function;
    ports.push_back({description, ("/dev" / terminal->path().filename()).string()});
  }
  std::sort(ports.begin(), ports.end(), [](auto& a, auto& b) { return *a.port < *b.port; });
  return ports;
}

UsbDevices present_ports() {
  const char* const list = std::getenv("RK_PORT_LIST");
  return list ? listed_ports(fs::path(".") / list) : UsbDevices{sysfs_ports()};
}

}  // namespace

UsbDevices list_usb_devices(std::string_view with_port) {
  UsbDevices listing = present_ports();
  for (UsbDevice& device : listing.devices) {
    if (device.description.find(with_port) == std::string::npos) device.port.reset();
  }
  return listing;
}

std::optional<std::string> find_usb_port(std::initializer_list<std::string_view> words) {
  for (const UsbDevice& device : present_ports().devices) {
    for (const std::string_view word : words) {
      if (device.description.find(word) != std::string::npos) return device.port;
    }
  }
  return std::nullopt;
}

}  // namespace devkit::os

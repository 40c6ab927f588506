#include "devkit/os/usb_ports.h"

#include <windows.h>
// Needs the types of the header above.
#include <setupapi.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace devkit::os {
namespace {

constexpr char kUsbKey[] = "SYSTEM\\ControlSet001\\Enum\\USB\\";
constexpr char kSerialPortsKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr DWORD kFirstBufferSize = 256;

using Key = std::unique_ptr<HKEY__, decltype(&RegCloseKey)>;

struct Value {
  std::string name;
  std::string text;
};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

BYTE* bytes_in(std::string& buffer) { return reinterpret_cast<BYTE*>(buffer.data()); }

Key open_key(const std::string& path) {
  HKEY key;
  const bool opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == 0;
  return Key(opened ? key : nullptr, RegCloseKey);
}

std::vector<std::string> subkeys(const std::string& path) {
  std::vector<std::string> names;
  const Key key = open_key(path);
  char name[kFirstBufferSize];  // The registry allows no longer key names.
  for (DWORD index = 0; key && RegEnumKeyA(key.get(), index, name, sizeof name) == 0; ++index) {
    names.push_back(name);
  }
  return names;
}

std::optional<Value> value_at(HKEY key, DWORD index) {
  for (DWORD size = kFirstBufferSize;; size = 2 * size + 2) {
    std::string name(size, '\0');
    std::string data(size, '\0');
    DWORD name_size = size;
    DWORD data_size = size;
    const LSTATUS status = RegEnumValueA(key, index, name.data(), &name_size, nullptr, nullptr,
                                         bytes_in(data), &data_size);
    if (status == ERROR_SUCCESS) return Value{name.c_str(), data.c_str()};
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_NO_MORE_ITEMS) std::printf("  *** ERROR: unhandled failure! ***\n");
    return std::nullopt;
  }
}

std::vector<Value> values(const std::string& path) {
  std::vector<Value> found;
  const Key key = open_key(path);
  DWORD count = 0;
  if (key) {
    RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                     nullptr, nullptr, nullptr, nullptr);
  }
  for (DWORD index = 0; index < count; ++index) {
    if (auto value = value_at(key.get(), index)) found.push_back(std::move(*value));
  }
  return found;
}

// The registry remembers every device it has seen, but lists only the ports that are there now.
// A friendly name ends in its port, as "... (COM5)".
std::optional<std::string> present_port(const std::string& friendly_name) {
  for (const Value& port : values(kSerialPortsKey)) {
    if (!port.text.empty() && contains(friendly_name, port.text + ")")) return port.text;
  }
  return std::nullopt;
}

std::optional<std::string> port_of_instance(const std::string& path,
                                            std::initializer_list<std::string_view> words) {
  for (const Value& value : values(path)) {
    const auto named = [&](std::string_view word) { return contains(value.text, word); };
    if (!contains(value.name, "FriendlyName") || std::none_of(words.begin(), words.end(), named)) {
      continue;
    }
    if (auto port = present_port(value.text)) return port;
  }
  return std::nullopt;
}

std::optional<std::string> description_of(HDEVINFO set, SP_DEVINFO_DATA& device) {
  std::string buffer(kFirstBufferSize, '\0');
  DWORD required = 0;
  while (!SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_DEVICEDESC, nullptr,
                                            bytes_in(buffer), static_cast<DWORD>(buffer.size()),
                                            &required)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    buffer.assign(2 * size_t{required}, '\0');
  }
  return buffer.c_str();
}

UsbDevices::Fault look_up_port(HDEVINFO set, SP_DEVINFO_DATA& device, UsbDevice& listed) {
  constexpr DWORD kMaxPortName = 1024;
  const HKEY opened = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (opened == INVALID_HANDLE_VALUE) return UsbDevices::Fault::kHardwareKey;
  const Key key(opened, RegCloseKey);

  std::string port(kMaxPortName, '\0');
  DWORD size = kMaxPortName;
  if (RegQueryValueExA(key.get(), "AssignedPortForQCDevice", nullptr, nullptr, bytes_in(port),
                       &size) != ERROR_SUCCESS) {
    return UsbDevices::Fault::kPortName;
  }
  listed.port = port.c_str();
  return UsbDevices::Fault::kNone;
}

}  // namespace

UsbDevices list_usb_devices(std::string_view with_port) {
  using Fault = UsbDevices::Fault;
  const HDEVINFO set =
      SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return {.fault = Fault::kDeviceList};

  UsbDevices listing;
  SP_DEVINFO_DATA device{.cbSize = sizeof device};
  for (DWORD index = 0; listing.fault == Fault::kNone && SetupDiEnumDeviceInfo(set, index, &device);
       ++index) {
    if (const auto description = description_of(set, device)) {
      UsbDevice& listed = listing.devices.emplace_back(UsbDevice{*description});
      if (contains(*description, with_port)) listing.fault = look_up_port(set, device, listed);
    } else {
      listing.fault = Fault::kDescription;
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return listing;
}

std::optional<std::string> find_usb_port(std::initializer_list<std::string_view> words) {
  for (const std::string& device : subkeys(kUsbKey)) {
    for (const std::string& instance : subkeys(kUsbKey + device)) {
      if (auto port = port_of_instance(kUsbKey + device + "\\" + instance, words)) return port;
    }
  }
  return std::nullopt;
}

}  // namespace devkit::os

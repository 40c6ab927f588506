// A USB device in fastboot mode, reached over its two bulk endpoints.
#pragma once

#include <optional>
#include <vector>

#include "devkit/imports.h"
#include "devkit/libraries/usb_bulk.h"
#include "devkit/tdevice.h"

namespace devkit {

struct UsbInterfaceProperties {
  usb_bulk::DeviceDescriptor device;
  usb_bulk::InterfaceDescriptor descriptor;
  std::string serial;
};

// A `vendor_filter` other than 0 admits that vendor beside the known ones.
bool MatchFastbootInterface(const UsbInterfaceProperties& properties,
                            std::optional<std::string_view> wanted_serial = std::nullopt,
                            uint16_t vendor_filter = 0);

class TFastBoot final : public TDevice {
 public:
  // Looks for the device for up to ten seconds.
  explicit TFastBoot(const std::string& library_file);
  ~TFastBoot() override;

  bool IsInited() override { return Inited; }
  int SetSpeed(std::string_view) override { return 0; }
  int SetFormat(std::string_view) override { return 0; }
  int SetFlow(std::string_view) override { return 0; }

 private:
  struct Calls : Imports {
    using Imports::Imports;
    DEVKIT_IMPORT(AdbEnumInterfaces);
    DEVKIT_IMPORT(AdbNextInterface);
    DEVKIT_IMPORT(AdbCreateInterfaceByName);
    DEVKIT_IMPORT(AdbGetInterfaceName);
    DEVKIT_IMPORT(AdbGetSerialNumber);
    DEVKIT_IMPORT(AdbGetUsbDeviceDescriptor);
    DEVKIT_IMPORT(AdbGetUsbInterfaceDescriptor);
    DEVKIT_IMPORT(AdbOpenDefaultBulkReadEndpoint);
    DEVKIT_IMPORT(AdbOpenDefaultBulkWriteEndpoint);
    DEVKIT_IMPORT(AdbReadEndpointAsync);
    DEVKIT_IMPORT(AdbWriteEndpointAsync);
    DEVKIT_IMPORT(AdbGetOvelappedIoResult);
    DEVKIT_IMPORT(AdbCloseHandle);
  };

  struct Pipe {
    void* endpoint = nullptr;
    void* transfer = nullptr;  // while one is pending
    os::Event done{os::Event::Reset::kManual};
  };

  bool find_device();
  bool search(void* enumeration);
  bool OpenInterface(const char16_t* name);
  bool read_interface_name();
  bool CheckInterface() const;
  void CloseInterface();
  void close(void*& handle) const;

  void receive();
  void transmit();
  std::optional<uint32_t> finish(Pipe& pipe);

  const Calls library_;
  void* interface_ = nullptr;
  std::string interface_name_;
  Pipe in_;
  Pipe out_;
  std::vector<uint8_t> scratch_ = std::vector<uint8_t>(Ring::kSize);
};

}  // namespace devkit

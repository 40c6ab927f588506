// The library that finds USB interfaces and moves bytes over their bulk endpoints. A call that
// answers null or false leaves the reason in os::last_error().
#pragma once

#include <array>
#include <cstdint>

#include "devkit/libraries/api.h"

namespace devkit::usb_bulk {

struct ClassId {
  uint32_t first;
  uint16_t second, third;
  std::array<uint8_t, 8> rest;

  bool operator==(const ClassId&) const = default;
};

struct InterfaceEntry {
  ClassId class_id;
  uint32_t flags;
  std::array<char16_t, 1014> name;
};
static_assert(sizeof(InterfaceEntry) == 2048);

// The standard USB descriptors.
struct DeviceDescriptor {
  uint8_t length, type;
  uint16_t usb_version;
  uint8_t device_class, subclass, protocol, max_packet_size;
  uint16_t vendor, product, device_version;
  uint8_t vendor_string, product_string, serial_string, configurations;
};
static_assert(sizeof(DeviceDescriptor) == 18);

struct InterfaceDescriptor {
  uint8_t length, type, number, alternate, endpoints, interface_class, subclass, protocol, string;
};

// Room for the system's record of an overlapped transfer, which the kit does not read.
using OverlappedRecord = std::array<uint64_t, 4>;

}  // namespace devkit::usb_bulk

DEVKIT_API void* AdbEnumInterfaces(devkit::usb_bulk::ClassId class_id, bool present_only,
                                   bool skip_removed, bool active_only);
DEVKIT_API bool AdbNextInterface(void* enumeration, devkit::usb_bulk::InterfaceEntry* entry,
                                 uint32_t* size);
DEVKIT_API void* AdbCreateInterfaceByName(const char16_t* name);
// Without a buffer it only gives the size needed.
DEVKIT_API bool AdbGetInterfaceName(void* handle, char* buffer, uint32_t* size, bool narrow);
DEVKIT_API bool AdbGetSerialNumber(void* handle, char* buffer, uint32_t* size, bool narrow);
DEVKIT_API bool AdbGetUsbDeviceDescriptor(void* handle, devkit::usb_bulk::DeviceDescriptor* out);
DEVKIT_API bool AdbGetUsbInterfaceDescriptor(void* handle,
                                             devkit::usb_bulk::InterfaceDescriptor* out);
DEVKIT_API void* AdbOpenDefaultBulkReadEndpoint(void* handle, int access, int sharing);
DEVKIT_API void* AdbOpenDefaultBulkWriteEndpoint(void* handle, int access, int sharing);
// Each answers a handle for the transfer, and sets `event` (os::Event::handle()) when it is over.
DEVKIT_API void* AdbReadEndpointAsync(void* endpoint, void* buffer, uint32_t count, uint32_t* moved,
                                      uint32_t timeout_ms, void* event);
DEVKIT_API void* AdbWriteEndpointAsync(void* endpoint, void* bytes, uint32_t count, uint32_t* moved,
                                       uint32_t timeout_ms, void* event);
DEVKIT_API bool AdbGetOvelappedIoResult(void* transfer, devkit::usb_bulk::OverlappedRecord* record,
                                        uint32_t* moved, bool wait);
// For any handle of the library. Closing an endpoint cancels its transfers.
DEVKIT_API bool AdbCloseHandle(void* handle);

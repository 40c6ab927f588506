// A bus with four interfaces, of which only the last is a fastboot device.
//   told:  "absent" (the last is missing), "fail" (ends the pending transfers with this error),
//          "stalled" (writes get nowhere)
//   shows: "handles" (open ones), "pending" (transfers), "started" (transfers so far)
#include "devkit/libraries/usb_bulk.h"

#include <algorithm>
#include <list>

#include "devkit/os/error.h"
#include "devkit/stand_ins/stand_in.h"

using namespace devkit;
using namespace devkit::stand_in;
using namespace devkit::usb_bulk;

namespace {

constexpr uint32_t kErrorBufferTooSmall = 122;
constexpr uint32_t kErrorNoMoreItems = 259;
constexpr uint32_t kErrorCancelled = 995;

constexpr ClassId kClassId = {
    0xF72FE0D4, 0xCBCB, 0x407D, {0x88, 0x14, 0x9E, 0xD6, 0x73, 0xD0, 0xDD, 0x6B}};

struct Interface {
  std::u16string_view name;
  uint16_t vendor;
  uint8_t protocol;
  uint8_t endpoints;
};

constexpr Interface kInterfaces[] = {
    {u"stranger", 0x1234, 3, 2},
    {u"debugger", 0x05C6, 1, 2},
    {u"composite", 0x05C6, 3, 3},
    {u"fastboot", 0x05C6, 3, 2},
};
constexpr size_t kFastboot = std::size(kInterfaces) - 1;

enum class Kind { kEnumeration, kInterface, kReadEndpoint, kWriteEndpoint, kTransfer };

struct Handle {
  Kind kind;
  size_t interface = 0;  // for an enumeration, the next one

  const Handle* endpoint = nullptr;  // the rest is a transfer's; no endpoint once it is over
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  void* event = nullptr;
  uint32_t moved = 0;
  uint32_t error = 0;
};

std::list<Handle> handles;

Handle* open(const Handle& handle) {
  ++value["handles"];
  return &handles.emplace_back(handle);
}

Handle* find(void* address, Kind kind) {
  for (Handle& handle : handles) {
    if (&handle == address && handle.kind == kind) return &handle;
  }
  os::set_last_error(os::kErrorInvalidParameter);
  return nullptr;
}

bool refuse(uint32_t error) {
  os::set_last_error(error);
  return false;
}

void end(Handle& transfer, uint32_t error) {
  transfer.endpoint = nullptr;
  transfer.error = error;
  --value["pending"];
  os::Event::set(transfer.event);
}

// Whether the transfer got any further.
bool advance(Handle& transfer) {
  if (!transfer.endpoint || transfer.interface != kFastboot) return false;
  const bool reading = transfer.endpoint->kind == Kind::kReadEndpoint;
  if (!reading && value["stalled"]) return false;
  const uint32_t count =
      reading ? echo.take(transfer.bytes, transfer.size)
              : echo.put(transfer.bytes + transfer.moved, transfer.size - transfer.moved);
  transfer.moved += count;
  if (reading ? count > 0 : transfer.moved == transfer.size) end(transfer, 0);
  return count > 0;
}

void advance_all() {
  while (std::any_of(handles.begin(), handles.end(), advance)) {
  }
}

void* open_endpoint(void* interface, Kind kind) {
  const os::Guard guard(lock);
  const Handle* found = find(interface, Kind::kInterface);
  return found ? open({kind, found->interface}) : nullptr;
}

void* start(void* endpoint, Kind kind, void* bytes, uint32_t size, void* event) {
  const os::Guard guard(lock);
  const Handle* found = find(endpoint, kind);
  if (!found) return nullptr;
  ++value["started"];
  ++value["pending"];
  Handle* transfer =
      open({Kind::kTransfer, found->interface, found, static_cast<uint8_t*>(bytes), size, event});
  advance_all();
  return transfer;
}

bool copy_text(void* interface, std::string_view text, char* buffer, uint32_t* size) {
  const os::Guard guard(lock);
  if (!find(interface, Kind::kInterface)) return false;
  const bool fits = buffer && *size > text.size();
  *size = text.size() + 1;
  if (!fits) return refuse(kErrorBufferTooSmall);
  buffer[text.copy(buffer, text.size())] = '\0';
  return true;
}

}  // namespace

void stand_in::react(std::string_view name, int32_t number) {
  const os::Guard guard(lock);
  for (Handle& handle : handles) {
    if (name == "fail" && handle.endpoint) end(handle, number);
  }
  advance_all();
}

void* AdbEnumInterfaces(ClassId class_id, bool, bool, bool) {
  const os::Guard guard(lock);
  return open({Kind::kEnumeration, class_id == kClassId ? 0 : std::size(kInterfaces)});
}

bool AdbNextInterface(void* enumeration, InterfaceEntry* entry, uint32_t* size) {
  const os::Guard guard(lock);
  Handle* found = find(enumeration, Kind::kEnumeration);
  if (!found) return false;
  if (*size < sizeof *entry) return refuse(kErrorBufferTooSmall);
  if (found->interface + value["absent"] > kFastboot) return refuse(kErrorNoMoreItems);
  *entry = {kClassId};
  kInterfaces[found->interface++].name.copy(entry->name.data(), entry->name.size());
  return true;
}

void* AdbCreateInterfaceByName(const char16_t* name) {
  const os::Guard guard(lock);
  for (size_t index = 0; index < std::size(kInterfaces); ++index) {
    if (kInterfaces[index].name == name) return open({Kind::kInterface, index});
  }
  os::set_last_error(os::kErrorNotFound);
  return nullptr;
}

bool AdbGetInterfaceName(void* handle, char* buffer, uint32_t* size, bool) {
  return copy_text(handle, "usb#interface", buffer, size);
}

bool AdbGetSerialNumber(void* handle, char* buffer, uint32_t* size, bool) {
  return copy_text(handle, "0123456789", buffer, size);
}

bool AdbGetUsbDeviceDescriptor(void* handle, DeviceDescriptor* out) {
  const os::Guard guard(lock);
  const Handle* found = find(handle, Kind::kInterface);
  if (found) *out = {.vendor = kInterfaces[found->interface].vendor};
  return found;
}

bool AdbGetUsbInterfaceDescriptor(void* handle, InterfaceDescriptor* out) {
  const os::Guard guard(lock);
  const Handle* found = find(handle, Kind::kInterface);
  if (!found) return false;
  const Interface& interface = kInterfaces[found->interface];
  *out = {.endpoints = interface.endpoints,
          .interface_class = 0xFF,
          .subclass = 0x42,
          .protocol = interface.protocol};
  return true;
}

void* AdbOpenDefaultBulkReadEndpoint(void* handle, int, int) {
  return open_endpoint(handle, Kind::kReadEndpoint);
}

void* AdbOpenDefaultBulkWriteEndpoint(void* handle, int, int) {
  return open_endpoint(handle, Kind::kWriteEndpoint);
}

void* AdbReadEndpointAsync(void* endpoint, void* buffer, uint32_t count, uint32_t*, uint32_t,
                           void* event) {
  return start(endpoint, Kind::kReadEndpoint, buffer, count, event);
}

void* AdbWriteEndpointAsync(void* endpoint, void* bytes, uint32_t count, uint32_t*, uint32_t,
                            void* event) {
  return start(endpoint, Kind::kWriteEndpoint, bytes, count, event);
}

bool AdbGetOvelappedIoResult(void* transfer, OverlappedRecord*, uint32_t* moved, bool) {
  const os::Guard guard(lock);
  const Handle* found = find(transfer, Kind::kTransfer);
  if (!found) return false;
  if (found->endpoint) return refuse(os::kErrorIoIncomplete);
  *moved = found->moved;
  return found->error == 0 || refuse(found->error);
}

bool AdbCloseHandle(void* address) {
  const os::Guard guard(lock);
  for (Handle& handle : handles) {
    if (handle.endpoint == address) end(handle, kErrorCancelled);
  }
  if (handles.remove_if([&](const Handle& handle) { return &handle == address; }) == 0) {
    return refuse(os::kErrorInvalidParameter);
  }
  --value["handles"];
  return true;
}

#include "devkit/tfastboot.h"

#include <utility>

#include "devkit/os/clock.h"
#include "devkit/os/error.h"

namespace devkit {
namespace {

constexpr char kOpenTag[] = "TFastBoot::TFastBoot";
constexpr uint32_t kSearchMs = 10000;
constexpr uint32_t kSearchPauseMs = 1;
constexpr uint32_t kIntervalMs = 5;
constexpr uint32_t kReadTimeoutMs = 500;
constexpr uint32_t kWriteTimeoutMs = 5;
constexpr uint32_t kSerialSize = 256;

constexpr usb_bulk::ClassId kInterfaceClassId = {
    0xF72FE0D4, 0xCBCB, 0x407D, {0x88, 0x14, 0x9E, 0xD6, 0x73, 0xD0, 0xDD, 0x6B}};

constexpr uint16_t kKnownVendors[] = {0x18D1, 0x8087, 0x0451, 0x0502, 0x0FCE, 0x05C6,
                                      0x22B8, 0x0955, 0x413C, 0x2314, 0x0B05, 0x0BB4};
constexpr uint8_t kFastbootClass = 0xFF;
constexpr uint8_t kFastbootSubclass = 0x42;
constexpr uint8_t kFastbootProtocol = 0x03;
constexpr uint8_t kFastbootEndpoints = 2;

}  // namespace

bool MatchFastbootInterface(const UsbInterfaceProperties& properties,
                            std::optional<std::string_view> wanted_serial, uint16_t vendor_filter) {
  const uint16_t vendor = properties.device.vendor;
  const bool admitted = (vendor_filter != 0 && vendor == vendor_filter) ||
                        std::count(std::begin(kKnownVendors), std::end(kKnownVendors), vendor) > 0;
  const usb_bulk::InterfaceDescriptor& found = properties.descriptor;
  return admitted && found.interface_class == kFastbootClass &&
         found.subclass == kFastbootSubclass && found.protocol == kFastbootProtocol &&
         (!wanted_serial || *wanted_serial == properties.serial);
}

TFastBoot::TFastBoot(const std::string& library_file)
    : TDevice(DeviceKind::kFastBoot), library_(library_file) {
  const auto cycle = [this] {
    receive();
    transmit();
  };
  Inited = find_device() && start_worker(kOpenTag, cycle, kIntervalMs);
}

TFastBoot::~TFastBoot() {
  stop_worker();
  CloseInterface();
}

bool TFastBoot::find_device() {
  const char* complaint =
      library_.complaint("Can not open AdbWinApiDll", "Can not load AdbWinApiDll");
  if (complaint) return fail(kOpenTag, complaint);

  const uint32_t start = os::tick_ms();
  do {
    void* enumeration = library_.AdbEnumInterfaces(kInterfaceClassId, true, true, true);
    if (!enumeration) return false;
    const bool found = search(enumeration);
    close(enumeration);
    if (found) return true;
    os::sleep_ms(kSearchPauseMs);
  } while (os::ms_since(start) < kSearchMs);
  return fail(kOpenTag, "Cannot open FASTBOOT Port");
}

// Leaves the first fastboot interface open.
bool TFastBoot::search(void* enumeration) {
  usb_bulk::InterfaceEntry entry{};
  for (uint32_t size = sizeof entry; library_.AdbNextInterface(enumeration, &entry, &size);
       size = sizeof entry) {
    entry.name.back() = u'\0';
    if (OpenInterface(entry.name.data()) && CheckInterface()) return true;
    CloseInterface();
  }
  return false;
}

bool TFastBoot::OpenInterface(const char16_t* name) {
  interface_ = library_.AdbCreateInterfaceByName(name);
  if (!interface_) {
    std::printf("errno 0x%08X\n", os::last_error());
    return false;
  }
  in_.endpoint = library_.AdbOpenDefaultBulkReadEndpoint(interface_, 0, 0);
  out_.endpoint = library_.AdbOpenDefaultBulkWriteEndpoint(interface_, 0, 0);
  return in_.endpoint && out_.endpoint && read_interface_name();
}

bool TFastBoot::read_interface_name() {
  uint32_t size = 0;
  library_.AdbGetInterfaceName(interface_, nullptr, &size, /*narrow=*/true);
  interface_name_.resize(size);
  return size > 0 &&
         library_.AdbGetInterfaceName(interface_, interface_name_.data(), &size, /*narrow=*/true);
}

bool TFastBoot::CheckInterface() const {
  UsbInterfaceProperties properties{};
  if (!library_.AdbGetUsbDeviceDescriptor(interface_, &properties.device) ||
      !library_.AdbGetUsbInterfaceDescriptor(interface_, &properties.descriptor) ||
      properties.descriptor.endpoints != kFastbootEndpoints) {
    return false;
  }
  char serial[kSerialSize + 1] = {};
  uint32_t size = kSerialSize;
  if (library_.AdbGetSerialNumber(interface_, serial, &size, /*narrow=*/true)) {
    properties.serial = serial;
  }
  return MatchFastbootInterface(properties);
}

// An endpoint goes before its transfer, which would otherwise be waited for.
void TFastBoot::CloseInterface() {
  interface_name_.clear();
  for (Pipe* pipe : {&out_, &in_}) {
    close(pipe->endpoint);
    close(pipe->transfer);
  }
  close(interface_);
}

void TFastBoot::close(void*& handle) const {
  if (handle) library_.AdbCloseHandle(std::exchange(handle, nullptr));
}

void TFastBoot::receive() {
  if (!in_.transfer) {
    const std::span<uint8_t> room = Rings->rx().writable();
    if (room.empty()) return;
    uint32_t moved = 0;
    in_.transfer = library_.AdbReadEndpointAsync(in_.endpoint, room.data(), room.size(), &moved,
                                                 kReadTimeoutMs, in_.done.handle());
  } else if (!in_.done.signalled()) {
    return;
  }
  if (const auto count = finish(in_)) Rings->received(*count);
}

void TFastBoot::transmit() {
  if (!out_.transfer) {
    const std::span<uint8_t> bytes = Rings->begin_write(scratch_);
    if (bytes.empty()) return;
    uint32_t moved = 0;
    out_.transfer = library_.AdbWriteEndpointAsync(out_.endpoint, bytes.data(), bytes.size(),
                                                   &moved, kWriteTimeoutMs, out_.done.handle());
  } else if (!out_.done.signalled()) {
    return;
  }
  if (const auto count = finish(out_)) Rings->end_write(*count);
}

// The bytes that the pipe's transfer has moved, once it is over. One that failed is over as well.
std::optional<uint32_t> TFastBoot::finish(Pipe& pipe) {
  usb_bulk::OverlappedRecord record{};
  uint32_t count = 0;
  if (!pipe.transfer ||
      !library_.AdbGetOvelappedIoResult(pipe.transfer, &record, &count, /*wait=*/false)) {
    const uint32_t error = os::last_error();
    const bool going = error == os::kErrorIoIncomplete || error == os::kErrorIoPending;
    if (pipe.transfer && going) return std::nullopt;
    // A read that times out only means that the device had nothing to say.
    if (error != os::kErrorTimedOut || &pipe != &in_) Rings->record_error(error);
    if (error == os::kErrorDeviceGone) retire_worker();
  }
  close(pipe.transfer);
  pipe.done.reset();
  return count;
}

}  // namespace devkit

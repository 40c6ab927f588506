// SPI devices on the platform's masters, one handle per bus and chip select.

#include "kvax/spi.h"

#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "kvax/list/handle_table.h"
#include "kvax/trace/trace.h"
#include "platform/spi.h"

KVAX_TRACE_SOURCE("kvax_spi", KVAX_TRACE_MODULE_SPI);

namespace kvax::spi {
namespace {

namespace driver = platform::spi;

constexpr std::string_view kPrefixes[] = {"/dev/SPIDEV", "/dev/spidev"};
constexpr size_t kMaxNameLength = 32;
constexpr uint8_t kDefaultBus = 5;
constexpr uint8_t kBuses = driver::kMasters;
constexpr uint8_t kMaxChipSelect = 6;
constexpr uint32_t kCompletionEvent = 0;
// The stored frequency starts at the minimum, so a new device already meets the limit that the
// requests enforce.
constexpr KVAX_SPI_CFG kDefaults{.frequency = KVAX_SPI_MIN_FREQUENCY, .bits_per_word = 8};

// An open device. Bus and chip select are unique among the open ones, and the configuration
// reaches the driver only with a transfer.
struct Device {
  int32_t handle;
  uint8_t bus;
  uint8_t chip_select;
  KVAX_SPI_CFG cfg = kDefaults;
};

// One field of the configuration, as a single request reads and writes it.
struct Field {
  size_t offset;
  size_t size;
};

// By request / 2, from request 2 on.
constexpr Field kFields[] = {
    {offsetof(KVAX_SPI_CFG, shift_mode), sizeof(uint32_t)},
    {offsetof(KVAX_SPI_CFG, cs_polarity), sizeof(uint32_t)},
    {offsetof(KVAX_SPI_CFG, cs_mode), sizeof(uint32_t)},
    {offsetof(KVAX_SPI_CFG, byte_order), sizeof(uint8_t)},
    {offsetof(KVAX_SPI_CFG, callback), sizeof(KVAX_IND_CALLBACK)},
    {offsetof(KVAX_SPI_CFG, context), sizeof(void*)},
    {offsetof(KVAX_SPI_CFG, frequency), sizeof(uint32_t)},
    {offsetof(KVAX_SPI_CFG, bits_per_word), sizeof(uint8_t)},
    {offsetof(KVAX_SPI_CFG, cs_clock_delay), sizeof(uint8_t)},
    {offsetof(KVAX_SPI_CFG, inter_word_delay), sizeof(uint8_t)},
    {offsetof(KVAX_SPI_CFG, loopback), sizeof(uint8_t)},
};

// The lock of this table also guards `masters`: open fills a slot and a transfer reads it while
// holding it.
constinit HandleTable<Device> devices;
std::atomic<int32_t> handles_made = 0;
driver::Master* masters[kBuses] = {};  // Opened at the first device of their bus, and kept.

struct Address {
  uint8_t bus = kDefaultBus;
  uint8_t chip_select = 0;
};

// Reads decimal digits from the front of `text` and takes them off. Without a leading digit, or
// above the range of 32 bits, it gives nothing and leaves `text` as it was.
std::optional<uint32_t> number(std::string_view& text) {
  uint32_t value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (parsed.ec != std::errc{}) return std::nullopt;
  text.remove_prefix(static_cast<size_t>(parsed.ptr - text.data()));
  return value;
}

// Splits a device name into bus and chip select. "/dev/spidev1.2" gives bus 1 and chip select 2,
// "/dev/spidev1" gives chip select 0, and the bare prefix gives the defaults, bus 5 and chip
// select 0. "/dev/spidev1." and "/dev/spidev1.2x" are refused.
std::optional<Address> address_of(const char* name) {
  if (!name) return std::nullopt;
  // At most 32 characters are looked at, so a name without an end is not read any further.
  std::string_view text(name, strnlen(name, kMaxNameLength));
  const auto prefix = std::find_if(std::begin(kPrefixes), std::end(kPrefixes),
                                   [&](std::string_view each) { return text.starts_with(each); });
  if (prefix == std::end(kPrefixes)) return std::nullopt;
  text.remove_prefix(prefix->size());
  if (text.empty()) return Address{};
  const auto bus = number(text);
  std::optional<uint32_t> chip_select = 0;
  if (!text.empty()) {
    if (text.front() != '.') return std::nullopt;
    text.remove_prefix(1);
    chip_select = number(text);
  }
  // The range is checked on the wide numbers. After the cast to a byte, bus 257 would pass for bus
  // 1.
  if (!bus || !chip_select || !text.empty() || *bus < 1 || *bus > kBuses ||
      *chip_select > kMaxChipSelect) {
    return std::nullopt;
  }
  return Address{static_cast<uint8_t>(*bus), static_cast<uint8_t>(*chip_select)};
}

HandleTable<Device>::Use find(int32_t handle) {
  // A failed open returns -1, and a caller that uses it anyway finds no device.
  if (handle == -1) return {};
  return devices.find_if([handle](const Device& each) { return each.handle == handle; });
}

// The handle travels as the context: a device closed meanwhile is simply not told.
void on_completion(driver::Status status, void* context) {
  const auto handle = static_cast<int32_t>(reinterpret_cast<intptr_t>(context));
  KVAX_IND_CALLBACK callback = nullptr;
  void* user = nullptr;
  {
    // The callback and its context are copied under the lock and called after it is released, so
    // the callback may use the SPI calls itself without this function holding the table.
    const ScopedLock lock(devices);
    const auto device = find(handle);
    if (!device) return;
    callback = device->cfg.callback;
    user = device->cfg.context;
  }
  uint32_t code = static_cast<uint32_t>(status);
  if (callback) {
    callback(reinterpret_cast<void*>(static_cast<intptr_t>(handle)), kCompletionEvent, sizeof code,
             &code, user);
  }
}

// Built anew for each transfer, so a changed setting takes effect with the next one and open has
// nothing to configure.
driver::Config driver_config(const Device& device) {
  const KVAX_SPI_CFG& cfg = device.cfg;
  return {.shift_mode = cfg.shift_mode,
          .cs_polarity = cfg.cs_polarity,
          .byte_order = static_cast<uint8_t>(cfg.byte_order),
          .bits_per_word = cfg.bits_per_word,
          .slave_index = device.chip_select,
          .clock_hz = cfg.frequency,
          .cs_clock_delay = cfg.cs_clock_delay,
          .inter_word_delay = cfg.inter_word_delay,
          .cs_mode = cfg.cs_mode,
          .loopback = cfg.loopback != 0};
}

// The common path of read, write and write_read, where a null side means that direction is not
// wanted. The lock is held throughout, so transfers take turns even on different buses.
int32_t transfer(int32_t handle, const void* send, void* receive, uint32_t length) {
  // Nothing to do succeeds before the handle is looked at, even with one that is closed.
  if (length == 0) return 0;
  if (!send && !receive) return -1;
  const ScopedLock lock(devices);
  const auto device = find(handle);
  if (!device) return -1;
  // Not null for a device in the table, as open stores the master before it adds the device.
  driver::Master* master = masters[device->bus - 1];
  if (!driver::power(master, true)) return -1;
  const driver::Status status =
      driver::transfer(master, driver_config(*device),
                       {static_cast<const uint8_t*>(send), static_cast<uint8_t*>(receive), length},
                       device->cfg.callback ? on_completion : nullptr,
                       reinterpret_cast<void*>(static_cast<intptr_t>(handle)));
  // Comes before the status is judged, so a failed transfer also gives back the power it took.
  driver::power(master, false);
  if (status != driver::Status::kDone) KVAX_TRACE_ERROR("spi transfer status %u", unsigned(status));
  return status == driver::Status::kDone ? static_cast<int32_t>(length) : -1;
}

bool set_field(KVAX_SPI_CFG& cfg, const Field& field, const void* value) {
  // The change is made on a copy and stored only if it passes, so a refused frequency leaves the
  // old one in force. Other fields cannot fail here, because the stored frequency already passed.
  KVAX_SPI_CFG wanted = cfg;
  std::memcpy(reinterpret_cast<uint8_t*>(&wanted) + field.offset, value, field.size);
  if (wanted.frequency < KVAX_SPI_MIN_FREQUENCY) return false;
  cfg = wanted;
  return true;
}

}  // namespace
}  // namespace kvax::spi

using namespace kvax;
using namespace kvax::spi;

int32_t kvax_spi_open(const char* name, int32_t, ...) {
  const auto address = address_of(name);
  if (!address) return -1;
  const ScopedLock lock(devices);
  // One handle per bus and chip select: a second open fails until the first is closed.
  if (devices.find_if([&](const Device& each) {
        return each.bus == address->bus && each.chip_select == address->chip_select;
      })) {
    return -1;
  }
  // A reference to the slot, so the opened master is stored for later devices. If opening fails
  // the slot stays null and the next open tries again.
  driver::Master*& master = masters[address->bus - 1];
  if (!master && !(master = driver::open(address->bus))) return -1;
  // The first handle is 1, the next 2. A closed device's number is not given out again at once, so
  // a late completion does not reach the device that took its place.
  const int32_t handle = handles_made++ % (INT32_MAX - 1) + 1;
  return devices.emplace(handle, address->bus, address->chip_select) ? handle : -1;
}

int32_t kvax_spi_close(int32_t handle) {
  return devices.remove_if([handle](const Device& each) { return each.handle == handle; }) != 0
             ? 0
             : -1;
}

int32_t kvax_spi_ioctl(int32_t handle, int32_t request, void* value) {
  const ScopedLock lock(devices);
  const auto device = find(handle);
  // The range test comes first, because the request is used below as an index into `kFields`.
  if (!device || !value || request < KVAX_SPI_SET_CFG || request > KVAX_SPI_GET_LOOPBACK) return -1;
  if (request == KVAX_SPI_SET_CFG) {
    const auto& wanted = *static_cast<const KVAX_SPI_CFG*>(value);
    // Only the frequency is checked; the other fields are stored as the caller gave them.
    if (wanted.frequency < KVAX_SPI_MIN_FREQUENCY) return -1;
    device->cfg = wanted;
    return 0;
  }
  if (request == KVAX_SPI_GET_CFG) {
    *static_cast<KVAX_SPI_CFG*>(value) = device->cfg;
    return 0;
  }
  // Requests come in pairs, the even one setting a field and the odd one reading it. Request 14
  // gives 14 / 2 - 1 = 6, the frequency, and 15 reads the same entry.
  const Field& field = kFields[request / 2 - 1];
  if (request % 2 == 0) return set_field(device->cfg, field, value) ? 0 : -1;
  // Copies exactly the field's size, so the caller's variable must have the field's type: the byte
  // order fills one byte, the frequency four.
  std::memcpy(value, reinterpret_cast<const uint8_t*>(&device->cfg) + field.offset, field.size);
  return 0;
}

int32_t kvax_spi_read(int32_t handle, void* buffer, uint32_t length) {
  return transfer(handle, nullptr, buffer, length);
}

int32_t kvax_spi_write(int32_t handle, const void* data, uint32_t length) {
  return transfer(handle, data, nullptr, length);
}

// Sends and receives `length` bytes in the same transfer, so both buffers need that size. With one
// of them null it behaves like a plain read or write.
int32_t kvax_spi_write_read(int32_t handle, const void* data, void* buffer, uint32_t length) {
  return transfer(handle, data, buffer, length);
}

// I2C transfers, run by the modem through its typed commands.

#include "kvax/i2c.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "atp/modem/qmi_at_client.h"
#include "kvax/list/handle_table.h"
#include "kvax/trace/trace.h"
#include "util/text.h"

KVAX_TRACE_SOURCE("kvax_i2c", KVAX_TRACE_MODULE_GENERAL);

namespace kvax::i2c {
namespace {

constexpr std::string_view kPrefixes[] = {"/dev/I2C-", "/dev/i2c-"};
constexpr uint32_t kMaxAddress = 65535;
constexpr size_t kMaxNameLength = 32;
constexpr size_t kReplySize = 2 * KVAX_I2C_MAX_READ + 1;
constexpr size_t kCommandSize = 256;  // With its terminator.

struct Device {
  int32_t handle;
  uint16_t address;
  KVAX_I2C_CFG cfg{};
};

constinit HandleTable<Device> devices;
std::atomic<int32_t> handles_made = 0;

std::optional<uint16_t> address_of(const char* name) {
  if (!name) return std::nullopt;
  const std::string_view text(name, strnlen(name, kMaxNameLength));
  for (const std::string_view prefix : kPrefixes) {
    if (!text.starts_with(prefix)) continue;
    const std::string_view digits = text.substr(prefix.size());
    uint32_t address = 0;
    const auto end = digits.data() + digits.size();
    const auto parsed = std::from_chars(digits.data(), end, address);
    if (digits.empty() || parsed.ec != std::errc{} || parsed.ptr != end) return std::nullopt;
    if (address < 1 || address > kMaxAddress) return std::nullopt;
    return static_cast<uint16_t>(address);
  }
  return std::nullopt;
}

// Kept for the transfer, which waits with the table unlocked.
HandleTable<Device>::Use find(int32_t handle) {
  return devices.find_if([handle](const Device& each) { return each.handle == handle; });
}

// The reply is pairs of hexadecimal digits, at most two for each byte asked for.
int32_t decode(std::string_view reply, uint8_t* buffer, uint32_t length) {
  const size_t used = std::min<size_t>(reply.size(), 2 * size_t{length});
  if (used < 2) return -1;
  const auto decoded = util::decode_hex(reply.substr(0, used), {buffer, length});
  return decoded ? static_cast<int32_t>(decoded->size()) : -1;
}

}  // namespace
}  // namespace kvax::i2c

using namespace kvax;
using namespace kvax::i2c;

int32_t kvax_i2c_open(const char* name, int32_t, ...) {
  const auto address = address_of(name);
  if (!address) return -1;
  const ScopedLock lock(devices);
  if (devices.empty() && !m2m_qmi_at_clnt()) return -1;
  if (devices.contains_if([&](const Device& each) { return each.address == *address; })) return -1;
  const int32_t handle = handles_made++ % (INT32_MAX - 1) + 1;
  return devices.emplace(handle, *address) ? handle : -1;
}

int32_t kvax_i2c_close(int32_t handle) {
  return devices.remove_if([handle](const Device& each) { return each.handle == handle; }) != 0
             ? 0
             : -1;
}

int32_t kvax_i2c_ioctl(int32_t handle, int32_t request, KVAX_I2C_CFG* config) {
  const auto device = find(handle);
  if (!device || !config) return -1;
  if (request == KVAX_I2C_SET_CFG) {
    device->cfg = *config;
  } else if (request == KVAX_I2C_GET_CFG) {
    *config = device->cfg;
  } else {
    return -1;
  }
  return 0;
}

int32_t kvax_i2c_read(int32_t handle, void* buffer, uint32_t length) {
  const auto device = find(handle);
  if (!device || !buffer || length == 0) return -1;
  char command[kCommandSize];
  std::snprintf(command, sizeof command, "at#i2crd=%d,%d,%x,%x,%u", device->cfg.sda,
                device->cfg.scl, device->address, device->cfg.reg, static_cast<unsigned>(length));
  char reply[kReplySize] = {};
  if (m2m_qmi_at_send_cmd(command, reply) != QmiAtResult::kOk) return -1;
  return decode(reply, static_cast<uint8_t*>(buffer), length);
}

int32_t kvax_i2c_write(int32_t handle, const void* data, uint32_t length) {
  const auto device = find(handle);
  if (!device || !data || length == 0) return -1;
  char command[kCommandSize];
  const int head = std::snprintf(command, sizeof command, "at#i2cwr=%d,%d,%x,%x,%u,",
                                 device->cfg.sda, device->cfg.scl, device->address, device->cfg.reg,
                                 static_cast<unsigned>(length));
  if (head < 0 || static_cast<size_t>(head) >= sizeof command ||
      !util::encode_hex({static_cast<const uint8_t*>(data), length},
                        std::span(command).subspan(static_cast<size_t>(head)))) {
    return -1;
  }
  return m2m_qmi_at_send_cmd(command) == QmiAtResult::kOk ? static_cast<int32_t>(length) : -1;
}

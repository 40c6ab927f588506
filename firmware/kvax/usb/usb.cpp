#include "kvax/usb.h"

#include <algorithm>
#include <array>
#include <cstdarg>

#include "kvax/os/heap.h"
#include "kvax/os/sync.h"
#include "kvax/os/task.h"
#include "kvax/trace/trace.h"
#include "kvax/uart/port_users.h"
#include "platform/usb_serial.h"

KVAX_TRACE_SOURCE("kvax_usb", KVAX_TRACE_MODULE_USB);

namespace kvax {
namespace {

namespace driver = platform::usb_serial;
using platform::dsm::Item;
using platform::sio::PortId;
using Users = PortUsers<KVAX_USB_CFG>;

constexpr std::array<PortId, 8> kSioPorts = {513, 539, 514, 515, 516, 527, 532, 533};
constexpr size_t kTransmitLimit = 1024;
constexpr Ticks kPoolRetryDelay{1};

struct Port {
  PortId id() const { return block.port; }

  driver::OpenBlock block;
  Users users;
  platform::dsm::Queue received;
  Item* reading = nullptr;
  size_t read_offset = 0;
  size_t unreported = 0;  // Bytes of the channel's last write, while they wait for the host.
};

// Guards the table and all that its ports hold. It is never held for a wait or a user's callback.
constinit StaticMutex mutex;
constinit std::array<UniquePtr<Port>, kSioPorts.size()> ports;

UniquePtr<Port>& entry_of(PortId id) {
  return ports[static_cast<size_t>(std::find(kSioPorts.begin(), kSioPorts.end(), id) -
                                   kSioPorts.begin())];
}

Port* find(int32_t handle) {
  for (const UniquePtr<Port>& port : ports) {
    if (port && port->users.current().handle == handle) return port.get();
  }
  return nullptr;
}

void next_item(Port& port) {
  Item* done = std::exchange(port.reading, port.received.pop());
  port.read_offset = 0;
  driver::release(port.id(), done);
}

void discard_input(Port& port) {
  while (port.reading) next_item(port);
}

// ---- The driver's callbacks

void _usb_app_rx_cb_func(PortId id, Item* chain) {
  if (!chain) return KVAX_TRACE_ERROR("received NULL DSM");
  ScopedLock lock(mutex);
  Port* port = entry_of(id).get();
  if (!port) {
    KVAX_TRACE_ERROR("invalid kvax usb handle, dropping the DSM");
    while (chain) driver::release(id, std::exchange(chain, chain->next));
    return;
  }
  size_t count = 0;
  for (const Item* item = chain; item; item = item->next) count += item->used;
  port->received.push(chain);
  if (!port->reading) port->reading = port->received.pop();
  const Users::User user = port->users.current();
  lock.unlock();
  notify_count(user, KVAX_USB_RX_EVENT, count);
}

void on_high_water(PortId) { KVAX_TRACE_DEBUG("hi_WM_hit"); }

void on_low_water(PortId id) {
  KVAX_TRACE_DEBUG("low_WM_hit");
  ScopedLock lock(mutex);
  Port* port = entry_of(id).get();
  if (!port || port->unreported == 0) return;
  const Users::User channel = *port->users.channel();
  const size_t count = std::exchange(port->unreported, 0);
  lock.unlock();
  notify_count(channel, KVAX_USB_TX_EVENT, count);
}

// The channel's write waits for a slow host, which takes some of it.
void on_taken(PortId id, size_t count) {
  ScopedLock lock(mutex);
  Port* port = entry_of(id).get();
  if (!port || port->unreported == 0) return;
  const Users::User channel = *port->users.channel();
  lock.unlock();
  notify_taken(channel, count);
}

// ---- Calls

bool open_port(PortId id, const Users::User& user) {
  UniquePtr<Port> port = try_make_unique<Port>();
  if (!port) return false;
  port->block = {id, _usb_app_rx_cb_func, kTransmitLimit, on_high_water, on_low_water, on_taken};
  port->users.current() = user;
  if (!driver::hsu_al_ser_open(port->block)) return false;
  entry_of(id) = std::move(port);
  return true;
}

bool take_over(Port& port, const Users::User& user) {
  if (!port.users.can_take_over()) return false;
  port.users.take_over(user);
  discard_input(port);
  return true;
}

int32_t serve_request(Port& port, int32_t request, va_list arguments) {
  KVAX_USB_CFG& config = port.users.current().config;
  switch (request) {
    case KVAX_USB_IOCTL_SET_CFG: {
      const auto* wanted = va_arg(arguments, const KVAX_USB_CFG*);
      return wanted ? store_output(&config, *wanted) : -1;
    }
    case KVAX_USB_IOCTL_GET_CFG:
      return store_output(va_arg(arguments, void*), config);
    case KVAX_USB_IOCTL_SET_CB_FN:
      return store_output(&config.callback, va_arg(arguments, KVAX_USB_CALLBACK));
    case KVAX_USB_IOCTL_GET_CB_FN:
      return store_output(va_arg(arguments, void*), config.callback);
    case KVAX_USB_IOCTL_SET_CB_USERDATA:
      return store_output(&config.user, va_arg(arguments, void*));
    case KVAX_USB_IOCTL_GET_CB_USERDATA:
      return store_output(va_arg(arguments, void*), config.user);
    case KVAX_USB_IOCTL_GET_DEV_HANDLE:
      return store_output<void*>(va_arg(arguments, void*), &port.block);
    default:
      return -1;
  }
}

// Sends as much as the port has items for, and gives the rest.
util::Bytes transmit_some(Port& port, util::Bytes bytes) {
  while (!bytes.empty()) {
    Item* item = driver::allocate(port.id());
    if (!item) break;
    item->used = static_cast<uint16_t>(std::min(bytes.size(), sizeof item->data));
    std::copy_n(bytes.begin(), item->used, item->data);
    bytes = bytes.subspan(item->used);
    driver::hsu_al_ser_transmit(port.id(), item);
  }
  return bytes;
}

}  // namespace
}  // namespace kvax

using namespace kvax;

int32_t kvax_usb_open(const char* path, int32_t flags, ...) {
  const auto index = port_number(path, "/dev/usb", "/dev/USB", kSioPorts.size());
  if (!index) return -1;
  const ScopedLock lock(mutex);
  const Users::User user{new_port_handle(), flags};
  const bool opened =
      ports[*index] ? take_over(*ports[*index], user) : open_port(kSioPorts[*index], user);
  return opened ? user.handle : -1;
}

int32_t kvax_usb_close(int32_t handle) {
  const ScopedLock lock(mutex);
  Port* port = find(handle);
  if (!port) return -1;
  discard_input(*port);
  if (port->users.give_back()) return 0;
  driver::close(port->id());
  entry_of(port->id()).reset();
  return 0;
}

int32_t kvax_usb_ioctl(int32_t handle, int32_t request, ...) {
  const ScopedLock lock(mutex);
  Port* port = find(handle);
  if (!port) return -1;
  va_list arguments;
  va_start(arguments, request);
  const int32_t result = serve_request(*port, request, arguments);
  va_end(arguments);
  return result;
}

int32_t kvax_usb_read(int32_t handle, void* buffer, size_t size) {
  const ScopedLock lock(mutex);
  Port* port = find(handle);
  if (!port || !buffer) return -1;
  util::ByteWriter out({static_cast<uint8_t*>(buffer), size});
  while (port->reading && out.remaining() != 0) {
    const util::Bytes unread = port->reading->bytes().subspan(port->read_offset);
    const size_t count = std::min(unread.size(), out.remaining());
    out.bytes(unread.first(count));
    port->read_offset += count;
    if (count == unread.size()) next_item(*port);
  }
  return static_cast<int32_t>(out.size());
}

int32_t kvax_usb_write(int32_t handle, const void* data, size_t size) {
  if (!data) return -1;
  util::Bytes rest(static_cast<const uint8_t*>(data), size);
  for (;; sleep_ticks(kPoolRetryDelay)) {
    ScopedLock lock(mutex);
    Port* port = find(handle);
    if (!port) return -1;
    rest = transmit_some(*port, rest);
    const Users::User user = port->users.current();
    const size_t sent = size - rest.size();

    // One task serves all channels, so a channel must not wait here for a host that has stopped
    // reading. It learns of its write once the bytes have left, and sends no more until then.
    const bool by_channel = user.flags == kOpenedByChannel;
    if (!by_channel && !rest.empty()) continue;
    if (by_channel && driver::transmitting(port->id())) {
      port->unreported = sent;
    } else {
      lock.unlock();
      notify_count(user, KVAX_USB_TX_EVENT, sent);
    }
    return static_cast<int32_t>(sent);
  }
}

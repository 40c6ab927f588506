#include "kvax/uart.h"

#include <array>
#include <cstdarg>

#include "kvax/os/heap.h"
#include "kvax/os/sync.h"
#include "kvax/trace/trace.h"
#include "kvax/uart/port_users.h"
#include "platform/uart.h"

KVAX_TRACE_SOURCE("kvax_uart", KVAX_TRACE_MODULE_UART);

namespace kvax {
namespace {

namespace driver = platform::uart;
using driver::Setting;
using Users = PortUsers<KVAX_UART_CFG>;

constexpr unsigned kPortCount = 24;
constexpr size_t kReceiveBufferSize = 4096;
constexpr uint32_t kSentFlag = 1;
constexpr uint32_t kReceivedFlag = 2;

constexpr KVAX_UART_CFG kDefaults = {.rate = 115200, .stop_bits = 1, .character_bits = 3};

struct Port {
  KVAX_UART_CFG& config() { return users.current().config; }

  unsigned number = 0;
  driver::Port* device = nullptr;
  Users users;
  util::FixedText<15> events_name;
  EventFlags events;
  size_t sent = 0;
  bool posted = false;  // The driver has the buffer.
  util::Bytes unread;
  std::array<uint8_t, kReceiveBufferSize> buffer;
};

// Guards the table and all that its ports hold. It is never held for a wait or a user's callback.
constinit StaticMutex mutex;
// Shared, so that a port outlasts the calls that wait on it.
constinit std::array<SharedPtr<Port>, kPortCount> ports;

SharedPtr<Port> find(int32_t handle) {
  for (const SharedPtr<Port>& port : ports) {
    if (port && port->users.current().handle == handle) return port;
  }
  return nullptr;
}

// Drops what is unread.
void post_buffer(Port& port) {
  port.unread = {};
  if (!std::exchange(port.posted, true)) driver::receive(port.device, port.buffer);
}

// ---- The driver's callbacks

void report(unsigned number, uint32_t event, size_t count) {
  ScopedLock lock(mutex);
  Port* port = ports[number].get();
  if (!port) return;
  if (event == KVAX_UART_RX_EVENT) {
    port->posted = false;
    port->unread = std::span(port->buffer).first(count);
  } else {
    port->sent = count;
  }
  const Users::User user = port->users.current();
  if (!user.config.callback)
    port->events.set(event == KVAX_UART_RX_EVENT ? kReceivedFlag : kSentFlag);
  lock.unlock();
  notify_count(user, event, count);
}

// Only for the channel: a program that writes without a callback waits for all to leave anyway.
void report_taken(unsigned number, size_t count) {
  ScopedLock lock(mutex);
  Port* port = ports[number].get();
  if (!port) return;
  const Users::User user = port->users.current();
  lock.unlock();
  notify_taken(user, count);
}

constexpr driver::Callbacks kCallbacks = {
    .sent = [](unsigned number, size_t count) { report(number, KVAX_UART_TX_EVENT, count); },
    .received = [](unsigned number, size_t count) { report(number, KVAX_UART_RX_EVENT, count); },
    .taken = report_taken,
};

// ---- Settings

using Settings = std::array<uint32_t, driver::kSettingCount>;

// In the order of driver::Setting.
Settings settings_of(const KVAX_UART_CFG& config) {
  return {config.rate,      config.flow_control,   config.parity,
          config.stop_bits, config.character_bits, config.loopback != 0};
}

// The modem sets these two at the driver, without this layer's knowledge.
KVAX_UART_CFG& refreshed_config(Port& port) {
  port.config().rate = driver::get(port.device, Setting::kRate);
  port.config().flow_control =
      static_cast<uint8_t>(driver::get(port.device, Setting::kFlowControl));
  return port.config();
}

bool apply(Port& port, const KVAX_UART_CFG& config) {
  const Settings wanted = settings_of(config);
  Settings before;
  for (size_t step = 0; step < wanted.size(); ++step) {
    before[step] = driver::get(port.device, Setting(step));
    if (driver::set(port.device, Setting(step), wanted[step]) == driver::Status::kOk) continue;
    while (step-- > 0) driver::set(port.device, Setting(step), before[step]);
    return false;
  }
  port.config() = config;
  return true;
}

template <typename T>
int32_t change(Port& port, T KVAX_UART_CFG::*member, va_list arguments) {
  KVAX_UART_CFG config = refreshed_config(port);
  if constexpr (std::is_pointer_v<T>) {
    config.*member = va_arg(arguments, T);
  } else {
    const auto value = va_arg(arguments, uint32_t);
    config.*member = static_cast<T>(value);
    if (config.*member != value) return -1;
  }
  return apply(port, config) ? 0 : -1;
}

// Each member has an even request that sets it and an odd one that gets it.
template <auto kMember>
int32_t access(Port& port, bool get, va_list arguments) {
  if (!get) return change(port, kMember, arguments);
  return store_output(va_arg(arguments, void*), refreshed_config(port).*kMember);
}

int32_t access_all(Port& port, bool get, va_list arguments) {
  auto* config = va_arg(arguments, KVAX_UART_CFG*);
  if (get) return store_output(config, refreshed_config(port));
  return config && apply(port, *config) ? 0 : -1;
}

constexpr int32_t (*kRequestPairs[])(Port&, bool, va_list) = {
    access_all,
    access<&KVAX_UART_CFG::rate>,
    access<&KVAX_UART_CFG::flow_control>,
    access<&KVAX_UART_CFG::parity>,
    access<&KVAX_UART_CFG::stop_bits>,
    access<&KVAX_UART_CFG::character_bits>,
    access<&KVAX_UART_CFG::loopback>,
    access<&KVAX_UART_CFG::tx_timeout_ms>,
    access<&KVAX_UART_CFG::rx_timeout_ms>,
    access<&KVAX_UART_CFG::callback>,
    access<&KVAX_UART_CFG::user>,
};
static_assert(2 * std::size(kRequestPairs) == KVAX_UART_IOCTL_GET_DEV_HANDLE);

int32_t serve_request(int32_t handle, int32_t request, va_list arguments) {
  const ScopedLock lock(mutex);
  const SharedPtr<Port> port = find(handle);
  if (!port || request < 0 || request > KVAX_UART_IOCTL_GET_DEV_HANDLE) return -1;
  if (request == KVAX_UART_IOCTL_GET_DEV_HANDLE) {
    return store_output<void*>(va_arg(arguments, void*), port->device);
  }
  return kRequestPairs[request / 2](*port, request % 2 != 0, arguments);
}

// ---- Opening and closing

void close_device(driver::Port* device) {
  driver::power(device, false);
  driver::close(device);
}

bool adopt(unsigned number, driver::Port* device, const Users::User& user) {
  const SharedPtr<Port> port = try_make_shared<Port>();
  if (!port) return false;
  port->number = number;
  port->device = device;
  port->users.current() = user;
  port->events_name.appendf("kvaxUartEvt%u", number);
  driver::power(device, true);
  if (!port->events.create(port->events_name.c_str()) || !apply(*port, user.config)) return false;
  ports[number] = port;
  post_buffer(*port);
  return true;
}

bool take_over(Port& port, const Users::User& user) {
  if (!port.users.can_take_over() || driver::transmitting(port.device)) return false;
  refreshed_config(port);
  port.users.take_over(user);
  if (!apply(port, user.config)) return !port.users.give_back();
  post_buffer(port);
  return true;
}

bool _uart_open(unsigned number, const Users::User& user) {
  driver::Port* device = nullptr;
  const driver::Status status = driver::open(number, kCallbacks, &device);
  if (status == driver::Status::kAlreadyOpen)
    return ports[number] && take_over(*ports[number], user);
  if (status != driver::Status::kOk) return false;
  if (adopt(number, device, user)) return true;
  KVAX_TRACE_ERROR("_uart_open >> qapi_UART_Close ");
  close_device(device);
  return false;
}

// Lets go of the lock meanwhile. False when the handle was closed.
bool wait_for(Port& port, uint32_t flag, uint16_t timeout_ms) {
  const int32_t handle = port.users.current().handle;
  mutex.unlock();
  port.events.wait(flag, timeout_ms == 0 ? kWaitForever : ms_to_ticks(timeout_ms));
  mutex.lock();
  return static_cast<bool>(find(handle));
}

}  // namespace
}  // namespace kvax

using namespace kvax;

int32_t kvax_uart_open(const char* path, int32_t flags, ...) {
  const auto number = port_number(path, "/dev/tty", "/dev/TTY", kPortCount);
  const ScopedLock lock(mutex);
  const Users::User user{new_port_handle(), flags, kDefaults};
  return number && _uart_open(*number, user) ? user.handle : -1;
}

int32_t kvax_uart_close(int32_t handle) {
  const ScopedLock lock(mutex);
  const SharedPtr<Port> port = find(handle);
  if (!port) {
    KVAX_TRACE_ERROR("kvax_uart_close >>  ERRORR fd or handle ");
    return -1;
  }
  port->events.set(kSentFlag | kReceivedFlag);  // For whoever still waits with this handle.
  if (port->users.give_back()) {
    apply(*port, port->config());
    post_buffer(*port);
    KVAX_TRACE_LOG("kvax_uart_close >>  restoring success ");
  } else {
    close_device(port->device);
    ports[port->number].reset();
  }
  return 0;
}

int32_t kvax_uart_ioctl(int32_t handle, int32_t request, ...) {
  va_list arguments;
  va_start(arguments, request);
  const int32_t result = serve_request(handle, request, arguments);
  va_end(arguments);
  return result;
}

int32_t kvax_uart_read(int32_t handle, void* buffer, size_t size) {
  const ScopedLock lock(mutex);
  const SharedPtr<Port> port = find(handle);
  if (!port || !buffer) return -1;
  if (port->unread.empty() && !port->config().callback) {
    port->events.clear(kReceivedFlag);
    if (!wait_for(*port, kReceivedFlag, port->config().rx_timeout_ms)) return -1;
  }
  const size_t count = std::min(size, port->unread.size());
  std::copy_n(port->unread.begin(), count, static_cast<uint8_t*>(buffer));
  port->unread = port->unread.subspan(count);
  // Any sooner, and new bytes would replace unread ones.
  if (port->unread.empty()) post_buffer(*port);
  return static_cast<int32_t>(count);
}

int32_t kvax_uart_write(int32_t handle, const void* data, size_t size) {
  const ScopedLock lock(mutex);
  const SharedPtr<Port> port = find(handle);
  if (!port || !data) return -1;
  if (size == 0) return 0;
  port->sent = 0;
  port->events.clear(kSentFlag);
  const util::Bytes bytes(static_cast<const uint8_t*>(data), size);
  if (driver::transmit(port->device, bytes) != driver::Status::kOk) return -1;
  if (!port->config().callback && !wait_for(*port, kSentFlag, port->config().tx_timeout_ms)) {
    return -1;
  }
  return static_cast<int32_t>(port->sent);
}

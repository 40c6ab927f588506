#include "kvax/ipraw.h"

#include "kvax/list/handle_table.h"
#include "kvax/os/task.h"
#include "kvax/socket/address.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_ipraw", KVAX_TRACE_MODULE_SOCKET);

namespace kvax {
namespace {

namespace net = platform::net;

constexpr TaskOptions kPollingTask{
    .name = "myIPRawTask", .priority = 229, .stack_size = 16384, .threshold = 229};
constexpr uint32_t kPollingPeriodMs = 1000;
constexpr uint32_t kSelectTimeoutMs = 1;

struct RawHandle {
  ~RawHandle() { net::close(socket); }

  KVAX_IPRAW_IND_CALLBACK callback;
  void* context;
  net::Socket socket = net::kNoSocket;
  uint8_t ip_version = 0;
  uint16_t timeout_ms = 0;
  uint8_t cid = 0;
};

constinit HandleTable<RawHandle> handles;
constinit Task polling_task;

int32_t bytes_waiting(net::Socket socket) {
  int32_t count = 0;
  if (net::select(socket, net::Watch::kReadable, kSelectTimeoutMs) <= 0) return 0;
  if (net::get_option(socket, net::kSocketLevel, net::Option::kBytesToRead, &count, sizeof count) !=
      0) {
    KVAX_TRACE_ERROR("qapi_getsockopt errno: %d\n", static_cast<int>(net::last_error(socket)));
  }
  return count;
}

[[noreturn]] void IPRawTask() {
  for (;;) {
    sleep_ms(kPollingPeriodMs);
    for (RawHandle& handle : handles.locked()) {
      const int32_t count = handle.socket != net::kNoSocket ? bytes_waiting(handle.socket) : 0;
      if (count <= 0 || !handle.callback) continue;
      handle.callback(&handle, KVAX_IPRAW_DATA_WAITING, static_cast<uint16_t>(count),
                      handle.context);
    }
  }
}

void start_polling() {
  if (polling_task.alive()) return;
  const OsResult result = polling_task.create<IPRawTask>(kPollingTask);
  if (!result) KVAX_TRACE_ERROR("IPRAW : Thread creation failed; error %d", result.code());
}

bool open_socket(RawHandle& handle) {
  const auto family =
      handle.ip_version == KVAX_IPRAW_IPV4 ? net::Family::kIpv4 : net::Family::kIpv6;
  handle.socket = net::open(family, net::Type::kRaw);
  const auto own = socket::own_address(handle.cid, family);
  return own && net::bind(handle.socket, {*own}) == 0 &&
         net::set_option(handle.socket, net::Option::kReceiveTimeout, handle.timeout_ms) == 0;
}

// A read may wait, so it holds only the socket and not the table.
net::Socket socket_of(KVAX_IPRAW_HANDLE handle) {
  const ScopedLock lock(handles);
  const auto found = handles.find(handle);
  return found ? found->socket : net::kNoSocket;
}

}  // namespace
}  // namespace kvax

using namespace kvax;

KVAX_RESULT_E kvax_ipraw_open(KVAX_IPRAW_HANDLE* handle, KVAX_IPRAW_IND_CALLBACK callback,
                              void* context) {
  if (!handle) return KVAX_FAILURE;
  *handle = nullptr;
  const ScopedLock lock(handles);
  start_polling();
  if (handles.find_if(
          [=](auto& each) { return each.callback == callback && each.context == context; })) {
    KVAX_TRACE_ERROR("kvax_FindItemInList found the item \n");
    return KVAX_FAILURE;
  }
  *handle = handles.emplace(callback, context);
  return *handle ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_ipraw_close(KVAX_IPRAW_HANDLE handle) {
  return handles.remove(handle) ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_ipraw_setup(KVAX_IPRAW_HANDLE handle, uint8_t ip_version, uint16_t timeout_ms,
                               uint8_t cid) {
  const ScopedLock lock(handles);
  const auto found = handles.find(handle);
  if (!found || found->socket != net::kNoSocket) return KVAX_BAD_ARGUMENT;
  if (cid == 0 || ip_version > KVAX_IPRAW_IPV6) return KVAX_BAD_ARGUMENT;
  found->ip_version = ip_version;
  found->timeout_ms = timeout_ms;
  found->cid = cid;
  return open_socket(*found) ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_ipraw_get_setup(KVAX_IPRAW_HANDLE handle, uint8_t* ip_version,
                                   uint16_t* timeout_ms, uint8_t* cid) {
  const ScopedLock lock(handles);
  const auto found = handles.find(handle);
  if (!found || found->socket == net::kNoSocket) return KVAX_BAD_ARGUMENT;
  if (ip_version) *ip_version = found->ip_version;
  if (timeout_ms) *timeout_ms = found->timeout_ms;
  if (cid) *cid = found->cid;
  return KVAX_SUCCESS;
}

int32_t kvax_ipraw_write(KVAX_IPRAW_HANDLE handle, const void* packet, uint32_t size) {
  return packet ? net::send(socket_of(handle), {static_cast<const uint8_t*>(packet), size}) : -1;
}

int32_t kvax_ipraw_read(KVAX_IPRAW_HANDLE handle, void* buffer, uint32_t size) {
  return buffer ? net::receive(socket_of(handle), {static_cast<uint8_t*>(buffer), size}) : -1;
}

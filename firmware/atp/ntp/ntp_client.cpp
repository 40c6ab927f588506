// The exchange runs on the worker. The reply must come from the address and port that the request
// went to: any other sender could set the clock.

#include "atp/ntp/ntp_client.h"

#include <atomic>
#include <cstring>

#include "atp/ntp/sntp.h"
#include "kvax/os/heap.h"
#include "kvax/os/queue.h"
#include "kvax/os/sync.h"
#include "kvax/os/task.h"
#include "kvax/os/timer.h"
#include "kvax/socket.h"
#include "kvax/trace.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_ntp", KVAX_TRACE_MODULE_SPARE_5);

namespace {

constexpr int32_t kSuccess = 1;
constexpr int32_t kFailed = 0;
constexpr int32_t kBadArgument = -1;

constexpr char kVersion[] = "NTP.00.9";
constexpr uint8_t kDefaultCid = 1;
constexpr uint16_t kDefaultPort = 123;
constexpr uint32_t kLeastTimeoutMs = 1000;
constexpr uint32_t kAttempts = 3;
constexpr size_t kMaxServerName = 1023;
constexpr size_t kHostBufferSize = 1024;
constexpr int32_t kUdp = 17;

constexpr uint32_t kWorkerStack = 8192;
constexpr uint16_t kWorkerPriority = 216;
constexpr uint32_t kWorkerQueueLength = 4;  // One-word messages in a 16-byte buffer.

struct Context {
  uint8_t state = 0;
  uint32_t timeout_ms = 0;
  uint16_t port = 0;
  uint8_t authentication = 0;
  char server[kMaxServerName + 1] = {};
  KVAX_NTP_CALLBACK callback = nullptr;
  void* user_data = nullptr;
  Context* self = nullptr;  // The handle.
  kvax::Queue<Context*> queue;
  // The socket of the exchange in progress, for a worker that is ended in the middle of it.
  std::atomic<KVAX_SOCKET> socket{KVAX_SOCKET_INVALID};
  kvax::Task worker;  // Last: it uses the rest.
};

// The library's socket settings, one for all clients.
struct SocketSettings {
  uint8_t cid = kDefaultCid;
  bool ipv4 = false;
  bool ipv6 = false;
};

struct Slot {
  bool in_use = false;
  Context* context = nullptr;
};

constinit Slot slot;
constinit SocketSettings settings;
kvax::Mutex library_mutex;

Context* find(KVAX_NTP_HANDLE handle) {
  return handle && slot.in_use && slot.context && slot.context->self == handle ? slot.context
                                                                               : nullptr;
}

// ---- Addresses

struct Address {
  int32_t family = 0;
  uint8_t bytes[16] = {};
};

bool carries(int32_t family, uint8_t cid) {
  const KVAX_SOCKET probe = kvax_socket_bsd_socket(family, KVAX_SOCKET_STREAM, 0);
  if (probe < 0) return false;
  const bool bound = kvax_socket_set_cid(probe, cid) == 0;
  kvax_socket_bsd_close(probe);
  return bound;
}

bool resolve(const char* name, int32_t family, uint8_t cid, Address& address) {
  KVAX_SOCKET_HOSTENT entry{};
  KVAX_SOCKET_HOSTENT* result = nullptr;
  char buffer[kHostBufferSize];
  int32_t error = 0;
  if (kvax_socket_bsd_get_host_by_name_2_r_cid(name, family, &entry, buffer, sizeof buffer, &result,
                                               &error, cid) != 0 ||
      !result || !result->addresses || !result->addresses[0]) {
    return false;
  }
  address.family = family;
  const size_t length = family == KVAX_SOCKET_AF_INET6 ? 16 : 4;
  std::memcpy(address.bytes, result->addresses[0], length);
  return true;
}

// IPv4 wins where the cid carries both; the socket then follows the address's family.
bool resolve_on_cid(const char* name, Address& address) {
  const kvax::ScopedLock held(library_mutex);
  settings.ipv6 = carries(KVAX_SOCKET_AF_INET6, settings.cid);
  settings.ipv4 = carries(KVAX_SOCKET_AF_INET, settings.cid);
  bool found = false;
  if (settings.ipv6) found = resolve(name, KVAX_SOCKET_AF_INET6, settings.cid, address);
  if (settings.ipv4) found = resolve(name, KVAX_SOCKET_AF_INET, settings.cid, address) || found;
  return found;
}

KVAX_SOCKET_ADDRESS endpoint_of(const Address& address, uint16_t port) {
  KVAX_SOCKET_ADDRESS endpoint{};
  if (address.family == KVAX_SOCKET_AF_INET6) {
    endpoint.in6.family = KVAX_SOCKET_AF_INET6;
    endpoint.in6.port = kvax_socket_htons(port);
    std::memcpy(endpoint.in6.address, address.bytes, sizeof endpoint.in6.address);
  } else {
    endpoint.in.family = KVAX_SOCKET_AF_INET;
    endpoint.in.port = kvax_socket_htons(port);
    std::memcpy(&endpoint.in.address, address.bytes, sizeof endpoint.in.address);
  }
  return endpoint;
}

bool same_sender(const KVAX_SOCKET_ADDRESS& expected, const KVAX_SOCKET_ADDRESS& source) {
  if (source.in.family != expected.in.family) return false;
  if (expected.in.family == KVAX_SOCKET_AF_INET6) {
    return source.in6.port == expected.in6.port &&
           std::memcmp(source.in6.address, expected.in6.address, sizeof source.in6.address) == 0;
  }
  return source.in.port == expected.in.port && source.in.address == expected.in.address;
}

// ---- The exchange

enum class Outcome { kAnswered, kTimeout, kFailure };

int32_t length_of(const KVAX_SOCKET_ADDRESS& endpoint) {
  return endpoint.in.family == KVAX_SOCKET_AF_INET6 ? sizeof(KVAX_SOCKET_ADDRESS_IN6)
                                                    : sizeof(KVAX_SOCKET_ADDRESS_IN);
}

KVAX_SOCKET open_socket(Context& context, int32_t family) {
  const kvax::ScopedLock held(library_mutex);
  const KVAX_SOCKET socket = kvax_socket_bsd_socket(family, KVAX_SOCKET_DGRAM, kUdp);
  if (socket < 0) return KVAX_SOCKET_INVALID;
  context.socket = socket;
  if (kvax_socket_set_cid(socket, settings.cid) != 0) {
    kvax_socket_bsd_close(context.socket.exchange(KVAX_SOCKET_INVALID));
    return KVAX_SOCKET_INVALID;
  }
  return socket;
}

void close_socket(Context& context) {
  const kvax::ScopedLock held(library_mutex);
  const KVAX_SOCKET socket = context.socket.exchange(KVAX_SOCKET_INVALID);
  if (socket >= 0) kvax_socket_bsd_close(socket);
}

// Waits for the answer to `nonce` until `deadline`; replies that are not it are dropped.
std::optional<ntp::UnixTime> await_answer(KVAX_SOCKET socket, const KVAX_SOCKET_ADDRESS& server,
                                          uint32_t nonce, uint64_t deadline) {
  for (uint64_t now; (now = kvax::uptime_ms()) < deadline;) {
    const int32_t remaining = static_cast<int32_t>(deadline - now);
    uint8_t reply[ntp::kPacketSize];
    KVAX_SOCKET_ADDRESS source{};
    int32_t source_length = sizeof source;
    int32_t count;
    {
      const kvax::ScopedLock held(library_mutex);
      kvax_socket_bsd_set_sock_opt(socket, KVAX_SOCKET_SOL_SOCKET, KVAX_SOCKET_SO_RCVTIMEO,
                                   &remaining, sizeof remaining);
    }
    count = kvax_socket_bsd_recv_from(socket, reply, sizeof reply, 0, &source, &source_length);
    if (count <= 0) continue;
    if (!same_sender(server, source)) {
      KVAX_TRACE_WARNING("NTP reply from another sender ignored");
      continue;
    }
    if (const auto time = ntp::read_reply({reply, static_cast<size_t>(count)}, nonce)) return time;
  }
  return std::nullopt;
}

Outcome exchange(Context& context, const Address& address, uint16_t port, uint32_t timeout_ms,
                 ntp::UnixTime& result) {
  if (timeout_ms < kLeastTimeoutMs) return Outcome::kFailure;
  const KVAX_SOCKET socket = open_socket(context, address.family);
  if (socket < 0) return Outcome::kFailure;
  const KVAX_SOCKET_ADDRESS server = endpoint_of(address, port);
  Outcome outcome = Outcome::kTimeout;
  uint32_t wait_ms = timeout_ms;
  for (uint32_t attempt = 0; attempt < kAttempts; ++attempt, wait_ms = ntp::next_wait_ms(wait_ms)) {
    const uint64_t start = kvax::uptime_ms();
    const auto nonce = static_cast<uint32_t>(start);
    const ntp::Packet request = ntp::make_request(nonce);
    if (kvax_socket_bsd_send_to(socket, request.data(), request.size(), 0, &server,
                                length_of(server)) < 0) {
      outcome = Outcome::kFailure;
      break;
    }
    if (const auto time = await_answer(socket, server, nonce, start + wait_ms)) {
      result = *time;
      outcome = Outcome::kAnswered;
      break;
    }
  }
  close_socket(context);
  return outcome;
}

void run_query(Context& context) {
  Address address;
  if (!resolve_on_cid(context.server, address)) {
    KVAX_TRACE_ERROR("NTP server %s has no address on the cid", context.server);
    context.callback(context.self, KVAX_NTP_NO_ADDRESS, 0, nullptr, context.user_data);
    return;
  }
  const uint16_t port = context.port == 0 ? kDefaultPort : context.port;
  ntp::UnixTime time{};
  switch (exchange(context, address, port, context.timeout_ms, time)) {
    case Outcome::kAnswered: {
      KVAX_NTP_RESULT result{time.seconds, time.microseconds};
      context.callback(context.self, KVAX_NTP_SUCCESS, sizeof result, &result, context.user_data);
      return;
    }
    case Outcome::kTimeout:
      context.callback(context.self, KVAX_NTP_TIMEOUT, 0, nullptr, context.user_data);
      return;
    case Outcome::kFailure:
      context.callback(context.self, KVAX_NTP_FAILURE, 0, nullptr, context.user_data);
      return;
  }
}

void serve(Context& context) {
  for (;;) {
    const auto message = context.queue.receive();
    if (message && *message == &context) run_query(context);
  }
}

bool start_worker(Context& context) {
  if (context.worker) return true;
  if (!context.queue.create("Myqueue1", kWorkerQueueLength)) return false;
  const kvax::TaskOptions options{.name = "kvax_ntp",
                                  .priority = kWorkerPriority,
                                  .stack_size = kWorkerStack,
                                  .threshold = kWorkerPriority};
  if (context.worker.create<serve>(options, &context)) return true;
  context.queue.reset();
  return false;
}

}  // namespace

int32_t kvax_ntp_init(KVAX_NTP_HANDLE* handle, KVAX_NTP_CALLBACK callback, void* user_data) {
  if (!handle) return kBadArgument;
  *handle = nullptr;
  kvax_trace_enable(KVAX_TRACE_MODULE_SPARE_5);
  if (slot.in_use) return kFailed;
  auto context = kvax::try_make_unique<Context>();
  if (!context || (!library_mutex && !library_mutex.create("osMutex"))) return kFailed;
  context->state = 1;
  context->callback = callback;
  context->user_data = user_data;
  context->self = context.get();
  settings = {};
  slot = {true, context.release()};
  *handle = slot.context;
  return kSuccess;
}

int32_t kvax_ntp_set_cid(KVAX_NTP_HANDLE handle, uint8_t cid) {
  if (!find(handle)) return kBadArgument;
  const kvax::ScopedLock held(library_mutex);
  settings.cid = cid;
  return kSuccess;
}

int32_t kvax_ntp_get_version(KVAX_NTP_HANDLE handle, char* version) {
  if (!find(handle) || !version) return kBadArgument;
  std::memset(version, 0, KVAX_NTP_VERSION_SIZE);
  std::memcpy(version, kVersion, sizeof kVersion - 1);
  return kSuccess;
}

int32_t kvax_ntp_query(KVAX_NTP_HANDLE handle, const KVAX_NTP_QUERY* query) {
  Context* context = find(handle);
  if (!context || !query || !query->server || !context->callback) return kBadArgument;
  context->timeout_ms = query->timeout_ms;
  context->port = query->port;
  context->authentication = query->authentication;
  const size_t length = strnlen(query->server, kMaxServerName);
  std::memcpy(context->server, query->server, length);
  context->server[length] = '\0';
  if (!start_worker(*context)) return kFailed;
  return context->queue.send(context) ? kSuccess : kFailed;
}

int32_t kvax_ntp_deinit(KVAX_NTP_HANDLE handle) {
  Context* context = find(handle);
  if (!context) return kBadArgument;
  if (context->worker && context->worker.alive() && !context->worker.terminate()) return kFailed;
  context->worker.reset();
  context->queue.reset();
  // A worker ended in the middle of an exchange leaves its socket.
  if (const KVAX_SOCKET socket = context->socket.exchange(KVAX_SOCKET_INVALID); socket >= 0) {
    kvax_socket_bsd_close(socket);
  }
  kvax::UniquePtr<Context> freed(context);
  slot = {};
  library_mutex.reset();
  settings = {};
  return kSuccess;
}

#include "kvax/qmi/qmi.h"

#include <algorithm>
#include <iterator>

#include "kvax/os/sync.h"
#include "kvax/os/timer.h"
#include "kvax/os/vector.h"
#include "kvax/trace/trace.h"
#include "platform/kernel.h"

KVAX_TRACE_SOURCE("kvax_qmi", KVAX_TRACE_MODULE_QMI);

namespace kvax {
namespace {

using qmi::Client;
using qmi::Service;

constexpr uint32_t kServiceWaitMs = 2000;

// By QmiClientType.
constexpr Service kServices[] = {
    Service::kWds,       Service::kDms,    Service::kLoc, Service::kWms, Service::kNas,
    Service::kRemoteSim, Service::kVendor, Service::kUim, Service::kDms, Service::kDms,
};

// How often the answers that are awaited are looked at for one whose time is up.
constexpr uint32_t kAnswerWatchPeriodMs = 100;

constinit StaticMutex shared_clients_mutex;
constinit Client shared_clients[std::size(kServices)] = {};

std::optional<Service> service_of(QmiClientType type) {
  const auto index = static_cast<size_t>(type);
  if (index >= std::size(kServices)) return std::nullopt;
  return kServices[index];
}

Client _kvax_qmi_client_init(Service service, qmi::IndicationCallback callback, void* user) {
  if (!qmi::wait_for_service(service, kServiceWaitMs)) {
    KVAX_TRACE_ERROR("[WDS] Can not get qmi_client_get_any_service \n");
    return Client::kNone;
  }
  const Client client = qmi::connect(service, callback, user);
  if (client == Client::kNone) KVAX_TRACE_ERROR("[WDS] Can not get qmi_client_init \n");
  return client;
}

struct AwaitedAnswer {
  uint32_t id;
  Client client;
  uint64_t deadline_ms;
  detail::Deliver deliver;
  std::array<std::byte, detail::kReceiverRoom> receiver;
};

void kvax_qmi_answer_watch(void*);

// An answer is delivered by whoever takes it out of this table first: the QMI thread or the watch.
// The watch's timer is the kernel's own, so that it costs OsHeap nothing. Receivers are written for
// the framework's one callback at a time, so the two threads take turns at delivering.
struct AnswerWatch {
  StaticMutex mutex;
  StaticMutex delivering;
  Vector<AwaitedAnswer> awaited;
  uint32_t last_id = 0;
  platform::Timer timer{kvax_qmi_answer_watch, nullptr};

  void look_again() { timer.start(uint64_t{kAnswerWatchPeriodMs} * platform::kMicrosPerMs); }
};

constinit AnswerWatch watch;

std::optional<AwaitedAnswer> take_awaited(uint32_t id) {
  const ScopedLock lock(watch.mutex);
  AwaitedAnswer* found = std::find_if(watch.awaited.begin(), watch.awaited.end(),
                                      [id](const AwaitedAnswer& each) { return each.id == id; });
  if (found == watch.awaited.end()) return std::nullopt;
  const AwaitedAnswer taken = *found;
  watch.awaited.erase(found);
  if (watch.awaited.empty()) watch.awaited = {};
  return taken;
}

std::optional<AwaitedAnswer> take_overdue() {
  const ScopedLock lock(watch.mutex);
  const uint64_t now = uptime_ms();
  AwaitedAnswer* found =
      std::find_if(watch.awaited.begin(), watch.awaited.end(),
                   [now](const AwaitedAnswer& each) { return each.deadline_ms <= now; });
  if (found == watch.awaited.end()) {
    if (!watch.awaited.empty()) watch.look_again();
    return std::nullopt;
  }
  const AwaitedAnswer taken = *found;
  watch.awaited.erase(found);
  if (watch.awaited.empty()) watch.awaited = {};
  return taken;
}

void forget_answers_to(Client client) {
  const ScopedLock lock(watch.mutex);
  watch.awaited.erase_if([client](const AwaitedAnswer& each) { return each.client == client; });
  if (watch.awaited.empty()) watch.awaited = {};
}

void kvax_qmi_answer_watch(void*) {
  while (const auto overdue = take_overdue()) {
    KVAX_TRACE_ERROR("kvax_qmi: no answer to request %u in time", overdue->id);
    const ScopedLock one_at_a_time(watch.delivering);
    overdue->deliver(overdue->receiver.data(), nullptr);
  }
}

}  // namespace

uint32_t detail::expect_answer(Client client, Deliver deliver, std::span<const std::byte> receiver,
                               uint32_t timeout_ms) {
  const ScopedLock lock(watch.mutex);
  const uint64_t deadline = timeout_ms == kUntilReleased ? UINT64_MAX : uptime_ms() + timeout_ms;
  AwaitedAnswer awaited{.id = 0, .client = client, .deadline_ms = deadline, .deliver = deliver};
  std::copy(receiver.begin(), receiver.end(), awaited.receiver.begin());
  do {
    awaited.id = ++watch.last_id;
  } while (awaited.id == 0);
  if (!watch.awaited.push_back(awaited)) return 0;
  if (!watch.timer.running()) watch.look_again();
  return awaited.id;
}

void detail::forget_answer(uint32_t id) { take_awaited(id); }

void detail::answer_came(const void* id, qmi::Body answer) {
  uint32_t number;
  std::memcpy(&number, id, sizeof number);
  if (const auto awaited = take_awaited(number)) {
    const ScopedLock one_at_a_time(watch.delivering);
    awaited->deliver(awaited->receiver.data(), &answer);
  } else {
    KVAX_TRACE_LOG("kvax_qmi: answer to request %u came too late", number);
  }
}

Client kvax_qmi_init(std::optional<Service> service, qmi::IndicationCallback callback, void* user) {
  if (!service) {
    KVAX_TRACE_ERROR("[WDS] kvax_qmi_init service_obj ERROR \n");
    return Client::kNone;
  }
  return _kvax_qmi_client_init(*service, callback, user);
}

Client kvax_qmi_get_service_object(QmiClientType type, qmi::IndicationCallback callback,
                                   void* user) {
  if (type == QmiClientType::kWds) return Client::kNone;
  return kvax_qmi_init(service_of(type), callback, user);
}

Client kvax_qmi_get_shared_client(QmiClientType type) {
  const auto service = service_of(type);
  if (!service || type == QmiClientType::kNas) return Client::kNone;

  const ScopedLock lock(shared_clients_mutex);
  Client& client = shared_clients[static_cast<size_t>(type)];
  if (client == Client::kNone) client = kvax_qmi_init(service, nullptr, nullptr);
  return client;
}

bool kvax_qmi_release(Client client) {
  const qmi::Error error = qmi::release(client);
  forget_answers_to(client);
  if (error == qmi::Error::kNone) return true;
  KVAX_TRACE_ERROR("error %d in deinit client\n", static_cast<int>(error));
  return false;
}

void detail::count_async_request(InFlightCount& asynReqInProgress) {
  KVAX_TRACE_DEBUG("kvax_qmi_send_msg_async   asynReqInProgress1 = %d ", asynReqInProgress.load());
  const auto count = ++asynReqInProgress;
  // Traced before the send: once a request is out, its answer may end the handle that counts it.
  KVAX_TRACE_DEBUG("kvax_qmi_send_msg_async   asynReqInProgress2 = %d ", count);
}

}  // namespace kvax

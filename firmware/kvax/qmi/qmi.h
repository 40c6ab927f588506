// How the families reach the modem's services. Messages are described in platform/qmi.h.
#pragma once

#include <atomic>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/qmi.h"

namespace kvax {

namespace qmi = platform::qmi;

enum class QmiClientType : uint8_t {
  kWds = 0,  // Shared client only.
  kDmsInfo = 1,
  kLoc = 2,
  kWms = 3,
  kNas = 4,  // No shared client.
  kRemoteSim = 5,
  kVendor = 6,
  kUim = 7,
  kDmsSystem = 8,
  kDmsPsm = 9,
};

// How long a family or the parser waits for the answer to a question whose own wait is not
// given: the framework's "no time-out" would hold the caller for as long as a service stays
// silent.
inline constexpr uint32_t kAnswerTimeoutMs = 5000;

constexpr uint32_t bounded(uint32_t timeout_ms) {
  return timeout_ms == qmi::kNoTimeout ? kAnswerTimeoutMs : timeout_ms;
}

// A handle's `asynReqInProgress`. A send adds one, unless it fails; the caller takes it back when
// the answer has come.
using InFlightCount = std::atomic<int8_t>;

// These give qmi::Client::kNone when the service is not up within two seconds.
qmi::Client kvax_qmi_init(std::optional<qmi::Service> service, qmi::IndicationCallback callback,
                          void* user);
qmi::Client kvax_qmi_get_service_object(QmiClientType type, qmi::IndicationCallback callback,
                                        void* user);
// One client for all who need no indications. Never release it.
qmi::Client kvax_qmi_get_shared_client(QmiClientType type);

bool kvax_qmi_release(qmi::Client client);

// How long an asynchronous request waits for its answer unless its sender says otherwise. The
// framework itself waits for ever, and a handle cannot close while one of its requests is pending.
inline constexpr uint32_t kAsyncAnswerTimeoutMs = kAnswerTimeoutMs;
// For a sender that bounds its wait itself: the answer is awaited until the client is released.
inline constexpr uint32_t kUntilReleased = UINT32_MAX;

namespace detail {

void count_async_request(InFlightCount& asynReqInProgress);

// What an answer's receiver is given: the callback's copy, and the answer or nothing.
inline constexpr size_t kReceiverRoom = 32;
using Deliver = void (*)(const void* receiver, const qmi::Body* answer);

// Keeps the receiver until its answer comes or its time is up, whichever is first, and gives it
// either to `deliver` once: nothing when the time ran out. Its client's release forgets it, as the
// framework forgets the answer. 0 without memory.
uint32_t expect_answer(qmi::Client client, Deliver deliver, std::span<const std::byte> receiver,
                       uint32_t timeout_ms);
// The send did not go out: the receiver is never called.
void forget_answer(uint32_t id);
void answer_came(const void* id, qmi::Body answer);

}  // namespace detail

// `on_response(const M::Response*)` runs once: on the QMI thread with the answer, with null for an
// unusable one, or on the timers' thread with null when none came within `timeout_ms`. An answer
// after that is dropped, and so is one to a client that was released.
template <typename M, typename Lambda>
qmi::Error kvax_qmi_send_msg_async(qmi::Client client, const typename M::Request& request,
                                   Lambda on_response, InFlightCount& asynReqInProgress,
                                   uint32_t timeout_ms = kAsyncAnswerTimeoutMs) {
  static_assert(std::is_trivially_copyable_v<Lambda> && sizeof(Lambda) <= detail::kReceiverRoom);
  const detail::Deliver deliver = [](const void* receiver, const qmi::Body* answer) {
    const Lambda* callback = static_cast<const Lambda*>(receiver);
    (*callback)(answer ? qmi::decode<typename M::Response>(*answer) : nullptr);
  };
  const uint32_t id = detail::expect_answer(
      client, deliver, std::as_bytes(std::span(&on_response, 1)), bounded(timeout_ms));
  if (id == 0) return qmi::Error::kRejected;  // No room to keep the receiver.
  detail::count_async_request(asynReqInProgress);
  const qmi::Error sent = qmi::send_raw(client, M::kId, qmi::body_of(request), detail::answer_came,
                                        std::as_bytes(std::span(&id, 1)));
  if (sent != qmi::Error::kNone) {
    detail::forget_answer(id);
    --asynReqInProgress;
  }
  return sent;
}

template <typename M>
qmi::Error kvax_qmi_send_msg_sync(qmi::Client client, const typename M::Request& request,
                                  typename M::Response& response, uint32_t timeout_ms,
                                  InFlightCount& asynReqInProgress) {
  ++asynReqInProgress;
  const qmi::Error sent = qmi::send_sync<M>(client, request, response, bounded(timeout_ms));
  if (sent != qmi::Error::kNone) --asynReqInProgress;
  return sent;
}

// A question whose answer is of use only when it came and says success.
template <typename M>
std::optional<typename M::Response> qmi_ask(qmi::Client client,
                                            const typename M::Request& request = {},
                                            uint32_t timeout_ms = kAnswerTimeoutMs) {
  typename M::Response response{};
  if (qmi::send_sync<M>(client, request, response, bounded(timeout_ms)) != qmi::Error::kNone)
    return {};
  if (!response.result.ok()) return {};
  return response;
}

// A client that is released with its owner.
class QmiClient {
 public:
  constexpr QmiClient() = default;
  ~QmiClient() { release(); }
  QmiClient(const QmiClient&) = delete;
  QmiClient& operator=(const QmiClient&) = delete;

  [[nodiscard]] bool connect(QmiClientType type, qmi::IndicationCallback callback = nullptr,
                             void* user = nullptr) {
    release();
    client_ = kvax_qmi_get_service_object(type, callback, user);
    return connected();
  }
  bool release() { return connected() && kvax_qmi_release(std::exchange(client_, {})); }

  bool connected() const { return client_ != qmi::Client::kNone; }
  operator qmi::Client() const { return client_; }

 private:
  qmi::Client client_ = qmi::Client::kNone;
};

}  // namespace kvax

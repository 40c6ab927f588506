// QMI: requests, responses and indications between the two processors.
//
// A message is a type, declared once in platform/qmi/SERVICE.h for both ends:
//
//   struct GetOperatingMode {
//     static constexpr MessageId kId = 0x2D;
//     struct Request {};
//     struct Response { Result result; std::optional<uint8_t> mode; };
//   };
//
// An indication is a struct with a kId and its fields. Both travel by copy, so they hold no
// pointers: an optional field is a std::optional, a field of varying length a Text or a List.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace platform::qmi {

enum class Service : uint8_t {
  kWds = 0x01,
  kDms = 0x02,
  kNas = 0x03,
  kWms = 0x05,
  kUim = 0x0B,
  kLoc = 0x10,
  kRemoteSim = 0x32,
  kVendor = 0xEB,
  // Offered to the modem by the firmware.
  kFiles = 0xE5,
  kRtcAlarm = 0xEA,
  kAtParser = 0xEC,
};

using MessageId = uint16_t;

// What became of the message on its way; what the service made of it is in the response.
enum class Error : int {
  kNone = 0,
  kBadClient = -1,
  kNoService = -2,
  kTimeout = -3,
  kRejected = -4,  // The service does not know the message.
};

// The field `result` of the modem's responses.
struct Result {
  uint16_t status = 0;
  uint16_t error = 0;

  constexpr bool ok() const { return status == 0; }
  static constexpr Result failure(uint16_t cause) { return {1, cause}; }
};

// Up to N elements. `size` may come from a peer, so items() does not trust it.
template <typename T, size_t N>
struct List {
  uint32_t size = 0;
  T storage[N] = {};

  constexpr std::span<const T> items() const { return {storage, std::min<size_t>(size, N)}; }

  // False when not all of it fitted.
  constexpr bool assign(std::span<const T> source) {
    size = static_cast<uint32_t>(std::min(source.size(), N));
    std::copy_n(source.begin(), size, storage);
    return size == source.size();
  }
  constexpr bool push_back(const T& item) {
    if (size >= N) return false;
    storage[size++] = item;
    return true;
  }
};

// Up to N characters of any value, without a terminator.
template <size_t N>
struct Text : List<char, N> {
  constexpr Text() = default;
  constexpr Text(std::string_view text) { assign(text); }

  constexpr bool assign(std::string_view text) { return List<char, N>::assign(text); }
  constexpr std::string_view view() const { return {this->storage, this->items().size()}; }
};

using Body = std::span<const std::byte>;

template <typename T>
Body body_of(const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  return std::as_bytes(std::span(&value, 1));
}

// Null when the body is not one.
template <typename T>
const T* decode(Body body) {
  return body.size() == sizeof(T) ? reinterpret_cast<const T*>(body.data()) : nullptr;
}

// ---- Clients
//
// The callbacks of all clients run, in order, on one thread. They may wait, also for the answer to
// send_sync(). None starts after its client was released.

enum class Client : uint32_t { kNone = 0 };

struct Indication {
  MessageId id;
  Body body;

  // Null when it is another indication, or malformed.
  template <typename I>
  const I* as() const {
    return id == I::kId ? decode<I>(body) : nullptr;
  }
};

using IndicationCallback = void (*)(const Indication& indication, void* user);

// False when the service has not come up in time.
bool wait_for_service(Service service, uint32_t timeout_ms);

// Client::kNone when the service is not up. The callback may be null.
Client connect(Service service, IndicationCallback callback = nullptr, void* user = nullptr);
Error release(Client client);

inline constexpr uint32_t kNoTimeout = 0;

using ResponseCallback = void (*)(const void* closure, Body response);
Error send_raw(Client client, MessageId id, Body request, std::span<std::byte> response,
               uint32_t timeout_ms);
Error send_raw(Client client, MessageId id, Body request, ResponseCallback callback, Body closure);

template <typename M>
Error send_sync(Client client, const typename M::Request& request, typename M::Response& response,
                uint32_t timeout_ms = kNoTimeout) {
  return send_raw(client, M::kId, body_of(request), std::as_writable_bytes(std::span(&response, 1)),
                  timeout_ms);
}

// Calls `on_response(const M::Response*)` later; with null when no usable response came back.
// The lambda is copied bytewise, so it captures only pointers and plain values.
template <typename M, typename Lambda>
Error send_async(Client client, const typename M::Request& request, Lambda on_response) {
  const ResponseCallback callback = [](const void* closure, Body response) {
    (*static_cast<const Lambda*>(closure))(decode<typename M::Response>(response));
  };
  return send_raw(client, M::kId, body_of(request), callback, body_of(on_response));
}

// ---- Services

struct Transaction;

// May be kept and answered later, or never. Only the first answer counts.
class Request {
 public:
  explicit Request(std::shared_ptr<Transaction> transaction)
      : transaction_(std::move(transaction)) {}

  MessageId id() const;
  Client client() const;

  // Null when it is another message, or malformed.
  template <typename M>
  const typename M::Request* as() const {
    return id() == M::kId ? decode<typename M::Request>(body()) : nullptr;
  }

  // False when the client has gone.
  template <typename M>
  bool respond(const typename M::Response& response) const {
    return answer(body_of(response));
  }
  void reject() const { answer({}); }

 private:
  Body body() const;
  bool answer(Body response) const;

  std::shared_ptr<Transaction> transaction_;
};

// Clients can connect while this object exists.
class Server {
 public:
  explicit Server(Service service);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Waits for the next request.
  Request receive();
  // Nothing when none has come within that many kernel ticks.
  std::optional<Request> receive(uint32_t timeout);

  // False when the client has gone.
  template <typename I>
  bool indicate(Client client, const I& indication) {
    return send({I::kId, body_of(indication)}, client);
  }
  template <typename I>
  void broadcast(const I& indication) {
    send_to_all({I::kId, body_of(indication)});
  }

 private:
  bool send(const Indication& indication, Client client);
  void send_to_all(const Indication& indication);

  Service service_;
};

}  // namespace platform::qmi

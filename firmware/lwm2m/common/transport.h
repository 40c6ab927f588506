// The seam between the client core and the CoAP, DTLS and network bindings below it. Both sides
// run on the agent's task. Views that are passed in a call last only as long as the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "lwm2m/common/address.h"
#include "lwm2m/common/protocol.h"
#include "lwm2m/common/value.h"
#include "util/bytes.h"

namespace lwm2m {

inline constexpr size_t kMaxTokenLength = 8;
// The longest link list or notification that the core hands down. Each is to be sent whole.
inline constexpr size_t kMaxOutgoingPayload = 1024;

// The longest PSK identity that an agent hands its client, and that the client's Security object
// and handshakes carry.
inline constexpr size_t kMaxPskIdentityLength = 128;

struct Psk {
  util::Bytes identity;
  util::Bytes key;
};

enum class RequestType { kGet, kPut, kPost, kDelete, kObserve, kCancelObserve };

// A server's request.
struct Request {
  RequestType type;
  Address peer;           // Secure only if the request came decrypted, or by SMS for such a server.
  std::string_view path;  // "/" and the Uri-Path.
  std::string_view query;  // "?" and the Uri-Query; empty without one.
  util::Bytes token;
  // Accept for the three kinds of GET, Content-Format for PUT and POST; kText when absent.
  ContentType content_type = ContentType::kText;
  bool format_given = false;  // Whether the request carried the option.
  util::Bytes payload;
};

struct Response {
  Code code = Code::kBadRequest;
  ContentType content_type = ContentType::kNone;
  // With kContent the whole representation, however long: the transport cuts it into blocks.
  // With kCreated the Location-Path, such as "/16/2".
  Value payload;
};

// A confirmable request of the client.
struct ClientRequest {
  std::string_view uri;  // "coaps://host:port/path?query"
  Psk psk;               // For a handshake with that address, now or later.
  // The core's note of what this request is. It stays with the transaction and returns in the
  // Reply.
  uint32_t tag = 0;
  ContentType content_type = ContentType::kNone;
  util::Bytes payload;
};

struct Reply {
  uint32_t tag;
  Code code;
  std::string_view path;  // "/" and the Location-Path; without one, the path of the request.
};

struct Notification {
  Address peer;
  util::Bytes token;
  uint32_t sequence;  // The Observe option: 24 bits.
  ContentType content_type;
  util::Bytes payload;
};

// A server that the Security object names.
struct KnownPeer {
  bool secure;
  Psk psk;  // Lasts until the next call into the core.
};

// What the transport calls, from process() and never from inside post(), remove() or notify().
// The core may call resolve() while it handles any of these.
class TransportListener {
 public:
  virtual Response handle_request(const Request& request) = 0;
  // At most once for a request, and never for one that gets no answer.
  virtual void handle_reply(const Reply& reply) = 0;
  // An RST from `peer`. True when it ended an observation.
  virtual bool handle_reset(const Address& peer, uint16_t message_id) = 0;
  // Who is at this host and port (its secure flag is not looked at); nothing for a stranger.
  virtual std::optional<KnownPeer> find_peer(const Address& sender) = 0;
  // Where the answer goes when a request for /1/<server_instance> came by SMS.
  virtual std::optional<Address> server_address(int32_t server_instance) = 0;

 protected:
  ~TransportListener() = default;
};

// What the core calls. Between start() and stop() only, apart from start() itself.
class Transport {
 public:
  virtual ~Transport() = default;

  // Opens the sockets, not secure, on a numeric local address.
  virtual bool start(std::string_view local_address, uint16_t port,
                     TransportListener& listener) = 0;
  // Ends all sessions and transactions, and frees all that start() took.
  virtual void stop() = 0;
  // One receive step, then the check of transactions and handshakes.
  virtual void process() = 0;

  // A request that cannot be made is dropped; the core's timeouts deal with that.
  virtual void post(const ClientRequest& request) = 0;
  virtual void remove(const ClientRequest& request) = 0;
  // A NON 2.05. Its message id, or nothing when it could not be made.
  virtual std::optional<uint16_t> notify(const Notification& notification) = 0;

  virtual std::optional<Address> resolve(std::string_view uri) = 0;
  // So that the next request to this URI starts with a fresh handshake.
  virtual void close_secure_session(std::string_view uri) = 0;
  // Moves the sockets to another data context.
  virtual bool set_cid(uint8_t cid) = 0;
  // Alerts received, in the DTLS session that has had the most.
  virtual uint32_t highest_alert_count() = 0;
  virtual void reset_alert_counts() = 0;
};

// The binding's calls as the core makes them. The listener that the start installs is both the
// core's context and its request handler; paths, keys and trace levels need no call of their own,
// since every request reaches that one handler and each request carries its server's keys.
inline bool CoapBinding_Start(Transport& binding, std::string_view local_address, uint16_t port,
                              TransportListener& core) {
  return binding.start(local_address, port, core);
}
inline void coap_Destroy(Transport& binding) { binding.stop(); }
inline void CoapBinding_Process(Transport& binding) { binding.process(); }
inline void CoapBinding_Post(Transport& binding, const ClientRequest& request) {
  binding.post(request);
}
inline void CoapBinding_Delete(Transport& binding, const ClientRequest& request) {
  binding.remove(request);
}
inline std::optional<uint16_t> CoapBinding_Notify(Transport& binding,
                                                  const Notification& notification) {
  return binding.notify(notification);
}
inline std::optional<Address> CoapBinding_ResolveUri(Transport& binding, std::string_view uri) {
  return binding.resolve(uri);
}
inline void CoapBinding_CloseSecureSession(Transport& binding, std::string_view uri) {
  binding.close_secure_session(uri);
}
inline bool CoapBinding_SetCid(Transport& binding, uint8_t cid) { return binding.set_cid(cid); }
inline uint32_t CoapBinding_HighestAlertCount(Transport& binding) {
  return binding.highest_alert_count();
}
inline void CoapBinding_ResetAlertCounts(Transport& binding) { binding.reset_alert_counts(); }

}  // namespace lwm2m

// Both processors live in one process, so a message is a copy handed from thread to thread. Nothing
// here points into a sender's stack: it may time out, or be terminated, before the answer comes.

#include "platform/qmi.h"

#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "platform/linux/scheduling.h"

namespace platform::qmi {

using Buffer = std::vector<std::byte>;

struct Transaction {
  Client client;
  MessageId id;
  Buffer request;
  ResponseCallback callback = nullptr;  // Null when the sender waits for `done`.
  Buffer closure;
  Buffer response;
  bool answered = false;
  Semaphore done;
};

namespace {

struct Connection {
  Service service;
  IndicationCallback callback;
  void* user;
};

struct Inbox {
  bool open = false;
  EventFlags opened;
  std::deque<std::shared_ptr<Transaction>> requests;
  Semaphore pending;
};

struct Router {
  std::map<Service, Inbox> inboxes;
  std::map<Client, Connection> clients;
  uint32_t last_client = 0;
  host::WorkQueue callbacks{"qmi", host::kCallbackPriority};
};

constexpr uint32_t kOpened = 1;

Router& router() {
  static Router& instance = *new Router;
  return instance;
}

bool is_connected(Client client) { return router().clients.contains(client); }

Buffer copy_of(Body body) { return {body.begin(), body.end()}; }

Ticks to_ticks(uint32_t ms) {
  return static_cast<Ticks>((ms * kMicrosPerMs + kMicrosPerTick - 1) / kMicrosPerTick);
}

std::shared_ptr<Transaction> new_transaction(Client client, MessageId id, Body request) {
  auto transaction = std::make_shared<Transaction>();
  transaction->client = client;
  transaction->id = id;
  transaction->request = copy_of(request);
  return transaction;
}

Error submit(const std::shared_ptr<Transaction>& transaction) {
  const auto connection = router().clients.find(transaction->client);
  if (connection == router().clients.end()) return Error::kBadClient;
  Inbox& inbox = router().inboxes[connection->second.service];
  if (!inbox.open) return Error::kNoService;
  inbox.requests.push_back(transaction);
  inbox.pending.put();
  return Error::kNone;
}

}  // namespace

// ---- Clients

bool wait_for_service(Service service, uint32_t timeout_ms) {
  uint32_t flags = 0;
  EventFlags& opened = router().inboxes[service].opened;
  return opened.get(kOpened, EventFlags::kAny, &flags, to_ticks(timeout_ms)) == Status::kOk;
}

Client connect(Service service, IndicationCallback callback, void* user) {
  if (!router().inboxes[service].open) return Client::kNone;
  const Client client{++router().last_client};
  router().clients[client] = {service, callback, user};
  return client;
}

Error release(Client client) {
  return router().clients.erase(client) != 0 ? Error::kNone : Error::kBadClient;
}

Error send_raw(Client client, MessageId id, Body request, std::span<std::byte> response,
               uint32_t timeout_ms) {
  const auto transaction = new_transaction(client, id, request);
  if (const Error error = submit(transaction); error != Error::kNone) return error;

  const Ticks timeout = timeout_ms == kNoTimeout ? kWaitForever : to_ticks(timeout_ms);
  if (transaction->done.get(timeout) != Status::kOk) return Error::kTimeout;
  if (transaction->response.size() != response.size()) return Error::kRejected;
  std::memcpy(response.data(), transaction->response.data(), response.size());
  return Error::kNone;
}

Error send_raw(Client client, MessageId id, Body request, ResponseCallback callback, Body closure) {
  const auto transaction = new_transaction(client, id, request);
  transaction->callback = callback;
  transaction->closure = copy_of(closure);
  return submit(transaction);
}

// ---- Services

MessageId Request::id() const { return transaction_->id; }

Client Request::client() const { return transaction_->client; }

Body Request::body() const { return transaction_->request; }

bool Request::answer(Body response) const {
  if (transaction_->answered) return false;
  transaction_->answered = true;
  transaction_->response = copy_of(response);

  const bool connected = is_connected(client());
  if (transaction_->callback == nullptr) {
    transaction_->done.put();
  } else {
    router().callbacks.post([answered = transaction_] {
      if (!is_connected(answered->client)) return;
      answered->callback(answered->closure.data(), answered->response);
    });
  }
  return connected;
}

Server::Server(Service service) : service_(service) {
  Inbox& inbox = router().inboxes[service];
  inbox.open = true;
  inbox.opened.set(kOpened);
}

Server::~Server() {
  Inbox& inbox = router().inboxes[service_];
  inbox.open = false;
  inbox.opened.set(0, EventFlags::kAnd);
  while (!inbox.requests.empty()) receive().reject();
}

Request Server::receive() {
  for (;;) {
    if (auto request = receive(kWaitForever)) return *std::move(request);
  }
}

std::optional<Request> Server::receive(Ticks timeout) {
  Inbox& inbox = router().inboxes[service_];
  if (inbox.pending.get(timeout) != Status::kOk) return std::nullopt;
  Request request(std::move(inbox.requests.front()));
  inbox.requests.pop_front();
  return request;
}

bool Server::send(const Indication& indication, Client client) {
  const auto found = router().clients.find(client);
  if (found == router().clients.end() || found->second.service != service_) return false;
  if (found->second.callback == nullptr) return true;
  router().callbacks.post(
      [client, to = found->second, id = indication.id, body = copy_of(indication.body)] {
        if (is_connected(client)) to.callback({id, body}, to.user);
      });
  return true;
}

void Server::send_to_all(const Indication& indication) {
  // No callback may change the table under this loop.
  const InterruptLock lock;
  for (const auto& entry : router().clients) send(indication, entry.first);
}

}  // namespace platform::qmi

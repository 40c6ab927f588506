// The tables behind the handles of clients and connections.
//
// Control command: `count tls` gives the numbers of both.

#include <map>
#include <memory>

#include "platform/linux/control.h"
#include "platform/linux/net/tls_session.h"

namespace platform::tls {
namespace {

constexpr size_t kMaxClients = 16;
constexpr size_t kMaxConnections = net::kMaxSockets;

// The client is kept so that handshake() can find its credentials and free_client() its
// connections.
struct Entry {
  Client client;
  // Shared with the calls under way, which may wait while another thread frees the connection.
  std::shared_ptr<Session> session;
};

std::map<Client, Credentials> clients;
std::map<Connection, Entry> connections;
// Clients and connections draw from the same counter: a first client gets 1 and its first
// connection 2.
int32_t last_id = 0;

// Returns a copy of the pointer, which keeps the session alive for the caller even if its entry is
// erased meanwhile. Null for an unknown handle.
std::shared_ptr<Session> find(Connection connection) {
  const auto found = connections.find(connection);
  return found == connections.end() ? nullptr : found->second.session;
}

const host::ControlCommand kCount("count tls", "", [](host::Arguments&) {
  return host::Reply{.text =
                         std::to_string(clients.size()) + ' ' + std::to_string(connections.size())};
});

}  // namespace

Client create_client() {
  if (clients.size() >= kMaxClients) return Client::kNone;
  return clients.try_emplace(static_cast<Client>(++last_id)).first->first;
}

void free_client(Client client) {
  clients.erase(client);
  std::erase_if(connections, [client](const auto& entry) {
    // A call under way may hold the session beyond the erasure of its entry, so the session is
    // detached first.
    if (entry.second.client == client) entry.second.session->detach();
    return entry.second.client == client;
  });
}

// A certificate or key table replaces the one before it, while CA lists add up. Loading a list
// again moves it to the end: A, B and then A gives B, A. Connections see the change only if their
// handshake comes later.
bool load_item(Client client, ItemType type, std::string_view name) {
  const auto found = clients.find(client);
  const auto item = read_item(type, name);
  if (found == clients.end() || !item) return false;
  Credentials& credentials = found->second;
  if (type == ItemType::kCertificate) credentials.certificate = *item;
  if (type == ItemType::kPskTable) credentials.psk_table = *item;
  if (type == ItemType::kCaList) {
    std::erase(credentials.ca_lists, *item);
    credentials.ca_lists.push_back(*item);
  }
  return true;
}

Connection create_connection(Client client, Transport transport) {
  if (!clients.contains(client) || connections.size() >= kMaxConnections) return kNoConnection;
  connections[++last_id] = {client, std::make_shared<Session>(transport)};
  return last_id;
}

bool configure(Connection connection, const Settings& settings) {
  const auto session = find(connection);
  return session && session->configure(settings);
}

bool attach(Connection connection, net::Socket socket) {
  const auto session = find(connection);
  return session && session->attach(socket);
}

bool is_open(Connection connection) { return connections.contains(connection); }

int handshake(Connection connection) {
  const auto session = find(connection);
  // Neither at() can miss: find() has just succeeded, and free_client() removes a client's
  // connections along with it.
  return session ? session->handshake(clients.at(connections.at(connection).client)) : kFailed;
}

int write(Connection connection, Bytes data) {
  const auto session = find(connection);
  return session ? session->write(data) : kFailed;
}

int read(Connection connection, std::span<uint8_t> buffer) {
  const auto session = find(connection);
  return session ? session->read(buffer) : kFailed;
}

int shutdown(Connection connection) {
  const auto session = find(connection);
  if (!session) return kFailed;
  // The entry goes first, so no new call can find the session while the goodbye is being sent. The
  // local pointer keeps it alive, and the goodbye needs the socket, so detach() comes last.
  connections.erase(connection);
  session->say_goodbye();
  session->detach();
  return 0;
}

}  // namespace platform::tls

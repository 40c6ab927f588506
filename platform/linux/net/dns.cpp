// Control command: `data dns-port N` sets the port at which all servers are asked.

#include "platform/dns.h"

#include <ares.h>
#include <arpa/nameser.h>
#include <strings.h>

#include <cstring>
#include <map>

#include "platform/linux/control.h"
#include "platform/linux/net/host_address.h"
#include "platform/linux/net/interfaces.h"
#include "platform/linux/scheduling.h"
#include "platform/system.h"

namespace platform::dns {
namespace {

using net::Family;
using net::IpAddress;

constexpr int kRounds = 2;
constexpr Micros kAnswerTimeout = 5 * kMicrosPerSecond;
constexpr uint8_t kResponseFlag = 0x80;

bool started = false;
uint16_t server_port = NS_DEFAULTPORT;
std::map<std::string, Servers, std::less<>> server_lists;

// One lookup runs at a time, on this socket. If its thread is terminated, the kernel frees the
// mutex and the next lookup closes the socket.
Mutex lookup_mutex;
host::UniqueFd lookup_socket;

struct Message {
  uint8_t storage[NS_PACKETSZ];
  size_t size = 0;
};

bool make_query(const char* name, Family family, Message& query) {
  uint16_t id = 0;
  random_bytes({reinterpret_cast<uint8_t*>(&id), sizeof id});
  uint8_t* bytes = nullptr;
  int size = 0;
  const int type = family == Family::kIpv4 ? ns_t_a : ns_t_aaaa;
  if (ares_create_query(name, ns_c_in, type, id, true, &bytes, &size, 0) != ARES_SUCCESS)
    return false;
  query.size = std::min<size_t>(size, sizeof query.storage);
  std::memcpy(query.storage, bytes, query.size);
  ares_free_string(bytes);
  return true;
}

// It repeats our id and our question.
bool answers(const Message& reply, const Message& query) {
  return reply.size >= query.size && (reply.storage[NS_INT16SZ] & kResponseFlag) &&
         std::memcmp(reply.storage, query.storage, NS_INT16SZ) == 0 &&
         std::memcmp(reply.storage + NS_HFIXEDSZ, query.storage + NS_HFIXEDSZ,
                     query.size - NS_HFIXEDSZ) == 0;
}

// The other codes say that this server could not tell.
bool is_final(const Message& reply) {
  const int code = reply.storage[3] & 0x0F;
  return code == ns_r_noerror || code == ns_r_nxdomain;
}

std::optional<IpAddress> first_address(const Message& reply, Family family) {
  const int size = static_cast<int>(reply.size);
  int count = 1;
  if (family == Family::kIpv4) {
    ares_addrttl found;
    const int status = ares_parse_a_reply(reply.storage, size, nullptr, &found, &count);
    if (status == ARES_SUCCESS && count > 0) return IpAddress::from(family, &found.ipaddr);
  } else {
    ares_addr6ttl found;
    const int status = ares_parse_aaaa_reply(reply.storage, size, nullptr, &found, &count);
    if (status == ARES_SUCCESS && count > 0) return IpAddress::from(family, &found.ip6addr);
  }
  return std::nullopt;
}

// The socket is connected, so that only the server is heard.
bool send_query(const host::Interface& interface, const IpAddress& server, const Message& query) {
  const auto& own = interface.address(server.family);
  lookup_socket = host::open_host_socket(server.family, SOCK_DGRAM);
  const int fd = lookup_socket.get();
  if (!own || !host::bind_host_socket(fd, {*own})) return false;
  if (!host::connect_host_socket(fd, {server, server_port})) return false;
  host::traffic(interface.cid).sent += query.size;
  return send(fd, query.storage, query.size, 0) > 0;
}

bool exchange(std::string_view name, const IpAddress& server, const Message& query,
              Message& reply) {
  const host::Interface* interface = host::interface_named(name);
  if (interface == nullptr || !send_query(*interface, server, query)) return false;
  host::Traffic& traffic = host::traffic(interface->cid);

  const Micros end = uptime_us() + kAnswerTimeout;
  for (Micros now = uptime_us(); now < end; now = uptime_us()) {
    if (!host::wait_for_fd(lookup_socket.get(), POLLIN, end - now)) break;
    const ssize_t size = recv(lookup_socket.get(), reply.storage, sizeof reply.storage, 0);
    if (size < 0) break;
    traffic.received += reply.size = size;
    if (answers(reply, query)) return is_final(reply);
  }
  return false;
}

std::optional<IpAddress> ask(std::string_view interface, const Servers& list, const char* name,
                             Family family) {
  Message query;
  Message reply;
  if (!make_query(name, family, query)) return std::nullopt;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& server : list) {
      if (server && exchange(interface, *server, query, reply)) return first_address(reply, family);
    }
  }
  return std::nullopt;
}

const host::ControlCommand kPort("data dns-port", "N",
                                 [](host::Arguments& in) -> std::optional<host::Reply> {
                                   const auto port = in.number<uint16_t>();
                                   if (!port) return std::nullopt;
                                   server_port = *port;
                                   return host::Reply{};
                                 });

}  // namespace

void start() { started = true; }

bool is_started() { return started; }

bool add_server(std::string_view interface, const IpAddress& server) {
  if (host::interface_named(interface) == nullptr || server.is_any()) return false;
  Servers& list = server_lists[std::string(interface)];
  auto slot = std::find(list.begin(), list.end(), server);
  if (slot == list.end()) slot = std::find(list.begin(), list.end(), std::nullopt);
  if (slot == list.end()) return false;
  *slot = server;
  return true;
}

void delete_server(std::string_view interface, size_t slot) {
  const auto list = server_lists.find(interface);
  if (list != server_lists.end() && slot < kServerSlots) list->second[slot].reset();
}

Servers servers(std::string_view interface) {
  const auto list = server_lists.find(interface);
  return list == server_lists.end() ? Servers{} : list->second;
}

std::optional<IpAddress> resolve(std::string_view interface, const char* name, Family family) {
  if (!started) return std::nullopt;
  if (strcasecmp(name, "localhost") == 0) return host::localhost(family);  // RFC 6761.

  // Taken now: the owner of the lookup before ours may delete them while we wait.
  const Servers list = servers(interface);
  if (lookup_mutex.lock() != Status::kOk) return std::nullopt;
  const auto address = ask(interface, list, name, family);
  lookup_socket = {};
  lookup_mutex.unlock();
  return address;
}

}  // namespace platform::dns

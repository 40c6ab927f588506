// Host names, resolved through the DNS servers of one context.

#include <cstring>
#include <memory>

#include "kvax/pdp/pdp.h"
#include "kvax/socket/address.h"
#include "kvax/trace/trace.h"
#include "platform/dns.h"

KVAX_TRACE_SOURCE("kvax_socket", KVAX_TRACE_MODULE_SOCKET);

using namespace kvax::socket;

namespace {

namespace dns = platform::dns;
using net::Family;
using net::IpAddress;

constexpr size_t kMaxInterfaceName = 64;

// The secondary server is offered only after the primary has been accepted. A context that cannot
// name servers of this family adds nothing, which leaves the other family's servers usable.
void add_servers(const char* interface, uint8_t cid, Family family) {
  IpAddress primary{family};
  IpAddress secondary{family};
  const uint8_t ip_type = family == Family::kIpv4 ? KVAX_PDP_IPV4 : KVAX_PDP_IPV6;
  if (kvax_pdp_get_DNS(nullptr, cid, ip_type, primary.storage.data(), secondary.storage.data()) !=
      KVAX_SUCCESS) {
    return;
  }
  if (dns::add_server(interface, primary)) dns::add_server(interface, secondary);
}

// Servers of both families go in whatever family of address is wanted, because an IPv4 server can
// answer a question about IPv6 and the other way round. The loop only traces what the platform
// kept.
void install_servers(const char* interface, uint8_t cid) {
  add_servers(interface, cid, Family::kIpv4);
  add_servers(interface, cid, Family::kIpv6);
  for (const auto& server : dns::servers(interface)) {
    char text[net::kMaxAddressText];
    if (server && server->format(text)) KVAX_TRACE_LOG("DNS server of %s: %s", interface, text);
  }
}

// `address` comes with the family that is wanted.
KVAX_SOCKET_HOST_ERROR_E ask_servers(const char* name, uint8_t cid, IpAddress& address) {
  char interface[kMaxInterfaceName + 1] = "";
  // An empty interface name counts as a failure too, since the servers and the query are both tied
  // to that name.
  if (_kvax_pdp_get_iface_name(cid, interface, sizeof interface) != 0 || interface[0] == '\0') {
    return KVAX_SOCKET_HOST_NO_INTERFACE;
  }
  // The platform's resolver starts with the first name that needs a server, so programs that use
  // only literals never start it.
  if (!dns::is_started()) dns::start();
  install_servers(interface, cid);
  // The result is held until the slots are cleared below, so a failed lookup leaves no servers
  // behind either.
  const auto found = dns::resolve(interface, name, address.family);
  // The cid's next call may come with other servers.
  for (size_t slot = 0; slot < dns::kServerSlots; ++slot) dns::delete_server(interface, slot);

  if (!found) return KVAX_SOCKET_HOST_NOT_FOUND;
  address = *found;
  return KVAX_SOCKET_HOST_FOUND;
}

// A literal is tried first and needs neither interface nor query. It must be of the wanted family:
// "::1" is refused when IPv4 is asked for, not converted.
KVAX_SOCKET_HOST_ERROR_E find_address(const char* name, uint8_t cid, IpAddress& address) {
  if (const auto literal = IpAddress::parse(name)) {
    if (literal->family != address.family) {
      KVAX_TRACE_ERROR("wrong IP family");
      return KVAX_SOCKET_HOST_INVALID;
    }
    address = *literal;
  } else if (const auto error = ask_servers(name, cid, address); error != KVAX_SOCKET_HOST_FOUND) {
    return error;
  }
  if (!address.is_any()) return KVAX_SOCKET_HOST_FOUND;
  KVAX_TRACE_ERROR("void host!");
  return KVAX_SOCKET_HOST_NOT_FOUND;
}

// The size depends on the name and the family's address length alone, so it is known before the
// lookup.
size_t room_for(std::string_view name, const IpAddress& address) {
  return KVAX_SOCKET_HOST_BUFFER_SIZE(name.size(), address.bytes().size());
}

// The buffer takes the address list, the address, the empty list of aliases, and the name.
void fill_entry(KVAX_SOCKET_HOSTENT& entry, void* buffer, size_t size, std::string_view name,
                const IpAddress& address) {
  // With 4-byte pointers, an 8-character name and an IPv4 address take 25 bytes: the list at 0,
  // the address at 8, the aliases at 12 and the name at 16.
  const size_t needed = room_for(name, address);
  std::align(alignof(char*), needed, buffer, size);  // If there is room for it.
  // The zeros serve as the null that ends the address list, the empty alias list and the end of
  // the name.
  char* const start = static_cast<char*>(std::memset(buffer, 0, needed));
  char* const stored_address = start + 2 * sizeof(char*);
  char* const stored_name = start + needed - name.size() - 1;
  std::memcpy(start, &stored_address, sizeof stored_address);
  std::memcpy(stored_address, address.bytes().data(), address.bytes().size());
  name.copy(stored_name, name.size());

  entry = {
      .name = stored_name,
      .aliases = reinterpret_cast<char**>(stored_name - sizeof(char*)),
      .address_type = address.family == Family::kIpv4 ? KVAX_SOCKET_AF_INET : KVAX_SOCKET_AF_INET6,
      .address_length = static_cast<int32_t>(address.bytes().size()),
      .addresses = reinterpret_cast<char**>(start),
  };
}

KVAX_SOCKET_HOST_ERROR_E resolve(const char* name, Family family, KVAX_SOCKET_HOSTENT* entry,
                                 char* buffer, size_t size, uint8_t cid) {
  if (!name || !entry || !buffer) return KVAX_SOCKET_HOST_INVALID;
  IpAddress address{family};
  // Checked before the lookup, so a short buffer costs no query.
  if (size < room_for(name, address)) return KVAX_SOCKET_HOST_BUFFER_TOO_SMALL;
  const auto error = find_address(name, cid, address);
  if (error == KVAX_SOCKET_HOST_FOUND) fill_entry(*entry, buffer, size, name, address);
  return error;
}

}  // namespace

int32_t kvax_socket_bsd_get_host_by_name_2_r_cid(const char* name, int32_t family,
                                                 KVAX_SOCKET_HOSTENT* entry, char* buffer,
                                                 uint32_t size, KVAX_SOCKET_HOSTENT** result,
                                                 int32_t* error, uint8_t cid) {
  const auto outcome = result ? resolve(name, ipv4_or_else_ipv6(family), entry, buffer, size, cid)
                              : KVAX_SOCKET_HOST_INVALID;
  const bool found = outcome == KVAX_SOCKET_HOST_FOUND;
  // A caller that looks only at `result` sees null on every failure, while `error` is written on
  // success as well.
  if (result) *result = found ? entry : nullptr;
  if (error) *error = outcome;
  return found ? 0 : -1;
}

#include "simulator/modem/data_calls.h"

#include <vector>

#include "platform/linux/control.h"
#include "platform/linux/net/host_address.h"
#include "simulator/modem/nas.h"
#include "simulator/modem/wds.h"

namespace modem {
namespace {

namespace host = platform::host;
namespace net = platform::net;
namespace wds = qmi::wds;
using host::Arguments;
using host::Reply;
using platform::dss::Event;
using wds::PdpType;

constexpr qmi::Result kRefused = qmi::Result::failure(kErrorInternal);

// What the network has in store for a cid.
struct Subscription {
  std::optional<net::IpAddress> ipv4;
  std::optional<net::IpAddress> ipv6;
  std::vector<net::IpAddress> dns;
  std::optional<net::Endpoint> peer;
};

struct Call {
  qmi::Client client;
  wds::StartCall::Request request;
  bool connected = false;
  host::UniqueFd tunnel;
  unsigned exception_packets = 0;
};

std::map<uint8_t, Call> calls;  // By cid.
std::map<uint8_t, host::Traffic> volume_at_connect;
bool refusing = false;
platform::Micros connect_delay = 20 * platform::kMicrosPerMs;
platform::Thread* downlink_thread;

Subscription& subscription(uint8_t cid) {
  static std::map<uint8_t, Subscription> table;
  const net::IpAddress ipv6 = host::localhost(net::Family::kIpv6);
  const std::vector dns{host::localhost(net::Family::kIpv4), ipv6};
  return table.try_emplace(cid, Subscription{host::default_address(cid), ipv6, dns}).first->second;
}

Call* find_call(qmi::Client client, wds::CallId id) {
  for (auto& entry : calls) {
    if (entry.second.client == client && entry.second.request.call == id) return &entry.second;
  }
  return nullptr;
}

bool end_call(uint8_t cid) {
  const auto call = calls.extract(cid);
  if (!call) return false;
  host::lower_interface(cid);
  if (call.mapped().tunnel) downlink_thread->abort_wait();
  wds_service().server().indicate(call.mapped().client,
                                  wds::CallStatus{call.mapped().request.call, Event::kNoNetwork});
  return true;
}

platform::dss::Addresses addresses_of(const host::Interface& interface, net::Family family) {
  platform::dss::Addresses addresses{interface.address(family)};
  for (const net::IpAddress& server : subscription(interface.cid).dns) {
    if (!addresses.own || server.family != family || addresses.secondary_dns) continue;
    (addresses.primary_dns ? addresses.secondary_dns : addresses.primary_dns) = server;
  }
  return addresses;
}

bool open_path(Call& call, const host::Interface& interface) {
  if (call.request.type != PdpType::kNonIp) {
    if (!interface.ipv4 && !interface.ipv6) return false;
    host::raise_interface(interface);
  } else if (interface.tunnel_peer) {
    call.tunnel = host::open_tunnel(interface.cid, *interface.tunnel_peer);
    if (!call.tunnel) return false;
    downlink_thread->abort_wait();
  }
  return true;
}

void connect(qmi::Client client, wds::CallId id) {
  Call* call = find_call(client, id);
  if (call == nullptr) return;
  const uint8_t cid = call->request.profile;
  const host::Interface interface = interface_for(cid, call->request.type);
  if (!network_takes_calls() || !open_path(*call, interface)) {
    end_call(cid);
    return;
  }
  call->connected = true;
  volume_at_connect[cid] = host::traffic(cid);
  wds_service().server().indicate(client,
                                  wds::CallStatus{id,
                                                  Event::kConnected,
                                                  {interface.name},
                                                  addresses_of(interface, net::Family::kIpv4),
                                                  addresses_of(interface, net::Family::kIpv6)});
}

// A call that brings its own APN needs no profile.
bool complete_from_profile(wds::StartCall::Request& request) {
  const auto profile = read_profile(request.profile);
  if (!profile) return !request.apn.view().empty();
  if (request.apn.view().empty() && profile->apn) request.apn = *profile->apn;
  if (request.user_name.view().empty() && profile->user_name)
    request.user_name = *profile->user_name;
  return profile->apn_disabled.value_or(0) == 0;
}

void start_call(wds::StartCall::Request body, const qmi::Request& request) {
  const bool possible = !calls.contains(body.profile) && complete_from_profile(body);
  if (possible) {
    calls[body.profile] = {request.client(), body};
    wds_service().jobs().post([client = request.client(), id = body.call] { connect(client, id); },
                              connect_delay);
  }
  request.respond<wds::StartCall>({possible ? qmi::Result{} : kRefused});
}

void stop_call(const wds::StopCall::Request& body, const qmi::Request& request) {
  const Call* call = find_call(request.client(), body.call);
  const bool stopped = call && end_call(call->request.profile);
  request.respond<wds::StopCall>({stopped ? qmi::Result{} : kRefused});
}

void send_uplink(const wds::SendNonIp::Request& body, const qmi::Request& request) {
  Call* call = find_call(request.client(), body.call);
  const auto packet = body.packet.items();
  const bool taken = call && call->connected && call->request.type == PdpType::kNonIp &&
                     !packet.empty() && (!body.exception || call->request.exception_data);
  if (taken) {
    // As on the air, nobody learns whether it arrived.
    if (call->tunnel) send(call->tunnel.get(), packet.data(), packet.size(), 0);
    call->exception_packets += body.exception;
    host::traffic(call->request.profile).sent += packet.size();
  }
  request.respond<wds::SendNonIp>({taken ? qmi::Result{} : kRefused});
}

void forward_downlink(const Call& call) {
  wds::NonIpData data{call.request.call};
  const auto size =
      recv(call.tunnel.get(), data.packet.storage, sizeof data.packet.storage, MSG_TRUNC);
  if (size <= 0 || static_cast<size_t>(size) > sizeof data.packet.storage) return;
  host::traffic(call.request.profile).received += data.packet.size = static_cast<uint32_t>(size);
  wds_service().server().indicate(call.client, data);
}

// Its wait is aborted whenever the set of tunnels changes.
[[noreturn]] void watch_tunnels() {
  const platform::InterruptLock lock;  // No call ends under these loops.
  for (std::vector<pollfd> tunnels;; tunnels.clear()) {
    for (const auto& entry : calls) {
      if (!entry.second.tunnel) continue;
      forward_downlink(entry.second);
      tunnels.push_back({entry.second.tunnel.get(), POLLIN, 0});
    }
    // The radio is slower than a peer that floods it.
    if (host::poll(tunnels) > 0) platform::sleep_us(kAnswerDelay);
  }
}

// ---- Control commands

using CidCommand = std::optional<Reply>(uint8_t cid, Arguments& in);

host::CommandHandler for_cid(CidCommand* command) {
  return [command](Arguments& in) -> std::optional<Reply> {
    const auto cid = in.number<uint8_t>();
    return cid ? command(*cid, in) : std::nullopt;
  };
}

std::optional<Reply> address_command(uint8_t cid, Arguments& in) {
  Subscription& settings = subscription(cid);
  if (!in.empty()) {
    const std::string_view words[] = {in.word(), in.word()};
    const auto ipv4 = net::IpAddress::parse(net::Family::kIpv4, words[0]);
    const auto ipv6 = net::IpAddress::parse(net::Family::kIpv6, words[1]);
    if ((!ipv4 && words[0] != "none") || (!ipv6 && words[1] != "none")) return std::nullopt;
    settings.ipv4 = ipv4;
    settings.ipv6 = ipv6;
  }
  const auto text = [](const auto& address) { return address ? host::to_text(*address) : "none"; };
  return Reply{.text = text(settings.ipv4) + ' ' + text(settings.ipv6)};
}

std::optional<Reply> dns_command(uint8_t cid, Arguments& in) {
  std::vector<net::IpAddress> servers;
  while (!in.empty()) {
    const auto server = net::IpAddress::parse(in.word());
    if (!server) return std::nullopt;
    servers.push_back(*server);
  }
  subscription(cid).dns = servers;
  return Reply{};
}

std::optional<Reply> peer_command(uint8_t cid, Arguments& in) {
  const auto address = net::IpAddress::parse(net::Family::kIpv4, in.word());
  const auto port = in.number<uint16_t>();
  if (!address || !port) return std::nullopt;
  subscription(cid).peer = {*address, *port};
  return Reply{};
}

const Reply kNoCall{false, "no call"};

std::optional<Reply> drop_command(uint8_t cid, Arguments&) {
  return end_call(cid) ? Reply{} : kNoCall;
}

std::optional<Reply> lose_address_command(uint8_t cid, Arguments&) {
  if (!is_connected(cid)) return kNoCall;
  const Call& call = calls[cid];
  host::lower_interface(cid);
  wds_service().server().indicate(call.client,
                                  wds::CallStatus{call.request.call, Event::kAddressLost});
  return Reply{};
}

std::optional<Reply> call_command(uint8_t cid, Arguments&) {
  if (!calls.contains(cid)) return kNoCall;
  const Call& call = calls[cid];
  return Reply{.text = "apn=" + std::string(call.request.apn.view()) +
                       " user=" + std::string(call.request.user_name.view()) +
                       " exceptions=" + std::to_string(call.exception_packets)};
}

std::optional<Reply> calls_command(Arguments&) {
  std::string cids;
  for (const auto& entry : calls) cids += (cids.empty() ? "" : " ") + std::to_string(entry.first);
  return Reply{.text = cids};
}

std::optional<Reply> refuse_command(Arguments& in) {
  const std::string_view word = in.word();
  if (word != "on" && word != "off") return std::nullopt;
  refusing = word == "on";
  return Reply{};
}

std::optional<Reply> delay_command(Arguments& in) {
  const auto delay = in.number();
  if (!delay) return std::nullopt;
  connect_delay = *delay * platform::kMicrosPerMs;
  return Reply{};
}

const host::ControlCommand kCommands[] = {
    {"data address", "CID [IPV4|none IPV6|none]", for_cid(address_command)},
    {"data dns", "CID [ADDRESS...]", for_cid(dns_command)},
    {"data peer", "CID IPV4 PORT", for_cid(peer_command)},
    {"data drop", "CID", for_cid(drop_command)},
    {"data lose-address", "CID", for_cid(lose_address_command)},
    {"data call", "CID", for_cid(call_command)},
    {"data calls", "", calls_command},
    {"data refuse", "on|off", refuse_command},
    {"data delay", "MS", delay_command},
};

}  // namespace

void serve_data_calls(Service& wds) {
  wds.on_request<wds::StartCall>(start_call);
  wds.on_request<wds::StopCall>(stop_call);
  wds.on_request<wds::SendNonIp>(send_uplink);
  // Below the service's own thread, so that it never runs in the middle of a handler.
  downlink_thread = host::spawn("downlink", host::kModemPriority + 1, watch_tunnels);
}

void drop_all_calls() {
  while (!calls.empty()) end_call(calls.begin()->first);
}

bool network_takes_calls() { return !refusing && is_registered(); }

bool is_connected(uint8_t cid) { return calls.contains(cid) && calls[cid].connected; }

host::Interface interface_for(uint8_t cid, PdpType type) {
  const Subscription& settings = subscription(cid);
  host::Interface interface {
    .cid = cid, .name = "data" + std::to_string(cid), .tunnel_peer = settings.peer
  };
  if (type == PdpType::kIpv4 || type == PdpType::kIpv4v6) interface.ipv4 = settings.ipv4;
  if (type == PdpType::kIpv6 || type == PdpType::kIpv4v6) interface.ipv6 = settings.ipv6;
  return interface;
}

host::Traffic total_volume(uint8_t cid) { return host::traffic(cid); }

host::Traffic session_volume(uint8_t cid) {
  const host::Traffic total = total_volume(cid);
  const host::Traffic before = volume_at_connect[cid];
  return {total.sent - before.sent, total.received - before.received};
}

void reset_volume(uint8_t cid) { host::traffic(cid) = volume_at_connect[cid] = {}; }

}  // namespace modem
